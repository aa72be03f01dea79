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
  // False for a port that is bound but has no listener: the system's tables of
  // listeners show no holder, neither its process nor its user.
  bool holderVisible = true;
};

ProxyPortsCheck checkProxyPorts(pid_t proxy, const std::vector<uint16_t>& ports);

// Whether the proxy could take its ports now: HELD_BY_OTHER when someone listens
// on one, or when root cannot bind one on 127.0.0.1 as the proxy binds it
// (address in use: a socket bound there without listening, which no table of
// listeners shows, yet which keeps the proxy from listening); UNREADABLE when
// the tables cannot be read; NOT_YET when every port is free.
ProxyPortsCheck checkPortsAreFree(const std::vector<uint16_t>& ports);

// The processes that listen on one of `ports` now, each once; empty when none
// does or the tables cannot be read.
std::vector<pid_t> processesListeningOn(const std::vector<uint16_t>& ports);

}  // namespace qvp
