#pragma once
// Kernel events: a process opens a socket of the system domain (PF_SYSTEM,
// SOCK_RAW, SYSPROTO_EVENT), chooses which events it wants with SIOCSKEVFILT and
// then receives one kernel event message per event.
//
// Here the socket is a Unix-domain datagram socket bound at
// "/var/run/qvp-kernel-events" below the platform root, and whoever plays the
// kernel (a test, through PlatformTestInterface.h) sends the messages there. The
// filter accepts the network class of Apple's events, the only one this agent
// asks for. The socket, ioctl and select calls of a file that includes this
// header are answered by the functions below: they serve the kernel-event cases
// and pass every other call on (socket and ioctl are the system domain's, shared
// with <sys/kern_control.h>), so the file reads as it would on macOS. Include this
// header after the system headers.

#include <stdint.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/sys_domain.h>

// Protocol of the kernel-event sockets.
#define SYSPROTO_EVENT 1

#define KEV_VENDOR_APPLE 1
#define KEV_ANY_VENDOR 0
#define KEV_NETWORK_CLASS 1
#define KEV_ANY_CLASS 0
#define KEV_ANY_SUBCLASS 0

// The data-link subclass of the network class, and its event codes.
#define KEV_DL_SUBCLASS 2
#define KEV_DL_IF_DETACHED 11
#define KEV_DL_LINK_OFF 12
#define KEV_DL_LINK_ON 13

// Which events a kernel-event socket receives.
struct kev_request {
  uint32_t vendor_code;
  uint32_t kev_class;
  uint32_t kev_subclass;
};

// One event as the socket delivers it: a 24-byte header and the event's data.
struct kern_event_msg {
  uint32_t total_size;  // the whole message, in bytes
  uint32_t vendor_code;
  uint32_t kev_class;
  uint32_t kev_subclass;
  uint32_t id;          // the event's serial number
  uint32_t event_code;  // at byte 20
  uint32_t event_data[1];
};

#define SIOCSKEVFILT _IOW('e', 2, struct kev_request)

#ifdef __cplusplus
extern "C" {
#endif

// A select on a set that holds a kernel-event socket can be made to fail by a
// test; every other wait goes to select(2).
int qvp_kern_event_select(int count, fd_set* readable, fd_set* writable, fd_set* failed, struct timeval* timeout);

#ifdef __cplusplus
}
#endif

#define socket(...) qvp_system_socket(__VA_ARGS__)
#include "PlatformIoctl.h"
#define select(...) qvp_kern_event_select(__VA_ARGS__)
