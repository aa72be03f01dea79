#include "app/RizezeProxyProcesses.h"

#include <libproc.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "src/util/Logger.h"
#include "src/util/Process.h"

namespace qvp {

namespace {

// A hang-up lets the proxy end on its own terms; the kill is the last resort.
const int HANG_UP_ATTEMPTS = 3;

std::string lastComponent(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

ProxyProcessSearch::ProxyProcessSearch(const std::string& executablePath)
    : proxyPath(executablePath), commandName(lastComponent(executablePath).substr(0, MAXCOMLEN)) {}

bool procEnumFunc(const kinfo_proc& process, void* search) {
  auto* proxy = static_cast<ProxyProcessSearch*>(search);
  const std::string command(process.kp_proc.p_comm, strnlen(process.kp_proc.p_comm, MAXCOMLEN));
  if (command != proxy->commandName) return true;
  const pid_t pid = process.kp_proc.p_pid;
  char executable[PROC_PIDPATHINFO_MAXSIZE];
  if (proc_pidpath(pid, executable, sizeof(executable)) <= 0) {
    QLOG_ERROR("failed to get process path for pid: %u, errno: %d", static_cast<unsigned>(pid), errno);
    return true;
  }
  if (proxy->proxyPath != executable) return true;
  proxy->found.push_back(pid);
  // The proxy's own children end with their parent: signalling the parent is enough.
  const pid_t parent = process.kp_eproc.e_ppid;
  const bool parentFound = std::find(proxy->found.begin(), proxy->found.end(), parent) != proxy->found.end();
  proxy->processToSignal = parentFound ? parent : pid;
  return true;
}

ProxyProcessSearch findProxyProcesses(const std::string& proxyPath) {
  ProxyProcessSearch search(proxyPath);
  if (!process::enumerateProcesses(&procEnumFunc, &search)) {
    QLOG_ERROR("failed to read the process table, errno: %d", errno);
  }
  return search;
}

bool stopProxyProcesses(const std::string& proxyPath, std::chrono::milliseconds wait,
                        const std::function<void(std::chrono::milliseconds)>& pause) {
  bool stopped = false;
  for (int attempt = 0; attempt <= HANG_UP_ATTEMPTS; ++attempt) {
    const ProxyProcessSearch search = findProxyProcesses(proxyPath);
    if (search.found.empty()) {
      stopped = true;
      break;
    }
    QLOG_INFO("%u proxy processes need to be stopped", static_cast<unsigned>(search.found.size()));
    const unsigned pid = static_cast<unsigned>(search.processToSignal);
    if (attempt < HANG_UP_ATTEMPTS) {
      if (kill(search.processToSignal, SIGHUP) != 0) QLOG_ERROR("kill -HUP failed, pid: %u, errno: %d", pid, errno);
    } else if (kill(search.processToSignal, SIGKILL) != 0) {
      QLOG_ERROR("kill -KILL failed, pid: %u, errno: %d", pid, errno);
    }
    pause(wait);
  }
  if (stopped) {
    QLOG_DEBUG("successfully stopped the proxy processes");
  } else {
    QLOG_ERROR("Failed to stop proxy processes!");
  }
  return stopped;
}

}  // namespace qvp
