#include "src/util/KernelControlSocket.h"

#include <cstring>

// Maps the socket calls of this file onto kernel-control sockets: after every
// other header.
#include <sys/kern_control.h>
#include <sys/socket.h>
#include <sys/sys_domain.h>

namespace qvp {

KernelControlStep connectKernelControl(int fd, const char* controlName) {
  ctl_info info;
  memset(&info, 0, sizeof(info));
  strncpy(info.ctl_name, controlName, sizeof(info.ctl_name) - 1);
  if (ioctl(fd, CTLIOCGINFO, &info) != 0) return KernelControlStep::RESOLVE;
  sockaddr_ctl address;
  memset(&address, 0, sizeof(address));
  address.sc_len = sizeof(address);
  address.sc_family = AF_SYSTEM;
  address.ss_sysaddr = AF_SYS_CONTROL;
  address.sc_id = info.ctl_id;
  address.sc_unit = 0;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    return KernelControlStep::CONNECT;
  }
  return KernelControlStep::NONE;
}

}  // namespace qvp
