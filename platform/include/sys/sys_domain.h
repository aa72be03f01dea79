#pragma once
// The system domain of sockets, in which kernel extensions offer their controls.
// (macOS declares PF_SYSTEM and AF_SYSTEM in <sys/socket.h>, which has none here.)

#include <sys/socket.h>

#define AF_SYSTEM 32
#define PF_SYSTEM AF_SYSTEM

// Protocol of the kernel-control sockets, also their option level.
#define SYSPROTO_CONTROL 2
// Sub-family of the kernel-control addresses.
#define AF_SYS_CONTROL 2

#ifdef __cplusplus
extern "C" {
#endif

// The socket and ioctl calls of the system domain, shared by kernel controls
// (<sys/kern_control.h>) and kernel events (<sys/kern_event.h>), whose headers
// map the calls to these. PF_SYSTEM with SYSPROTO_CONTROL gives a kernel-control
// socket and with SYSPROTO_EVENT a kernel-event socket; other domains go to
// socket(2). CTLIOCGINFO and SIOCSKEVFILT are answered on sockets of their kind;
// other requests go to ioctl(2).
int qvp_system_socket(int domain, int type, int protocol);
int qvp_system_ioctl(int fd, unsigned long request, ...);

#ifdef __cplusplus
}
#endif
