#include "app/RizezeProxyPorts.h"

#include <ListeningPorts.h>

#include <map>

#include "src/util/Process.h"

namespace qvp {

namespace {

// Room for the holders of one port: the proxy and a few helpers of its own.
const int HOLDERS_ROOM = 16;
// Parents looked through before a process is taken for no descendant.
const int MAX_GENERATIONS = 8;

bool collectParent(const kinfo_proc& process, void* data) {
  (*static_cast<std::map<pid_t, pid_t>*>(data))[process.kp_proc.p_pid] = process.kp_eproc.e_ppid;
  return true;
}

// Whether `pid` is `ancestor` or was started by it (the proxy's own helpers).
bool descendsFrom(pid_t pid, pid_t ancestor, const std::map<pid_t, pid_t>& parents) {
  for (int generation = 0; generation < MAX_GENERATIONS && pid > 1; ++generation) {
    if (pid == ancestor) return true;
    const auto parent = parents.find(pid);
    if (parent == parents.end()) return false;
    pid = parent->second;
  }
  return false;
}

}  // namespace

ProxyPortsCheck checkProxyPorts(pid_t proxy, const std::vector<uint16_t>& ports) {
  ProxyPortsCheck check;
  std::map<pid_t, pid_t> parents;
  bool parentsRead = false;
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
      if (holder.pid == proxy) continue;
      if (holder.pid > 0 && !parentsRead) {
        process::enumerateProcesses(&collectParent, &parents);
        parentsRead = true;
      }
      if (holder.pid > 0 && descendsFrom(holder.pid, proxy, parents)) continue;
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
