#include "PlatformIoctl.h"

#include <stdarg.h>
#include <sys/fsevents.h>
#include <sys/sockio.h>
#include <sys/sys_domain.h>

int qvp_platform_ioctl(int fd, unsigned long request, ...) {
  va_list arguments;
  va_start(arguments, request);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  if (request == SIOCGIFFUNCTIONALTYPE || request == SIOCGIFCAP) return qvp_sockio_ioctl(fd, request, argument);
  if (request == FSEVENTS_CLONE || request == FSEVENTS_WANT_EXTENDED_INFO) {
    return qvp_fsevents_ioctl(fd, request, argument);
  }
  // The system domain answers its own requests and passes the rest to ioctl(2).
  return qvp_system_ioctl(fd, request, argument);
}
