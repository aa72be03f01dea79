#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

namespace qvp_test {

// The user every client of the peer asks as. The scheduler hides a queue that
// only root may print to from any other asking user, and cannot list or reopen
// it for them; the daemon asks as root, and so do the tests, with CUPS_USER set
// to this, also when they run as an ordinary user (no authentication is asked).
const char CUPS_CLIENT_USER[] = "root";

// A small PostScript PPD (Letter by default, A4, duplex) for the peer's queues.
const char SMALL_PRINTER_PPD_FIXTURE[] = "printers/small-printer.ppd";

// A private CUPS scheduler on 127.0.0.1 at a free port, run in the foreground as
// a child of the test from a temporary server root: no authentication, no
// browsing, stub backends for the device URI schemes the tests use. Run as root
// it hands its children to the user "lp", as an ordinary user it runs as that
// user. It is stopped and its folder removed with the object.
class CupsPeer {
 public:
  CupsPeer();
  ~CupsPeer();
  CupsPeer(const CupsPeer&) = delete;
  CupsPeer& operator=(const CupsPeer&) = delete;

  // Starts the scheduler (again, on the same port and server root) and waits
  // until it answers; false, with `failure()` saying why, when it does not.
  bool start();
  // Stops the scheduler; its queues stay in the server root for the next start.
  void stop();
  bool running() const { return process_ != nullptr; }
  // Why the scheduler could not be started, for a test's skip message.
  const std::string& failure() const { return failure_; }
  // "127.0.0.1:<port>", the value for CUPS_SERVER.
  std::string server() const;

  // A CUPS client tool ("lpadmin", "lpstat", ...) run against this scheduler.
  RunResult run(const std::string& tool, const std::vector<std::string>& arguments) const;
  // A queue with the small PPD that accepts jobs; false when lpadmin refused it.
  bool addPrinter(const std::string& name, const std::string& deviceUri) const;
  // Adds `printer` to the class `className` (made when missing) and lets the
  // class accept jobs.
  bool addToClass(const std::string& printer, const std::string& className) const;
  bool reject(const std::string& name) const;
  bool remove(const std::string& name) const;
  // The "Users allowed" of `lpstat -l -p <name>`, one name per line; empty when
  // the queue is unknown.
  std::string usersAllowed(const std::string& name) const;
  // The choices of one option as `lpoptions -l` lists them ("Letter *A4").
  std::string ppdChoices(const std::string& name, const std::string& option) const;
  // The device URI as the scheduler keeps it (with any credentials).
  std::string storedDeviceUri(const std::string& name) const;
  // The scheduler's error log.
  std::string errorLog() const;

 private:
  bool writeServerRoot();

  std::string folder_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> process_;
  std::string failure_;
};

}  // namespace qvp_test
