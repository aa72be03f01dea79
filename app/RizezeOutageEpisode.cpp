#include "app/RizezeOutageEpisode.h"

#include "src/util/Logger.h"

namespace qvp {

namespace {

const char NOT_SCANNED[] = ": network traffic is not scanned";

const char* causeText(StartFailure cause) {
  switch (cause) {
    case StartFailure::NO_PROGRAM_FOLDER:
      return "The agent's program folder is unknown";
    case StartFailure::PROGRAMS_UNUSABLE:
      return "A program it needs is missing or not safe to run";
    case StartFailure::AUTHORITY:
      return "The certificate authority or its trust could not be installed";
    case StartFailure::PROXY_NOT_STARTED:
      return "The proxy could not be started";
    case StartFailure::PROXY_NOT_LISTENING:
      return "The proxy ended or did not listen on its ports";
    case StartFailure::PORTS_UNREADABLE:
      return "Who holds the proxy's ports cannot be told";
    case StartFailure::REDIRECTION:
      return "The redirection to the proxy could not be loaded";
    case StartFailure::NO_INTERFACE:
      return "No network interface is up";
  }
  return "";
}

}  // namespace

std::string OutageEpisode::eventText(StartFailure cause) {
  return std::string("Network DLP|") + causeText(cause) + NOT_SCANNED;
}

int OutageEpisode::tries() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return tries_;
}

void OutageEpisode::countTry() {
  std::lock_guard<std::mutex> guard(mutex_);
  ++tries_;
}

OutageEpisode::End OutageEpisode::proxyEnded() {
  std::lock_guard<std::mutex> guard(mutex_);
  End end;
  end.count = ++ends_;
  end.warn = triesAtLastEndWarning_ != tries_;
  if (end.warn) triesAtLastEndWarning_ = tries_;
  return end;
}

bool OutageEpisode::takeRanAgainLocked() {
  const bool ran = ranAgain_;
  ranAgain_ = false;
  return ran;
}

void OutageEpisode::portHeld(const ProxyPortsCheck& check, pid_t proxy, const Report& report) {
  const long long user = check.holderVisible ? static_cast<long long>(check.holderUid) : -1;
  bool told;
  bool returned;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    returned = takeRanAgainLocked();
    told = !holders_.insert({check.port, user}).second;
    if (!told) letGoTold_ = false;
  }
  const unsigned port = static_cast<unsigned>(check.port);
  if (told) {
    if (returned && check.holderVisible) {
      QLOG_WARN("port %u is held again by pid %d of uid %u soon after the proxy ran: told already in this outage; "
                "the proxy is tried again while network DLP is on",
                port, static_cast<int>(check.holderPid), static_cast<unsigned>(check.holderUid));
    } else if (returned) {
      QLOG_WARN("port %u is bound again by a process out of sight soon after the proxy ran: told already in this "
                "outage; the proxy is tried again while network DLP is on",
                port);
    }
    return;
  }
  const std::string item = "Network DLP port " + std::to_string(check.port);
  if (!check.holderVisible) {
    QLOG_ERROR("port %u is bound by a process out of sight that does not listen on it, so the proxy (pid %d) cannot "
               "take it: nothing is redirected; the proxy is tried again while network DLP is on",
               port, static_cast<int>(proxy));
    report(item + "|Held by a socket that does not listen, of a process out of sight" + NOT_SCANNED);
    return;
  }
  QLOG_ERROR("port %u is held by pid %d of uid %u, not by the proxy (pid %d): nothing is redirected; the proxy is "
             "tried again while network DLP is on",
             port, static_cast<int>(check.holderPid), static_cast<unsigned>(check.holderUid),
             static_cast<int>(proxy));
  report(item + "|Held by uid " + std::to_string(check.holderUid) + " (pid " + std::to_string(check.holderPid) + ")" +
         NOT_SCANNED);
}

void OutageEpisode::startFailed(StartFailure cause, const Report& report) {
  if (cause == StartFailure::NO_INTERFACE) return;
  bool told;
  bool returned;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    returned = takeRanAgainLocked();
    told = !causes_.insert(cause).second;
  }
  if (told) {
    if (returned) {
      QLOG_WARN("network DLP cannot run again soon after the proxy ran: %s%s; told already in this outage, it is "
                "tried again while network DLP is on",
                causeText(cause), NOT_SCANNED);
    }
    return;
  }
  QLOG_ERROR("network DLP cannot run: %s%s; it is tried again while network DLP is on", causeText(cause), NOT_SCANNED);
  report(eventText(cause));
}

bool OutageEpisode::proxyRunsAgain() {
  std::lock_guard<std::mutex> guard(mutex_);
  ranAgain_ = true;
  if (holders_.empty() || letGoTold_) return false;
  letGoTold_ = true;
  return true;
}

void OutageEpisode::end(std::chrono::milliseconds steadyRun) {
  int ends;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    ends = ends_;
    tries_ = 0;
    ends_ = 0;
    triesAtLastEndWarning_ = -1;
    holders_.clear();
    causes_.clear();
    letGoTold_ = false;
    ranAgain_ = false;
    ++number_;
  }
  if (ends > 1) {
    QLOG_WARN("the network-DLP proxy ended %d more times, each within %lld s of its restart", ends - 1,
              static_cast<long long>(steadyRun.count() / 1000));
  }
}

uint64_t OutageEpisode::number() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return number_;
}

}  // namespace qvp
