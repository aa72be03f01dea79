#pragma once

#include <sys/sysctl.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace qvp {

// A look through the process table for the processes that run the network-DLP
// proxy's executable, found by path. The proxy is the daemon's own child alone:
// anyone may run a copy of the program, and such a process is only reported.
struct ProxyProcessSearch {
  explicit ProxyProcessSearch(const std::string& executablePath);

  std::string proxyPath;      // the executable, as it was started
  std::string commandName;    // its last component, as the process table names it
  std::vector<pid_t> found;   // the processes running it, in table order
  std::vector<uid_t> owners;  // their users, in the same order
  pid_t processToSignal = 0;  // a found process whose parent was not found before it
};

// Adds `process` to `search` (a ProxyProcessSearch) when it runs the proxy.
// Always true, so that the whole table is seen.
bool procEnumFunc(const kinfo_proc& process, void* search);

// The processes running `proxyPath` now.
ProxyProcessSearch findProxyProcesses(const std::string& proxyPath);

// Whether `pid` is `proxy` or was started by it (the proxy's own helpers).
bool isProxyOrItsHelper(pid_t pid, pid_t proxy);

// Whether `pid` runs `proxyPath` as the daemon's own user (root): the only
// process that may be taken for a proxy an earlier daemon left.
bool runsTheProxyAsDaemonUser(pid_t pid, const std::string& proxyPath);

// Logs a WARN, once for each in an outage of network DLP, about the processes
// that run `proxyPath` but are neither `ownProxy` nor started by it: they are
// never taken for the proxy. One that ended is forgotten at the next look (its
// id may come back as another process).
void warnAboutForeignProxies(const std::string& proxyPath, pid_t ownProxy);
// An outage is over: each foreign proxy is named again in the next.
void forgetForeignProxies();

}  // namespace qvp
