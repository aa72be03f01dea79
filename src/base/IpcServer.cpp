#include "src/base/IpcServer.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "src/util/ConsoleUser.h"
#include "src/util/Logger.h"
#include "src/util/PlatformRoot.h"
#include "src/util/SocketTimeouts.h"

namespace qvp {

namespace {

const char* const SERVICE_SOCKET_PATH = "/tmp/qvp-zc239fd3";
const char* const USER_SOCKET_FORMAT = "/tmp/qvp-zc23.s%lu";
const char* const NOTIFIER_SOCKET_FORMAT = "/tmp/qvp-zc23.n%lu";
const size_t SOCKET_NAME_BUFFER_SIZE = 64;

const int LISTEN_BACKLOG = 10;
// Every local user's programs connect to the service socket; which requests a
// peer may make is decided per connection.
const mode_t SOCKET_FILE_MODE = 0666;
const size_t REQUEST_PIECE_SIZE = 4096;
const size_t REPLY_PIECE_SIZE = 1024;

const std::chrono::milliseconds DEFAULT_TIMEOUT(15000);
std::atomic<long long> g_timeoutMs{DEFAULT_TIMEOUT.count()};

// Fills `address` with `name` (cut to the path field) and returns the length that
// bind and connect take.
socklen_t makeAddress(const std::string& name, sockaddr_un& address) {
  memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  const size_t length = std::min(name.size(), sizeof(address.sun_path));
  memcpy(address.sun_path, name.data(), length);
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
}

// The daemon starts tools; they must not inherit its connections and keep a
// client waiting for the end of a reply.
void setCloseOnExec(int fd) { fcntl(fd, F_SETFD, FD_CLOEXEC); }

// The time-outs of both ends of a connection; 0 or the errno.
int applyTimeouts(int fd) { return setSocketTimeouts(fd, std::chrono::milliseconds(g_timeoutMs.load())); }

// Sends all `length` bytes; 0 or the errno of the send that failed. A peer that
// has gone away gives EPIPE rather than a SIGPIPE.
int sendAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t sent = send(fd, data, length, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += sent;
    length -= static_cast<size_t>(sent);
  }
  return 0;
}

// Appends what arrives to `text` (when given) until the other side ends its
// writing; 0 or the errno of the receive that failed (EAGAIN on a time-out).
int receiveAll(int fd, size_t pieceSize, std::string* text) {
  char piece[REQUEST_PIECE_SIZE];
  pieceSize = std::min(pieceSize, sizeof(piece));
  for (;;) {
    const ssize_t count = recv(fd, piece, pieceSize, 0);
    if (count == 0) return 0;
    if (count < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (text != nullptr) text->append(piece, static_cast<size_t>(count));
  }
}

IpcPeer peerOf(int connection) {
  IpcPeer peer;
  uid_t uid;
  gid_t gid;
  if (getpeereid(connection, &uid, &gid) == 0) {
    peer.uid = uid;
  } else {
    const int error = errno;
    QLOG_ERROR("getpeereid failed, errno: %d, %s", error, strerror(error));
  }
  pid_t pid = 0;
  socklen_t length = sizeof(pid);
  if (getsockopt(connection, SOL_LOCAL, LOCAL_PEERPID, &pid, &length) == 0) {
    peer.pid = pid;
  } else {
    const int error = errno;
    QLOG_ERROR("getsockopt LOCAL_PEERPID failed, errno: %d, %s", error, strerror(error));
  }
  return peer;
}

// Reads one request from an accepted connection and answers it; the caller
// closes the connection.
void serveConnection(int connection, const IpcServerCallbacks& callbacks, void* userData) {
  setCloseOnExec(connection);
  // A client that neither ends its request nor reads its reply must not hold up
  // every later one.
  int error = applyTimeouts(connection);
  if (error != 0) {
    QLOG_ERROR("setsockopt failed, errno: %d, %s", error, strerror(error));
    return;
  }
  const IpcPeer peer = peerOf(connection);
  std::string request;
  error = receiveAll(connection, REQUEST_PIECE_SIZE, &request);
  if (error != 0) {
    // A request cut short is not handled: its meaning may depend on what is missing.
    QLOG_ERROR("recv failed, errno: %d, %s", error, strerror(error));
    return;
  }
  if (callbacks.isPeerAllowed != nullptr && !callbacks.isPeerAllowed(request, peer, userData)) {
    QLOG_WARN("request refused for peer uid: %d, pid: %d", static_cast<int>(peer.uid), static_cast<int>(peer.pid));
    return;
  }
  std::string reply;
  if (callbacks.onRequest == nullptr || !callbacks.onRequest(request, peer, reply, userData)) return;
  error = sendAll(connection, reply.data(), reply.size());
  if (error != 0) QLOG_ERROR("send failed, errno: %d, %s", error, strerror(error));
}

// The notifier gets the texts only from a listener run by the console user (or
// root), not from a socket that another local user put in its place.
int checkNotifierListener(int fd, const std::string& name) {
  uid_t listener;
  gid_t group;
  if (getpeereid(fd, &listener, &group) != 0) {
    const int error = errno;
    QLOG_ERROR("getpeereid failed, errno: %d, %s", error, strerror(error));
    return error;
  }
  unsigned consoleUid = 0;
  getConsoleUserName(nullptr, &consoleUid, nullptr);
  if (listener == 0 || listener == consoleUid) return 0;
  QLOG_WARN("Destination socket: %s is served by uid %u, neither root nor the console user (uid %u).", name.c_str(),
            static_cast<unsigned>(listener), consoleUid);
  return EPERM;
}

int closeAndReturn(int fd, int error) {
  close(fd);
  return error;
}

void closeSocketIn(volatile std::atomic<int>& slot) {
  const int fd = slot.exchange(-1);
  if (fd >= 0) close(fd);
}

}  // namespace

IpcServer::IpcServer(ServerType type) : serverType_(type) {}

IpcServer::~IpcServer() { closeSocketIn(listeningSocket_); }

int IpcServer::run(const IpcServerCallbacks& callbacks, void* userData) {
  const std::string name = socketNameForServer(serverType_);
  int result = 0;
  struct stat existing;
  if (lstat(name.c_str(), &existing) == 0 && unlink(name.c_str()) != 0) {
    result = errno;
    QLOG_ERROR("unlink failed, errno: %d, %s", result, strerror(result));
  }

  const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
  if (listening < 0) {
    const int error = errno;
    QLOG_ERROR("socket failed, errno: %d, %s", error, strerror(error));
    return error;
  }
  setCloseOnExec(listening);
  listeningSocket_ = listening;

  sockaddr_un address;
  const socklen_t addressLength = makeAddress(name, address);
  if (bind(listening, reinterpret_cast<const sockaddr*>(&address), addressLength) != 0) {
    const int error = errno;
    QLOG_ERROR("bind failed, errno: %d, %s", error, strerror(error));
    closeSocketIn(listeningSocket_);
    return error;
  }
  // The socket file is never a link; one planted in its place is not followed.
  if (fchmodat(AT_FDCWD, name.c_str(), SOCKET_FILE_MODE, AT_SYMLINK_NOFOLLOW) != 0) {
    const int error = errno;
    QLOG_ERROR("chmod failed, errno: %d, %s", error, strerror(error));
  }
  if (listen(listening, LISTEN_BACKLOG) != 0) {
    const int error = errno;
    QLOG_ERROR("listen failed, errno: %d, %s", error, strerror(error));
    closeSocketIn(listeningSocket_);
    unlink(name.c_str());
    return error;
  }

  if (callbacks.onInitialized != nullptr) callbacks.onInitialized(name, userData);

  while (!stop_) {
    const int connection = accept(listening, nullptr, nullptr);
    if (connection < 0) {
      const int error = errno;
      QLOG_ERROR("accept failed, errno: %d, %s", error, strerror(error));
      continue;
    }
    serveConnection(connection, callbacks, userData);
    close(connection);
  }

  QLOG_INFO("stop requested");
  closeSocketIn(listeningSocket_);
  if (unlink(name.c_str()) != 0) {
    const int error = errno;
    QLOG_ERROR("unlink failed, errno: %d, %s", error, strerror(error));
  }
  if (callbacks.onFinished != nullptr) callbacks.onFinished(name, userData);
  return result;
}

void IpcServer::signalStop() volatile {
  stop_ = true;
  const int fd = listeningSocket_.exchange(-1);
  if (fd < 0) return;
  // Closing alone does not wake a pending accept on every system; shutting the
  // socket down does.
  shutdown(fd, SHUT_RDWR);
  close(fd);
}

std::string IpcServer::socketNameForServer(ServerType type) {
  const char* format = nullptr;
  switch (type) {
    case Service:
      return platformPath(SERVICE_SOCKET_PATH);
    case User:
      format = USER_SOCKET_FORMAT;
      break;
    case Notifier:
      format = NOTIFIER_SOCKET_FORMAT;
      break;
    default:
      return std::string();
  }
  // Nobody at the console reads as user 0.
  unsigned consoleUid = 0;
  getConsoleUserName(nullptr, &consoleUid, nullptr);
  char name[SOCKET_NAME_BUFFER_SIZE];
  snprintf(name, sizeof(name), format, static_cast<unsigned long>(consoleUid));
  return platformPath(name);
}

int IpcServer::sendRequestToIpcServer(ServerType type, const char* data, size_t length, std::string* reply) {
  if (reply != nullptr) reply->clear();
  const std::string name = socketNameForServer(type);
  struct stat existing;
  if (stat(name.c_str(), &existing) != 0) {
    const int error = errno;
    QLOG_INFO("Destination socket: %s does not exist.", name.c_str());
    return error;
  }

  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) {
    const int error = errno;
    QLOG_ERROR("socket failed, errno: %d, %s", error, strerror(error));
    return error;
  }
  setCloseOnExec(fd);
  int error = applyTimeouts(fd);
  if (error != 0) {
    QLOG_ERROR("setsockopt failed, errno: %d, %s", error, strerror(error));
    return closeAndReturn(fd, error);
  }
  sockaddr_un address;
  const socklen_t addressLength = makeAddress(name, address);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), addressLength) != 0) {
    error = errno;
    QLOG_ERROR("connect to %s failed, errno: %d, %s", name.c_str(), error, strerror(error));
    return closeAndReturn(fd, error);
  }
  if (type == Notifier) {
    error = checkNotifierListener(fd, name);
    if (error != 0) return closeAndReturn(fd, error);
  }

  error = sendAll(fd, data, length);
  if (error != 0) {
    QLOG_ERROR("send failed, errno: %d, %s", error, strerror(error));
    return closeAndReturn(fd, error);
  }
  if (shutdown(fd, SHUT_WR) != 0) {
    error = errno;
    QLOG_ERROR("shutdown, SHUT_WR, failed, errno: %d, %s", error, strerror(error));
    return closeAndReturn(fd, error);
  }
  error = receiveAll(fd, REPLY_PIECE_SIZE, reply);
  if (error != 0) QLOG_ERROR("recv failed, errno: %d, %s", error, strerror(error));
  return closeAndReturn(fd, error);
}

void IpcServer::setTimeoutForTesting(std::chrono::milliseconds timeout) { g_timeoutMs = timeout.count(); }

bool sendNotifierRequest(const std::string& text) {
  const int error = IpcServer::sendRequestToIpcServer(IpcServer::Notifier, text.data(), text.size(), nullptr);
  if (error == 0) {
    QLOG_DEBUG("sent notification: '%s'", text.c_str());
    return true;
  }
  QLOG_ERROR("failed to send notification: '%s'; errorCode: %d", text.c_str(), error);
  return false;
}

}  // namespace qvp
