#pragma once

#include <sys/time.h>
#include <sys/types.h>

#include <string>

namespace qvp {

// The network-DLP proxy that a daemon started, kept on disk while it runs so that
// the next daemon, after a crash, can end a proxy left behind and take down the
// redirection that fed it. Its start time tells it from a later process that got
// the same id.
struct ProxyRecord {
  pid_t pid = 0;
  timeval start{};
};

// "/private/etc/qvp/rizeze_proxy" below the platform root; root's alone (0600).
std::string proxyRecordPath();

// Records the proxy `pid` with its start time as the system gives it. False
// (logged) when the start time or the file cannot be had.
bool recordProxy(pid_t pid);

// The recorded proxy; false when there is none, or the record cannot be read
// (logged, and the record removed: it names nothing that can be checked).
bool readProxyRecord(ProxyRecord& record);

void removeProxyRecord();
// Removes the record when it names `pid`: a newer proxy's stays.
void removeProxyRecordOf(pid_t pid);

// Whether the recorded process still runs: its id names a process that started
// when the recorded one did.
bool recordedProxyRuns(const ProxyRecord& record);

}  // namespace qvp
