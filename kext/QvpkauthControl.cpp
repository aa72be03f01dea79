#include "kext/QvpkauthControl.h"

#include <sys/kern_control.h>
#include <sys/socket.h>
#include <sys/sys_domain.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "src/util/KernelControlSocket.h"
#include "src/util/Logger.h"

namespace qvp {

namespace {

int openControlSocket() { return socket(PF_SYSTEM, SOCK_STREAM, SYSPROTO_CONTROL); }

void setControlName(ctl_info& info) {
  memset(&info, 0, sizeof(info));
  strncpy(info.ctl_name, QVPKAUTH_CONTROL_NAME, sizeof(info.ctl_name) - 1);
}

// The socket connected to the extension's control, or -1 with `error` set after
// logging which step failed.
int setupQvpkauthConnection(int& error) {
  const int fd = openControlSocket();
  if (fd < 0) {
    error = errno;
    QLOG_ERROR("setupQvpkauthConnection: socket FAILED");
    return -1;
  }
  const KernelControlStep failed = connectKernelControl(fd, QVPKAUTH_CONTROL_NAME);
  if (failed == KernelControlStep::RESOLVE) {
    error = errno;
    close(fd);
    QLOG_ERROR("setupQvpkauthConnection: ioctl CTLIOCGINFO FAILED");
    return -1;
  }
  if (failed == KernelControlStep::CONNECT) {
    error = errno;
    close(fd);
    QLOG_ERROR("setupQvpkauthConnection: connect FAILED");
    return -1;
  }
  return fd;
}

}  // namespace

bool waitQvpkauthUp(int tries, unsigned seconds, const std::function<void(unsigned)>& sleepSeconds) {
  const int fd = openControlSocket();
  if (fd < 0) {
    const int error = errno;
    QLOG_ERROR("failed to create socket: %d, %s", error, strerror(error));
    return false;
  }
  ctl_info info;
  setControlName(info);
  for (int attempt = 1; attempt <= tries; ++attempt) {
    if (ioctl(fd, CTLIOCGINFO, &info) == 0) {
      close(fd);
      return true;
    }
    const int error = errno;
    if (error != ENOENT) {
      QLOG_ERROR("CTLIOCGINFO failed: %d, %s", error, strerror(error));
      break;
    }
    QLOG_INFO("The kernel control socket does not exist!");
    if (attempt < tries) sleepSeconds(seconds);
  }
  close(fd);
  return false;
}

bool waitQvpkauthUp(int tries, unsigned seconds) {
  return waitQvpkauthUp(tries, seconds, [](unsigned interval) {
    unsigned left = interval;
    while (left > 0) left = sleep(left);  // a signal cuts the sleep short
  });
}

int controlQvpkauth(int option, const void* value, size_t length) {
  int error = 0;
  const int fd = setupQvpkauthConnection(error);
  if (fd < 0) {
    QLOG_ERROR("failed to connect to the kernel socket: %d", error);
    return error;
  }
  int result = 0;
  if (setsockopt(fd, SYSPROTO_CONTROL, option, value, static_cast<socklen_t>(length)) != 0) {
    result = errno;
    QLOG_ERROR("setsockopt FAILED for option: %d, errno: %d,%s", option, result, strerror(result));
  }
  close(fd);
  return result;
}

}  // namespace qvp
