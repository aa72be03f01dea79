#include "app/RizezeProxyPorts.h"

#include <ListeningPorts.h>

#include <algorithm>

#include "app/RizezeProxyProcesses.h"

namespace qvp {

namespace {

// Room for the holders of the ports: the proxy and a few helpers of its own on each.
const int HOLDERS_ROOM = 64;

}  // namespace

ProxyPortsCheck checkProxyPorts(pid_t proxy, const std::vector<uint16_t>& ports) {
  ProxyPortsCheck check;
  tcp_port_listener listeners[HOLDERS_ROOM];
  // One look at the system's tables for all the ports.
  const int count = tcp_loopback_listeners_of(ports.data(), static_cast<int>(ports.size()), listeners, HOLDERS_ROOM);
  if (count < 0) {
    check.state = ProxyPortsCheck::UNREADABLE;
    return check;
  }
  // The holders in the order of the ports, so that the first port held by
  // someone else is the one named.
  for (const uint16_t port : ports) {
    for (int index = 0; index < count && index < HOLDERS_ROOM; ++index) {
      const tcp_port_listener& holder = listeners[index];
      if (holder.port != port) continue;
      if (holder.pid > 0 && proxy > 0 && isProxyOrItsHelper(holder.pid, proxy)) continue;
      check.state = ProxyPortsCheck::HELD_BY_OTHER;
      check.port = port;
      check.holderPid = holder.pid;
      check.holderUid = holder.uid;
      return check;
    }
  }
  const bool allListening = std::all_of(ports.begin(), ports.end(), [&](uint16_t port) {
    for (int index = 0; index < count && index < HOLDERS_ROOM; ++index) {
      if (listeners[index].port == port) return true;
    }
    return false;
  });
  check.state = allListening ? ProxyPortsCheck::LISTENING : ProxyPortsCheck::NOT_YET;
  return check;
}

}  // namespace qvp
