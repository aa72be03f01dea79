#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "app/RizezeProxyPorts.h"

namespace qvp {

// Why a start of network DLP failed, for what the administrator is told.
enum class StartFailure {
  NO_PROGRAM_FOLDER,    // the daemon's own folder is unknown
  PROGRAMS_UNUSABLE,    // a program it needs is missing or not safe to run as root
  AUTHORITY,            // the certificate authority or its trust could not be installed
  PROXY_NOT_STARTED,    // the proxy could not be executed or recorded
  PROXY_NOT_LISTENING,  // the proxy ended, or did not listen, before it was redirected to
  PORTS_UNREADABLE,     // who holds the proxy's ports cannot be told
  REDIRECTION,          // the redirection to the proxy could not be loaded
  NO_INTERFACE,         // no network interface is up: nothing leaves unscanned by one
};

// The administrator's view of an outage of network DLP: while it is wanted and
// not running, each cause is logged (ERROR, for a port held by someone else) and
// reported to the server as an integrity-failure event once, however often a try
// meets it again, until a proxy stayed up for a while (the back-off starts over
// then too) or network DLP goes off: a proxy that flaps between a brief run and
// a failed start is told once. A port's holder is known by the port and its
// user: a process that gives way to another of the same user between tries is
// the same holder.
class OutageReports {
 public:
  using Report = std::function<void(const std::string& text)>;

  // Someone else holds a port of the proxy (`proxy`: the proxy started, or -1).
  void portHeld(const ProxyPortsCheck& check, pid_t proxy, const Report& report);
  // Another cause; NO_INTERFACE is never reported (it waits for a link).
  void startFailed(StartFailure cause, const Report& report);
  // A proxy stayed up for a while, or network DLP went off: a later cause is
  // told anew.
  void forget();
  // The proxy runs again: true the first time after a held port was told.
  bool heldPortLetGo();

  // The event text of a cause ("item|detail").
  static std::string eventText(StartFailure cause);

 private:
  std::mutex mutex_;
  // Port and user of each holder told; the user is -1 for a holder out of sight.
  std::set<std::pair<uint16_t, long long>> holders_;
  std::set<StartFailure> causes_;
  bool letGoTold_ = false;
};

}  // namespace qvp
