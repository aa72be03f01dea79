#pragma once
// The kernel-event sockets of the system domain (<sys/kern_event.h>), for the
// system domain's socket and ioctl calls.

#include <string>

struct kev_request;

namespace kernel_event {

// Where the kernel-event sockets receive, below the platform root.
std::string socketPath();
// A kernel-event socket of `type` (SOCK_RAW, with SOCK_CLOEXEC or SOCK_NONBLOCK),
// bound at socketPath(); -1 with errno set.
int openSocket(int type);
// SIOCSKEVFILT: the network class of Apple's events is accepted, with any
// subclass; any other filter fails with EINVAL. 0, or -1 with errno set.
int setFilter(int fd, const struct kev_request* request);

}  // namespace kernel_event
