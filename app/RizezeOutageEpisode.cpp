#include "app/RizezeOutageReports.h"

#include "src/util/Logger.h"

namespace qvp {

namespace {

const char NOT_SCANNED[] = ": network traffic is not scanned";

}  // namespace

std::string OutageReports::eventText(StartFailure cause) {
  const char* what = "";
  switch (cause) {
    case StartFailure::NO_PROGRAM_FOLDER:
      what = "The agent's program folder is unknown";
      break;
    case StartFailure::PROGRAMS_UNUSABLE:
      what = "A program it needs is missing or not safe to run";
      break;
    case StartFailure::AUTHORITY:
      what = "The certificate authority or its trust could not be installed";
      break;
    case StartFailure::PROXY_NOT_STARTED:
      what = "The proxy could not be started";
      break;
    case StartFailure::PROXY_NOT_LISTENING:
      what = "The proxy ended or did not listen on its ports";
      break;
    case StartFailure::PORTS_UNREADABLE:
      what = "Who holds the proxy's ports cannot be told";
      break;
    case StartFailure::REDIRECTION:
      what = "The redirection to the proxy could not be loaded";
      break;
    case StartFailure::NO_INTERFACE:
      what = "No network interface is up";
      break;
  }
  return std::string("Network DLP|") + what + NOT_SCANNED;
}

void OutageReports::portHeld(const ProxyPortsCheck& check, pid_t proxy, const Report& report) {
  const long long user = check.holderVisible ? static_cast<long long>(check.holderUid) : -1;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!holders_.insert({check.port, user}).second) return;
    letGoTold_ = false;
  }
  const std::string item = "Network DLP port " + std::to_string(check.port);
  if (!check.holderVisible) {
    QLOG_ERROR("port %u is bound by a process out of sight that does not listen on it, so the proxy (pid %d) cannot "
               "take it: nothing is redirected; the proxy is tried again while network DLP is on",
               static_cast<unsigned>(check.port), static_cast<int>(proxy));
    report(item + "|Held by a socket that does not listen, of a process out of sight" + NOT_SCANNED);
    return;
  }
  QLOG_ERROR("port %u is held by pid %d of uid %u, not by the proxy (pid %d): nothing is redirected; the proxy is "
             "tried again while network DLP is on",
             static_cast<unsigned>(check.port), static_cast<int>(check.holderPid),
             static_cast<unsigned>(check.holderUid), static_cast<int>(proxy));
  report(item + "|Held by uid " + std::to_string(check.holderUid) + " (pid " + std::to_string(check.holderPid) + ")" +
         NOT_SCANNED);
}

void OutageReports::startFailed(StartFailure cause, const Report& report) {
  if (cause == StartFailure::NO_INTERFACE) return;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!causes_.insert(cause).second) return;
  }
  report(eventText(cause));
}

void OutageReports::forget() {
  std::lock_guard<std::mutex> guard(mutex_);
  holders_.clear();
  causes_.clear();
  letGoTold_ = false;
}

bool OutageReports::heldPortLetGo() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (holders_.empty() || letGoTold_) return false;
  letGoTold_ = true;
  return true;
}

}  // namespace qvp
