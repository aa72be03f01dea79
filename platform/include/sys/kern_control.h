#pragma once
// Kernel-control sockets: a kernel extension registers a control under a name,
// and a process opens a socket of the system domain (PF_SYSTEM, SOCK_STREAM or
// SOCK_DGRAM, SYSPROTO_CONTROL), looks the control's id up by name (CTLIOCGINFO),
// connects to it and sets or gets the options the extension defines (level
// SYSPROTO_CONTROL).
//
// Here a control is a listening Unix-domain socket at
// "/var/run/kernel-control/<control name>" below the platform root; whoever plays
// the extension (a test, through PlatformTestInterface.h) listens there. The
// socket, ioctl, connect, setsockopt and getsockopt calls of a file that includes
// this header are answered by the functions below: they serve the kernel-control
// cases and pass every other call on to the system unchanged, so the file reads as
// it would on macOS. The calls are mapped by function-like macros, so include
// this header after any header that declares functions of these names itself (a
// class with a connect member, say).

#include <stdint.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/sys_domain.h>

#define MAX_KCTL_NAME 96

struct ctl_info {
  uint32_t ctl_id;               // set by CTLIOCGINFO
  char ctl_name[MAX_KCTL_NAME];  // the control's name, NUL-terminated
};

// The address of a control: 32 bytes.
struct sockaddr_ctl {
  unsigned char sc_len;  // sizeof(struct sockaddr_ctl)
  unsigned char sc_family;  // AF_SYSTEM
  uint16_t ss_sysaddr;      // AF_SYS_CONTROL
  uint32_t sc_id;           // from CTLIOCGINFO
  uint32_t sc_unit;         // 0: any unit
  uint32_t sc_reserved[5];
};

// Looks a control's id up by name; ENOENT when no such control is registered.
#define CTLIOCGINFO _IOWR('N', 3, struct ctl_info)

#ifdef __cplusplus
extern "C" {
#endif

// socket and ioctl: qvp_system_socket and qvp_system_ioctl of <sys/sys_domain.h>.
// An AF_SYSTEM address connects to the control of that id (ENOENT when the
// control is gone); other addresses go to connect(2).
int qvp_kern_control_connect(int fd, const struct sockaddr* address, socklen_t length);
// Level SYSPROTO_CONTROL on a connected kernel-control socket hands the option to
// the extension and gives its answer (ENOTCONN when not connected or the
// extension went away); other levels go to setsockopt(2) and getsockopt(2).
int qvp_kern_control_setsockopt(int fd, int level, int option, const void* value, socklen_t length);
int qvp_kern_control_getsockopt(int fd, int level, int option, void* value, socklen_t* length);

#ifdef __cplusplus
}
#endif

#define socket(...) qvp_system_socket(__VA_ARGS__)
#include "PlatformIoctl.h"
#define connect(...) qvp_kern_control_connect(__VA_ARGS__)
#define setsockopt(...) qvp_kern_control_setsockopt(__VA_ARGS__)
#define getsockopt(...) qvp_kern_control_getsockopt(__VA_ARGS__)
