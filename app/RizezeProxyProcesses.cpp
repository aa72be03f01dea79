#include "app/RizezeProxyProcesses.h"

#include <libproc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <mutex>
#include <set>

#include "src/util/Logger.h"
#include "src/util/Process.h"

namespace qvp {

namespace {

// Parents looked through before a process is taken for none of the proxy's.
const int MAX_HELPER_GENERATIONS = 8;

std::string lastComponent(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool isProxyOrItsHelper(pid_t pid, pid_t proxy) {
  for (int generation = 0; generation < MAX_HELPER_GENERATIONS && pid > 1; ++generation) {
    if (pid == proxy) return true;
    kinfo_proc record;
    if (!process::readProcessRecord(pid, record)) return false;
    pid = record.kp_eproc.e_ppid;
  }
  return false;
}

bool runsTheProxyAsDaemonUser(pid_t pid, const std::string& proxyPath) {
  kinfo_proc record;
  if (!process::readProcessRecord(pid, record) || record.kp_eproc.e_ucred.cr_uid != geteuid()) return false;
  char executable[PROC_PIDPATHINFO_MAXSIZE];
  return proc_pidpath(pid, executable, sizeof(executable)) > 0 && proxyPath == executable;
}

ProxyProcessSearch::ProxyProcessSearch(const std::string& executablePath)
    : proxyPath(executablePath), commandName(lastComponent(executablePath).substr(0, MAXCOMLEN)) {}

bool procEnumFunc(const kinfo_proc& process, void* search) {
  auto* proxy = static_cast<ProxyProcessSearch*>(search);
  const std::string command(process.kp_proc.p_comm, strnlen(process.kp_proc.p_comm, MAXCOMLEN));
  if (command != proxy->commandName) return true;
  const pid_t pid = process.kp_proc.p_pid;
  char executable[PROC_PIDPATHINFO_MAXSIZE];
  if (proc_pidpath(pid, executable, sizeof(executable)) <= 0) {
    // Processes end while the table is read; only another failure is one.
    if (errno == ESRCH) {
      QLOG_DEBUG("process %u ended during the proxy search", static_cast<unsigned>(pid));
    } else {
      QLOG_ERROR("failed to get process path for pid: %u, errno: %d", static_cast<unsigned>(pid), errno);
    }
    return true;
  }
  if (proxy->proxyPath != executable) return true;
  proxy->found.push_back(pid);
  proxy->owners.push_back(process.kp_eproc.e_ucred.cr_uid);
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

namespace {

// The foreign proxies named since the outage began. Never destroyed: a try may
// look while the process exits.
struct ForeignProxyWarnings {
  std::mutex mutex;
  std::set<pid_t> warned;
};

ForeignProxyWarnings& foreignProxyWarnings() {
  static ForeignProxyWarnings* const warnings = new ForeignProxyWarnings;
  return *warnings;
}

}  // namespace

void warnAboutForeignProxies(const std::string& proxyPath, pid_t ownProxy) {
  const ProxyProcessSearch search = findProxyProcesses(proxyPath);
  ForeignProxyWarnings& warnings = foreignProxyWarnings();
  std::lock_guard<std::mutex> guard(warnings.mutex);
  // A process that ended is forgotten: another one may get its id.
  std::set<pid_t> running(search.found.begin(), search.found.end());
  for (auto it = warnings.warned.begin(); it != warnings.warned.end();) {
    it = running.count(*it) == 0 ? warnings.warned.erase(it) : std::next(it);
  }
  for (size_t index = 0; index < search.found.size(); ++index) {
    const pid_t pid = search.found[index];
    if ((ownProxy > 0 && isProxyOrItsHelper(pid, ownProxy)) || !warnings.warned.insert(pid).second) continue;
    QLOG_WARN("process %d of uid %u runs '%s' but was not started by the agent: it is not taken for the proxy",
              static_cast<int>(pid), static_cast<unsigned>(search.owners[index]), proxyPath.c_str());
  }
}

void forgetForeignProxies() {
  ForeignProxyWarnings& warnings = foreignProxyWarnings();
  std::lock_guard<std::mutex> guard(warnings.mutex);
  warnings.warned.clear();
}

}  // namespace qvp
