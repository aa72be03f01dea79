#pragma once

#include <sys/types.h>

#include <chrono>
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

// One outage of network DLP while it is wanted: from its first failure (a
// start that failed, whatever its cause, or the proxy's end) until a proxy
// served, redirected to, for the steady time with no failure in between, or
// network DLP went off. Everything that is counted or told once belongs to the
// outage and starts over with the next one (end()): the waits of the tries
// (1, 2, 4 ... 60 s from its first), the ends of the proxy, and what the
// administrator was told. Each cause is logged at ERROR and reported to the
// server as an integrity-failure event once in an outage, however often a try
// meets it again; a port held by someone else once for each port and user
// holding it (a process that gives way to another of the same user between
// tries is the same holder). A cause met again after the proxy ran for less
// than the steady time is the same outage: a proxy that flaps is told once,
// and its return is logged as a WARN. Self-locking; never calls out while it
// holds its lock.
class OutageEpisode {
 public:
  using Report = std::function<void(const std::string& text)>;

  // The number of the next try's wait (0: the first wait of the outage).
  int tries() const;
  // A try was made: the next one waits longer.
  void countTry();

  // The proxy ended by itself: how many times in this outage, and whether this
  // end is a WARN (the first at each step of the waits: the log's last word is
  // never that traffic is scanned while it is down).
  struct End {
    int count = 0;
    bool warn = false;
  };
  End proxyEnded();

  // Someone else holds a port of the proxy (`proxy`: the proxy started, or -1).
  void portHeld(const ProxyPortsCheck& check, pid_t proxy, const Report& report);
  // Another cause; NO_INTERFACE is never told (it waits for a link).
  void startFailed(StartFailure cause, const Report& report);
  // The proxy runs again, redirected to: true the first time in the outage
  // after a held port was told.
  bool proxyRunsAgain();

  // The outage is over: what follows is told anew and tried from the first
  // wait. Logs, when the proxy ended several times in it, how often (WARN).
  void end(std::chrono::milliseconds steadyRun);
  // Outages over since the daemon began: a try that waits for one that is over
  // starts over with the first wait.
  uint64_t number() const;

  // The event text of a cause ("item|detail").
  static std::string eventText(StartFailure cause);

 private:
  // Under the lock: whether the proxy ran since the last failure, which a
  // failure then logs as a return of the outage.
  bool takeRanAgainLocked();

  mutable std::mutex mutex_;
  int tries_ = 0;
  // Ends of the proxy in the outage, and the try count when an end was last a WARN.
  int ends_ = 0;
  int triesAtLastEndWarning_ = -1;
  // Port and user of each holder told; the user is -1 for a holder out of sight.
  std::set<std::pair<uint16_t, long long>> holders_;
  std::set<StartFailure> causes_;
  bool letGoTold_ = false;
  bool ranAgain_ = false;
  uint64_t number_ = 0;
};

}  // namespace qvp
