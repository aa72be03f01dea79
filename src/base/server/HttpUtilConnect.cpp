// A TCP connect that gives up after a bounded wait, for reachability checks.
// Its failures go to standard error: the callers decide what reaches the log.

#include <fcntl.h>
#include <netdb.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "src/base/server/CloudLookup.h"
#include "src/util/SocketTimeouts.h"

namespace {

const time_t CONNECT_TIMEOUT_SECONDS = 15;
const std::chrono::seconds SOCKET_IO_TIMEOUT(15);

void printConnectError(int error) { fprintf(stderr, "Error connecting %d - %s\n", error, strerror(error)); }

// Waits for the pending connect of `fd`; 0 once connected, else the error.
int finishPendingConnect(int fd, int connectError) {
  fd_set writable;
  FD_ZERO(&writable);
  FD_SET(fd, &writable);
  timeval timeout{CONNECT_TIMEOUT_SECONDS, 0};
  const int ready = select(fd + 1, nullptr, &writable, nullptr, &timeout);
  if (ready < 0) {
    const int error = errno;
    if (error == EINTR)
      fprintf(stderr, "connect Timeout in select() errno: %d, %s\n", error, strerror(error));
    else
      printConnectError(error);
    return error;
  }
  if (ready == 0) {
    fprintf(stderr, "connect Timeout in select() errno: %d, %s\n", connectError, strerror(connectError));
    return connectError;
  }
  int socketError = 0;
  socklen_t length = sizeof socketError;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &socketError, &length) < 0) {
    const int error = errno;
    fprintf(stderr, "Error in getsockopt() %d - %s\n", error, strerror(error));
    return error;
  }
  if (socketError != 0) {
    fprintf(stderr, "Error in delayed connection() %d - %s\n", socketError, strerror(socketError));
    return socketError;
  }
  return 0;
}

// Connects the non-blocking `fd` to `address`, then makes it blocking with
// bounded reads and writes; 0 or the error.
int connectWithTimeout(int fd, const addrinfo* address) {
  int error = httpUtilSetBlocking(fd, 0);
  if (error != 0) return error;
  if (connect(fd, address->ai_addr, address->ai_addrlen) < 0) {
    error = errno;
    if (error != EINPROGRESS) {
      printConnectError(error);
      return error;
    }
    error = finishPendingConnect(fd, error);
    if (error != 0) return error;
  }
  error = httpUtilSetBlocking(fd, 1);
  if (error != 0) return error;
  qvp::setSocketTimeouts(fd, SOCKET_IO_TIMEOUT);
  return 0;
}

}  // namespace

int httpUtilSetBlocking(int fd, int blocking) {
  if (fd < 0) return -1;
  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) {
    const int error = errno;
    fprintf(stderr, "Error fcntl(..., F_GETFL) (%s)\n", strerror(error));
    return error;
  }
  const int wanted = blocking != 0 ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  if (fcntl(fd, F_SETFL, wanted) < 0) {
    const int error = errno;
    fprintf(stderr, "Error fcntl(..., F_SETFL) (%s)\n", strerror(error));
    return error;
  }
  return 0;
}

int httpUtilOpenAndConnect(const char* host, const char* service, int* socketFd) {
  *socketFd = -1;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* addresses = nullptr;
  const int resolveError = getaddrinfo(host, service, &hints, &addresses);
  if (resolveError != 0) {
    fprintf(stderr, "getaddrinfo error: %d, %s for %s:%s\n", resolveError, gai_strerror(resolveError), host, service);
    return resolveError;
  }
  const int fd = socket(addresses->ai_family, SOCK_STREAM, 0);
  if (fd < 0) {
    const int error = errno;
    fprintf(stderr, "socket failed, error is: %d, %s\n", error, strerror(error));
    freeaddrinfo(addresses);
    return error;
  }
  const int error = connectWithTimeout(fd, addresses);
  freeaddrinfo(addresses);
  if (error != 0) {
    close(fd);
    fprintf(stderr, "Open and connect failed! error: %d, %s\n", error, strerror(error));
    return error;
  }
  *socketFd = fd;
  return 0;
}
