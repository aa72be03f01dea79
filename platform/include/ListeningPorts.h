#pragma once
// Who holds a TCP port open for listening on the loopback address: on macOS the
// agent reads it from each process's socket descriptors (libproc); here from the
// kernel's socket tables and the processes' descriptors under /proc.

#include <stdint.h>
#include <sys/types.h>

struct tcp_port_listener {
  uint16_t port;
  pid_t pid;  // -1 when the socket's process cannot be found
  uid_t uid;  // the socket's owner
};

#ifdef __cplusplus
extern "C" {
#endif

// Fills `listeners` (room for `capacity`) with the processes that hold a
// listening TCP socket to which a connection to 127.0.0.1 on one of `ports`
// would go (bound to it, to any address, or to the IPv6 any or mapped loopback
// address; an IPv6 socket that takes IPv6 only is none), one entry per process
// and socket, each naming its port, in one look
// at the system's tables. Returns how many there are (possibly more than
// `capacity`), or -1 with errno when the tables cannot be read.
int tcp_loopback_listeners_of(const uint16_t* ports, int portCount, struct tcp_port_listener* listeners,
                              int capacity);

#ifdef __cplusplus
}
#endif
