#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "KernelEventSocket.h"
#include "PlatformFiles.h"
#include "PlatformTestInterface.h"
#include "src/util/PlatformRoot.h"

#include <sys/kern_event.h>

// The system calls are named in parentheses, so the call mapping of
// <sys/kern_event.h> does not apply to them.

namespace {

std::atomic<bool> g_available{true};
// 0: the next select waits; otherwise the error it fails with.
std::atomic<int> g_nextSelectError{0};

int fail(int error) {
  errno = error;
  return -1;
}

bool addressOf(const std::string& path, struct sockaddr_un& address) {
  memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) return false;
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// A kernel-event socket is a Unix-domain datagram socket bound at the events path.
bool isKernelEventSocket(int fd) {
  int type = 0;
  socklen_t size = sizeof(type);
  if ((getsockopt)(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_DGRAM) return false;
  struct sockaddr_un address;
  memset(&address, 0, sizeof(address));
  size = sizeof(address);
  if (getsockname(fd, reinterpret_cast<struct sockaddr*>(&address), &size) != 0) return false;
  if (address.sun_family != AF_UNIX) return false;
  return strncmp(address.sun_path, kernel_event::socketPath().c_str(), sizeof(address.sun_path)) == 0;
}

}  // namespace

namespace kernel_event {

std::string socketPath() { return qvp::platformPath("/var/run/qvp-kernel-events"); }

int openSocket(int type) {
  if (!g_available) return fail(EPROTONOSUPPORT);
  const int flags = type & (SOCK_CLOEXEC | SOCK_NONBLOCK);
  if ((type & ~flags) != SOCK_RAW) return fail(EPROTOTYPE);
  const std::string path = socketPath();
  struct sockaddr_un address;
  if (!addressOf(path, address)) return fail(ENAMETOOLONG);
  if (!qvp_platform_detail::makeParentFolders(path, 0755)) return -1;
  const int fd = (socket)(AF_UNIX, SOCK_DGRAM | flags, 0);
  if (fd < 0) return -1;
  // A socket left by an earlier process would keep the path taken.
  unlink(path.c_str());
  if (bind(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof(address)) != 0) {
    const int error = errno;
    close(fd);
    return fail(error);
  }
  return fd;
}

int setFilter(int fd, const struct kev_request* request) {
  if (!isKernelEventSocket(fd)) return fail(ENOTTY);
  if (request == nullptr) return fail(EFAULT);
  if (request->vendor_code != KEV_VENDOR_APPLE || request->kev_class != KEV_NETWORK_CLASS) return fail(EINVAL);
  return 0;
}

}  // namespace kernel_event

extern "C" int qvp_kern_event_select(int count, fd_set* readable, fd_set* writable, fd_set* failed,
                                     struct timeval* timeout) {
  if (g_nextSelectError != 0 && readable != nullptr) {
    for (int fd = 0; fd < count; ++fd) {
      if (!FD_ISSET(fd, readable) || !isKernelEventSocket(fd)) continue;
      const int error = g_nextSelectError.exchange(0);
      if (error != 0) return fail(error);
      break;
    }
  }
  return (select)(count, readable, writable, failed, timeout);
}

namespace qvp_platform {

void setKernelEventsAvailable(bool available) { g_available = available; }

void failNextKernelEventSelect(int error) { g_nextSelectError = error; }

bool sendKernelEventMessage(const std::string& message) {
  struct sockaddr_un address;
  if (!addressOf(kernel_event::socketPath(), address)) return false;
  const int fd = (socket)(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ssize_t sent;
  do {
    sent = sendto(fd, message.data(), message.size(), MSG_NOSIGNAL, reinterpret_cast<const struct sockaddr*>(&address),
                  sizeof(address));
  } while (sent < 0 && errno == EINTR);
  close(fd);
  return sent == static_cast<ssize_t>(message.size());
}

bool sendKernelEvent(uint32_t eventCode) {
  struct kern_event_msg event;
  memset(&event, 0, sizeof(event));
  event.total_size = sizeof(event);
  event.vendor_code = KEV_VENDOR_APPLE;
  event.kev_class = KEV_NETWORK_CLASS;
  event.kev_subclass = KEV_DL_SUBCLASS;
  event.event_code = eventCode;
  return sendKernelEventMessage(std::string(reinterpret_cast<const char*>(&event), sizeof(event)));
}

}  // namespace qvp_platform
