#pragma once
// The real daemon binary run by a process test under a private root. Only tests
// built with QVP_CLIENT_BINARY (the path of the QvpClient program) include this.

#include <functional>
#include <string>

#include "support/ChildProcess.h"
#include "support/InstalledAgent.h"
#include "support/Qvpkauth.h"
#include "support/TempRoot.h"

namespace qvp_test {

const char DAEMON_PROGRAM[] = QVP_CLIENT_BINARY;
// Logged once every worker thread runs and Bluetooth is watched, as the main
// thread enters its run loop (which then serves the Bluetooth notifications
// until the stop).
const char DAEMON_STARTED[] = "Starting main thread run loop !";

// A daemon started under a private root with logging on, qvpkauth played and
// the agent installed (so that its stop finds no file missing and does not pause
// to report one). `prepare` runs on the root before the daemon starts: settings
// files, servers the daemon talks to.
struct RunningDaemon {
  using Preparation = std::function<void(const TempRoot&)>;

  explicit RunningDaemon(const Preparation& prepare = nullptr) : daemon(start(root, prepare)) {}

  bool started() const { return waitForFileText(log, DAEMON_STARTED); }

  TempRoot root;
  std::string log = root.enableLog();
  Qvpkauth qvpkauth;
  ChildProcess daemon;

 private:
  static ChildProcess start(const TempRoot& root, const Preparation& prepare) {
    installAgent(root);
    if (prepare) prepare(root);
    return ChildProcess(DAEMON_PROGRAM, {"--launchd"});
  }
};

}  // namespace qvp_test
