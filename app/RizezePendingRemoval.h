#pragma once

#include <functional>
#include <mutex>
#include <string>

namespace qvp {

// "/private/etc/qvp/rizeze_removal" below the platform root, root's alone
// (0600): the setup tool's argument of a removal that did not complete, for
// the next start.
std::string pendingRemovalRecordPath();

// A removal of what network DLP installed that did not complete: the
// redirection alone ("--reset-pf"), or the whole installation ("--uninstall":
// the redirection, the certificate authority and its trust, the Mozilla
// policy). A removal that failed is never taken for done: it is logged at
// ERROR and told as an integrity-failure event once until a removal succeeds,
// tried again with the growing waits (from the first, for each removal that
// fails anew) and kept on disk, so that the next start carries it out whatever
// happened in between. Self-locking; never calls out while it holds its lock.
class PendingRemoval {
 public:
  using Report = std::function<void(const std::string& text)>;

  // A run of the setup tool with `argument` ("--reset-pf" or "--uninstall")
  // failed or was cut short: it is left to do (an uninstall left to do covers a
  // reset). Told the first time since none was left.
  void failed(const std::string& argument, const Report& report);
  // A redirection may have been left loaded by a run that did not complete:
  // it is removed before anything else, without telling until that fails.
  void mayBeLeft();
  // A run with `argument` succeeded; an install of the redirection
  // ("--provision-pf") replaces one left loaded as well. True when this left
  // nothing to do, where something was.
  bool done(const std::string& argument);
  // Network DLP is wanted again: its installation stays, and only a
  // redirection left behind is still to go.
  void keepInstallation();

  bool pending() const;
  // Whether a redirection is left loaded (alone, or with the installation).
  bool redirectionLeft() const;
  // The argument that removes what is left; empty when nothing is.
  std::string argument() const;

  // The number of the next try's wait (0: the first), and a try made.
  int tries() const;
  void countTry();

  // Takes up what an earlier daemon left on disk; the argument to run, or
  // empty when it left nothing (an unreadable record is logged and removed).
  std::string adoptRecord();
  // Network DLP ends with the daemon: what is left stays on disk for the next
  // start; in memory, the next activation starts afresh.
  void forget();

 private:
  void recordLocked() const;

  mutable std::mutex mutex_;
  bool redirection_ = false;
  bool installation_ = false;
  // What was told of what is left: each of the two once until nothing is.
  bool redirectionTold_ = false;
  bool installationTold_ = false;
  int tries_ = 0;
};

}  // namespace qvp
