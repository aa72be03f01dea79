#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace qvp {

// Who listens on the proxy's ports: the redirection may send traffic there only
// when the daemon's own proxy does, and nobody else.
struct ProxyPortsCheck {
  enum State {
    LISTENING,       // every port is held by the proxy (or a process it started) alone
    NOT_YET,         // a port has no listener yet
    HELD_BY_OTHER,   // a port is held by another process: `port`, `holderPid`, `holderUid`
    UNREADABLE,      // the system's socket tables cannot be read
  };
  State state = NOT_YET;
  uint16_t port = 0;
  pid_t holderPid = -1;  // -1 when the holder's process is out of sight
  uid_t holderUid = 0;
};

ProxyPortsCheck checkProxyPorts(pid_t proxy, const std::vector<uint16_t>& ports);

}  // namespace qvp
