#include "app/RizezeProxyPorts.h"

#include <ListeningPorts.h>

#include "app/RizezeProxyProcesses.h"

namespace qvp {

namespace {

// Room for the holders of one port: the proxy and a few helpers of its own.
const int HOLDERS_ROOM = 16;

}  // namespace

ProxyPortsCheck checkProxyPorts(pid_t proxy, const std::vector<uint16_t>& ports) {
  ProxyPortsCheck check;
  bool allListening = true;
  for (const uint16_t port : ports) {
    tcp_port_holder holders[HOLDERS_ROOM];
    const int count = tcp_loopback_listeners(port, holders, HOLDERS_ROOM);
    if (count < 0) {
      check.state = ProxyPortsCheck::UNREADABLE;
      return check;
    }
    if (count == 0) allListening = false;
    for (int index = 0; index < count && index < HOLDERS_ROOM; ++index) {
      const tcp_port_holder& holder = holders[index];
      if (holder.pid > 0 && proxy > 0 && isProxyOrItsHelper(holder.pid, proxy)) continue;
      check.state = ProxyPortsCheck::HELD_BY_OTHER;
      check.port = port;
      check.holderPid = holder.pid;
      check.holderUid = holder.uid;
      return check;
    }
  }
  check.state = allListening ? ProxyPortsCheck::LISTENING : ProxyPortsCheck::NOT_YET;
  return check;
}

}  // namespace qvp
