#include "app/RizezeProxyPorts.h"

#include <ListeningPorts.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "app/RizezeProxyProcesses.h"

namespace qvp {

namespace {

// Room for the holders of the ports: the proxy and a few helpers of its own on each.
const int HOLDERS_ROOM = 64;

// Whether `port` on 127.0.0.1 is bound by someone: a bind as the proxy makes
// it (reusing the address, so that connections of an earlier proxy that are
// still closing do not count) fails with "address in use".
bool isBoundBySomeone(uint16_t port) {
  const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  const int on = 1;
  setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool inUse = bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 && errno == EADDRINUSE;
  close(probe);
  return inUse;
}

}  // namespace

ProxyPortsCheck checkPortsAreFree(const std::vector<uint16_t>& ports) {
  ProxyPortsCheck check = checkProxyPorts(-1, ports);
  if (check.state != ProxyPortsCheck::NOT_YET && check.state != ProxyPortsCheck::LISTENING) return check;
  check.state = ProxyPortsCheck::NOT_YET;
  for (const uint16_t port : ports) {
    if (!isBoundBySomeone(port)) continue;
    check.state = ProxyPortsCheck::HELD_BY_OTHER;
    check.port = port;
    check.holderPid = -1;
    check.holderUid = 0;
    check.holderVisible = false;
    return check;
  }
  return check;
}

std::vector<pid_t> processesListeningOn(const std::vector<uint16_t>& ports) {
  tcp_port_listener listeners[HOLDERS_ROOM];
  const int count = tcp_loopback_listeners_of(ports.data(), static_cast<int>(ports.size()), listeners, HOLDERS_ROOM);
  std::vector<pid_t> processes;
  for (int index = 0; index < count && index < HOLDERS_ROOM; ++index) {
    const pid_t pid = listeners[index].pid;
    if (pid > 0 && std::find(processes.begin(), processes.end(), pid) == processes.end()) processes.push_back(pid);
  }
  return processes;
}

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
      // A root listener whose process cannot be found is a proxy of the agent's
      // own that is ending (it binds its ports in turn and exits at the first it
      // cannot take): no user holds the port. A root socket that stays is still
      // found by the bind before the next start.
      if (holder.pid <= 0 && holder.uid == 0) continue;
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
