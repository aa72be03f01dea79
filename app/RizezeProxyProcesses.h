#pragma once

#include <sys/sysctl.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace qvp {

// A look through the process table for the network-DLP proxy: the processes
// that run its executable, found by path, since it runs detached and outlives
// the daemon that started it.
struct ProxyProcessSearch {
  explicit ProxyProcessSearch(const std::string& executablePath);

  std::string proxyPath;      // the executable, as it was started
  std::string commandName;    // its last component, as the process table names it
  std::vector<pid_t> found;   // the processes running it, in table order
  pid_t processToSignal = 0;  // a found process whose parent was not found before it
};

// Adds `process` to `search` (a ProxyProcessSearch) when it runs the proxy.
// Always true, so that the whole table is seen.
bool procEnumFunc(const kinfo_proc& process, void* search);

// The processes running `proxyPath` now.
ProxyProcessSearch findProxyProcesses(const std::string& proxyPath);

// Stops every process that runs `proxyPath`: up to three hang-ups, then a kill,
// each followed by `pause(wait)`. True when none was left before the kill.
bool stopProxyProcesses(const std::string& proxyPath, std::chrono::milliseconds wait,
                        const std::function<void(std::chrono::milliseconds)>& pause);

}  // namespace qvp
