#include <errno.h>
#include <stdarg.h>
#include <string.h>
#include <sys/fsevents.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

// The system calls are named in parentheses, so the call mapping of
// <sys/fsevents.h> does not apply to them.

namespace {

int fail(int error) {
  errno = error;
  return -1;
}

// The event device here is a connected Unix-domain stream socket.
bool isEventDevice(int fd) {
  int domain = 0;
  int type = 0;
  socklen_t size = sizeof(domain);
  if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0) return false;
  size = sizeof(type);
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0) return false;
  return domain == AF_UNIX && type == SOCK_STREAM;
}

int connectToDevice(const char* path, int flags) {
  struct sockaddr_un target;
  memset(&target, 0, sizeof(target));
  target.sun_family = AF_UNIX;
  const size_t length = strlen(path);
  if (length >= sizeof(target.sun_path)) return fail(ENAMETOOLONG);
  memcpy(target.sun_path, path, length + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | ((flags & O_CLOEXEC) ? SOCK_CLOEXEC : 0), 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const struct sockaddr*>(&target), sizeof(target)) != 0) {
    const int error = errno == ECONNREFUSED ? ENXIO : errno;
    (close)(fd);
    return fail(error);
  }
  return fd;
}

}  // namespace

extern "C" {

int qvp_fsevents_open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list arguments;
    va_start(arguments, flags);
    mode = static_cast<mode_t>(va_arg(arguments, int));
    va_end(arguments);
  }
  struct stat status;
  if (path != nullptr && stat(path, &status) == 0 && S_ISSOCK(status.st_mode)) return connectToDevice(path, flags);
  return (open)(path, flags, mode);
}

int qvp_fsevents_ioctl(int fd, unsigned long request, ...) {
  va_list arguments;
  va_start(arguments, request);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  if ((request != FSEVENTS_CLONE && request != FSEVENTS_WANT_EXTENDED_INFO) || !isEventDevice(fd)) {
    return (ioctl)(fd, request, argument);
  }
  if (request == FSEVENTS_WANT_EXTENDED_INFO) return 0;
  const auto* clone = static_cast<const fsevent_clone_args*>(argument);
  if (clone == nullptr || clone->event_list == nullptr || clone->fd == nullptr) return fail(EFAULT);
  if (clone->num_events <= 0 || clone->num_events > FSE_MAX_EVENTS || clone->event_queue_depth <= 0) {
    return fail(EINVAL);
  }
  const int duplicate = dup(fd);
  if (duplicate < 0) return -1;
  *clone->fd = duplicate;
  return 0;
}

}  // extern "C"
