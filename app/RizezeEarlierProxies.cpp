#include "app/RizezeEarlierProxies.h"

#include <signal.h>

#include <algorithm>

#include "app/RizezeOwnedProxy.h"
#include "app/RizezeProxyPorts.h"
#include "app/RizezeProxyProcesses.h"
#include "app/RizezeProxyRecord.h"
#include "src/util/Logger.h"
#include "src/util/Process.h"

namespace qvp {

namespace {

// Up to 5 s for an earlier run's proxy to end.
const std::chrono::milliseconds WAIT_BETWEEN_END_CHECKS(100);
const int END_CHECKS = 50;
// Parents looked through for the proxy that started a helper holding a port.
const int MAX_PROXY_GENERATIONS = 8;

using Pause = std::function<void(std::chrono::milliseconds)>;

// Ends a proxy of an earlier run: TERM, then KILL when it still runs 5 s later.
void endEarlierProxy(pid_t pid, const std::function<bool()>& runs, const Pause& pause) {
  kill(pid, SIGTERM);
  for (int check = 0; check < END_CHECKS && runs(); ++check) pause(WAIT_BETWEEN_END_CHECKS);
  if (runs()) {
    QLOG_WARN("the network-DLP proxy of an earlier run (pid %d) did not end within 5 s: killing it",
              static_cast<int>(pid));
    kill(pid, SIGKILL);
  }
}

// Ends a proxy that an earlier daemon recorded and that still runs, when it is
// the daemon user's and runs the proxy's program; any other process the record
// may name now is left alone.
void endRecordedProxy(const ProxyRecord& record, const std::string& proxyPath, const Pause& pause) {
  if (!recordedProxyRuns(record)) return;
  if (!runsTheProxyAsDaemonUser(record.pid, proxyPath)) {
    QLOG_WARN("the network-DLP proxy record names pid %d, which does not run '%s' as root: it is left alone",
              static_cast<int>(record.pid), proxyPath.c_str());
    return;
  }
  QLOG_WARN("the network-DLP proxy of an earlier run (pid %d) still runs: ending it", static_cast<int>(record.pid));
  endEarlierProxy(record.pid, [&record] { return recordedProxyRuns(record); }, pause);
}

// Whether `pid` is a process that has not ended.
bool isRunning(pid_t pid) {
  timeval start{};
  bool ended = false;
  return process::processStartTime(pid, start, &ended) && !ended;
}

// Ends the root processes of the proxy's program that hold the proxy's ports,
// whatever a record says: a daemon whose record was lost left them, and no one
// but root can run that program as root. A helper is ended through the proxy
// that started it. Any other holder is left alone.
void endUnrecordedProxies(const std::string& proxyPath, const std::vector<uint16_t>& ports, const Pause& pause) {
  const pid_t own = OwnedProxy::instance().runningPid();
  std::vector<pid_t> ended;
  for (pid_t pid : processesListeningOn(ports)) {
    if (!runsTheProxyAsDaemonUser(pid, proxyPath)) continue;
    for (int generation = 0; generation < MAX_PROXY_GENERATIONS; ++generation) {
      kinfo_proc record;
      if (!process::readProcessRecord(pid, record) || !runsTheProxyAsDaemonUser(record.kp_eproc.e_ppid, proxyPath)) {
        break;
      }
      pid = record.kp_eproc.e_ppid;
    }
    if (pid == own || std::find(ended.begin(), ended.end(), pid) != ended.end()) continue;
    ended.push_back(pid);
    QLOG_WARN("the network-DLP proxy of an earlier run (pid %d) still holds its ports though no record names it: "
              "ending it",
              static_cast<int>(pid));
    endEarlierProxy(pid, [pid] { return isRunning(pid); }, pause);
  }
}

}  // namespace

bool endEarlierProxies(const std::string& proxyPath, const std::vector<uint16_t>& ports, const Pause& pause) {
  ProxyRecord record;
  const bool recorded = readProxyRecord(record);
  if (recorded) {
    endRecordedProxy(record, proxyPath, pause);
    removeProxyRecord();
  }
  if (!proxyPath.empty()) endUnrecordedProxies(proxyPath, ports, pause);
  return recorded;
}

}  // namespace qvp
