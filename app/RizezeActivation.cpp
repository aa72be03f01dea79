#include "app/RizezeActivation.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/RizezeDefaultSettings.h"
#include "app/RizezeOwnedProxy.h"
#include "app/RizezeProxyPorts.h"
#include "app/RizezeProxyProcesses.h"
#include "app/RizezeProxyRecord.h"
#include "app/RizezeSetupTool.h"
#include "src/base/DaemonGlobals.h"
#include "src/base/QvpContext.h"
#include "src/dlp/cap/RizezeSettings.h"
#include "src/util/Logger.h"
#include "src/util/PlatformRoot.h"
#include "src/util/ProgramLocation.h"

namespace qvp {

namespace {

const char SETUP_TOOL[] = "trelvik";
const char PROXY_PROGRAM[] = "sslsplit";
// The programs an activation needs, checked in this order.
const char* const REQUIRED_FILES[] = {"libevent.dylib", SETUP_TOOL, PROXY_PROGRAM};

// The authority and its trust, without the redirection, which waits for the proxy.
const char AUTHORITY_ARGUMENT[] = "--provision-ca";
const char REDIRECTION_ARGUMENT[] = "--provision-pf";
const char UNINSTALL_ARGUMENT[] = "--uninstall";
const char RESET_REDIRECTION_ARGUMENT[] = "--reset-pf";

// The certificate authority that the setup tool makes, which the proxy signs with.
const char PROXY_KEY[] = "/etc/qvp/rizeze/key.pem";
const char PROXY_CERTIFICATE[] = "/etc/qvp/rizeze/cert.pem";
const char PROXY_ADDRESS[] = "127.0.0.1";
// Plain web, web over TLS, mail submission over TLS and other mail: the ports
// the redirection sends them to, in the order of the proxy's listeners.
const char* const LISTENER_KINDS[] = {"http", "https", "ssl", "tcp"};
const std::vector<uint16_t> DEFAULT_PROXY_PORTS = {27080, 27443, 27445, 27444};

const int SETUP_RUNS = 3;

const std::chrono::milliseconds SETUP_DELAY_AFTER_NETWORK_CHANGE(3000);
const std::chrono::milliseconds WAIT_AFTER_SIGNAL(400);
// The redirection is loaded as soon as a new proxy listens: its ports are
// looked at often, for up to 5 s by the clock, however long each look takes.
const std::chrono::milliseconds WAIT_BETWEEN_LISTEN_CHECKS(20);
const std::chrono::milliseconds LISTEN_TIME(5000);
// Up to 5 s for an earlier run's proxy to end.
const std::chrono::milliseconds WAIT_BETWEEN_END_CHECKS(100);
const int END_CHECKS = 50;
const std::chrono::milliseconds FIRST_RESTART_DELAY(1000);
const std::chrono::milliseconds LAST_RESTART_DELAY(60000);
const std::chrono::milliseconds STEADY_RUN(60000);

// Who held a port of the proxy when it was last looked at.
struct PortHolder {
  uint16_t port = 0;
  pid_t pid = -1;  // -1 when its process is out of sight
  uid_t uid = 0;
  // A socket whose process is out of sight, as while that process ends, is
  // taken for the one seen before on the port with the same owner.
  bool sameAs(const PortHolder& other) const {
    return port == other.port && uid == other.uid && (pid == other.pid || pid == -1 || other.pid == -1);
  }
};

// What the activation keeps between calls. Never destroyed, so that no thread
// ever meets it half torn down at the process's exit; the threads themselves are
// joined when network DLP goes off or ends.
struct ActivationState {
  std::mutex environmentMutex;
  RizezeActivationEnvironment environment;

  // One action, reconciliation or try at a time.
  std::mutex actionMutex;

  // Guards what follows; `changed` wakes a try that waits when network DLP goes off.
  std::mutex mutex;
  std::condition_variable changed;
  // Whether network DLP is on: its proxy is kept running and redirected to.
  bool keepRunning = false;
  // The start number of the proxy that the redirection was loaded for (or is
  // being loaded for), and since when: the one whose end must be recovered from.
  // A proxy that ends during its start is left to whoever started it.
  uint64_t redirectedStart = 0;
  std::chrono::steady_clock::time_point redirectedSince;
  // A try to bring the proxy up is due, and the thread that makes the tries runs.
  bool tryWanted = false;
  bool keeperRunning = false;
  std::thread keeper;
  // Tries since a proxy last stayed up: the number of the next one's wait.
  int tries = 0;
  // Ends of the proxy since it last stayed up.
  int ends = 0;
  // The holder of a port last logged and reported, when one was.
  bool holderReported = false;
  PortHolder reportedHolder;
};

ActivationState& state() {
  static ActivationState* const activation = new ActivationState;
  return *activation;
}

// The state as the daemon's server must see it: an integrity-failure event.
void addIntegrityFailureEvent(const std::string& text) {
  QvpContext* const context = g_qvpContext;
  if (context == nullptr) return;
  context->eventsLog().addIntegrityFailure(text);
}

RizezeActivationEnvironment environment() {
  ActivationState& activation = state();
  RizezeActivationEnvironment current;
  {
    std::lock_guard<std::mutex> guard(activation.environmentMutex);
    current = activation.environment;
  }
  if (!current.programFolder) current.programFolder = getProgramPath;
  if (!current.pause) current.pause = [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); };
  if (!current.restartDelay) {
    current.restartDelay = [](int attempt) {
      return attempt >= 6 ? LAST_RESTART_DELAY : std::min(LAST_RESTART_DELAY, FIRST_RESTART_DELAY * (1 << attempt));
    };
  }
  if (current.steadyRun.count() <= 0) current.steadyRun = STEADY_RUN;
  if (!current.reportIntegrityFailure) current.reportIntegrityFailure = addIntegrityFailureEvent;
  if (current.proxyPorts.size() != DEFAULT_PROXY_PORTS.size()) current.proxyPorts = DEFAULT_PROXY_PORTS;
  return current;
}

bool keepRunning() {
  ActivationState& activation = state();
  std::lock_guard<std::mutex> guard(activation.mutex);
  return activation.keepRunning;
}

// Logs, under the state's lock, how often the proxy ended again soon after it
// came back, once for the whole run of such ends, and starts the count over.
void closeRunOfEndsLocked(ActivationState& activation, std::chrono::milliseconds steadyRun) {
  if (activation.ends > 1) {
    QLOG_WARN("the network-DLP proxy ended %d more times, each within %lld s of its restart",
              activation.ends - 1, static_cast<long long>(steadyRun.count() / 1000));
  }
  activation.ends = 0;
}

// Network DLP goes on (or stays on) while true; going off calls off any try and
// forgets the tries, the ends and the holder reported.
void setKeepRunning(bool keep) {
  ActivationState& activation = state();
  {
    std::lock_guard<std::mutex> guard(activation.mutex);
    activation.keepRunning = keep;
    if (!keep) {
      activation.tryWanted = false;
      closeRunOfEndsLocked(activation, environment().steadyRun);
      activation.tries = 0;
      activation.holderReported = false;
    }
  }
  activation.changed.notify_all();
}

void setRedirectedStart(uint64_t start) {
  ActivationState& activation = state();
  std::lock_guard<std::mutex> guard(activation.mutex);
  activation.redirectedStart = start;
  activation.redirectedSince = std::chrono::steady_clock::now();
}

// Joins the thread that made the tries, once network DLP went off; never called
// with the action lock held, which a try takes.
void joinKeeper() {
  ActivationState& activation = state();
  std::thread keeper;
  {
    std::lock_guard<std::mutex> guard(activation.mutex);
    keeper = std::move(activation.keeper);
  }
  if (keeper.joinable()) keeper.join();
}

const char* actionName(rizeze::SetupAction action) {
  return action == rizeze::Activate ? "Activate" : "Deactivate";
}

const char* deactivationArgument(rizeze::ActivationFlags flags) {
  return (flags & rizeze::UninstallCerts) != 0 ? UNINSTALL_ARGUMENT : RESET_REDIRECTION_ARGUMENT;
}

const char* flagName(rizeze::ActivationFlags flags, rizeze::ActivationFlags flag, const char* name) {
  return (flags & flag) != 0 ? name : "";
}

bool requiredFilesInPlace(const std::string& folder) {
  for (const char* name : REQUIRED_FILES) {
    const std::string path = folder + name;
    if (access(path.c_str(), R_OK) != 0) {
      QLOG_WARN("required file: '%s' not found, skipping RizEZE activation!", path.c_str());
      return false;
    }
    if (!isSafeToRun(path)) {
      QLOG_WARN("required file: '%s' not owned by root or writable by others, skipping RizEZE activation!",
                path.c_str());
      return false;
    }
  }
  return true;
}

SetupOutcome runSetupTool(const std::string& folder, const char* argument, rizeze::ActivationFlags flags,
                          const RizezeActivationEnvironment& surroundings,
                          const std::function<bool()>& stillWanted = nullptr) {
  SetupToolRuns runs;
  runs.tries = SETUP_RUNS;
  if ((flags & rizeze::NetworkChanged) != 0) runs.delay = SETUP_DELAY_AFTER_NETWORK_CHANGE;
  runs.pause = surroundings.pause;
  runs.stillWanted = stillWanted;
  return qvp::runSetupTool(folder + SETUP_TOOL, argument, runs);
}

std::vector<std::string> proxyCommandLine(const std::string& proxy, const std::vector<uint16_t>& ports) {
  // -d is left out: the proxy stays the daemon's child, so that the daemon
  // knows it by its id and learns of its end at once.
  std::vector<std::string> arguments = {proxy,
                                        "-i",
                                        "-k",
                                        platformPath(PROXY_KEY),
                                        "-c",
                                        platformPath(PROXY_CERTIFICATE),
                                        "-N",
                                        cf::rizezeSettingsPath(),
                                        "-P"};
  for (size_t index = 0; index < ports.size(); ++index) {
    arguments.insert(arguments.end(), {LISTENER_KINDS[index], PROXY_ADDRESS, std::to_string(ports[index]), "pf"});
  }
  return arguments;
}

pid_t startProxy(const std::string& proxy, const std::vector<uint16_t>& ports) {
  const std::vector<std::string> arguments = proxyCommandLine(proxy, ports);
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  QLOG_INFO("starting process: '%s'", proxy.c_str());
  const pid_t pid = OwnedProxy::instance().start(argv.data());
  if (pid == -1) QLOG_ERROR("failed to start process: '%s'", proxy.c_str());
  return pid;
}

// Checks until the proxy `pid` listens on every port, a port turns out to be
// someone else's, the proxy ends or 5 s passed. A proxy that cannot bind a port
// ends at once; the port's holder is named all the same.
ProxyPortsCheck waitUntilListening(pid_t pid, const RizezeActivationEnvironment& surroundings) {
  ProxyPortsCheck check;
  const auto deadline = std::chrono::steady_clock::now() + LISTEN_TIME;
  for (;;) {
    check = checkProxyPorts(pid, surroundings.proxyPorts);
    if (check.state == ProxyPortsCheck::LISTENING && OwnedProxy::instance().runningPid() != pid) break;
    if (check.state != ProxyPortsCheck::NOT_YET) return check;
    if (OwnedProxy::instance().runningPid() != pid || std::chrono::steady_clock::now() >= deadline) break;
    surroundings.pause(WAIT_BETWEEN_LISTEN_CHECKS);
  }
  if (OwnedProxy::instance().runningPid() != pid) {
    // It ended: a port it could not bind tells who holds it.
    const ProxyPortsCheck after = checkProxyPorts(-1, surroundings.proxyPorts);
    if (after.state == ProxyPortsCheck::HELD_BY_OTHER) return after;
  }
  check.state = ProxyPortsCheck::NOT_YET;
  return check;
}

// Logs the holder of a port and reports it to the server, once for each holder
// while network DLP stays on.
void reportForeignHolder(const ProxyPortsCheck& check, pid_t proxy, const RizezeActivationEnvironment& surroundings) {
  ActivationState& activation = state();
  const PortHolder holder{check.port, check.holderPid, check.holderUid};
  {
    std::lock_guard<std::mutex> guard(activation.mutex);
    if (activation.holderReported && activation.reportedHolder.sameAs(holder)) return;
    activation.holderReported = true;
    activation.reportedHolder = holder;
  }
  QLOG_ERROR("port %u is held by pid %d of uid %u, not by the proxy (pid %d): nothing is redirected; the proxy is "
             "tried again while network DLP is on",
             static_cast<unsigned>(check.port), static_cast<int>(check.holderPid),
             static_cast<unsigned>(check.holderUid), static_cast<int>(proxy));
  surroundings.reportIntegrityFailure("Network DLP port " + std::to_string(check.port) + "|Held by uid " +
                                      std::to_string(check.holderUid) + " (pid " + std::to_string(check.holderPid) +
                                      "): network traffic is not scanned");
}

void forgetForeignHolder() {
  ActivationState& activation = state();
  std::lock_guard<std::mutex> guard(activation.mutex);
  if (!activation.holderReported) return;
  activation.holderReported = false;
  QLOG_INFO("the network-DLP proxy holds its ports again");
}

void stopProxy() { OwnedProxy::instance().stop(WAIT_AFTER_SIGNAL); }

enum class StartOutcome { RUNNING, PORT_HELD, FAILED };

// Starts the proxy unless it runs, and loads the redirection once it, and
// nobody else, listens on its ports; `running` is then its id. Otherwise nothing
// is redirected and no proxy is left running.
StartOutcome startAndRedirect(const std::string& folder, const RizezeActivationEnvironment& surroundings,
                              pid_t& running) {
  const std::string proxy = folder + PROXY_PROGRAM;
  pid_t pid = OwnedProxy::instance().runningPid();
  if (pid < 0) {
    // A port someone else holds already is never taken over.
    const ProxyPortsCheck before = checkProxyPorts(-1, surroundings.proxyPorts);
    if (before.state == ProxyPortsCheck::HELD_BY_OTHER) {
      warnAboutForeignProxies(proxy, -1);
      reportForeignHolder(before, -1, surroundings);
      return StartOutcome::PORT_HELD;
    }
    pid = startProxy(proxy, surroundings.proxyPorts);
  }
  if (pid < 0) return StartOutcome::FAILED;
  warnAboutForeignProxies(proxy, pid);
  const ProxyPortsCheck check = waitUntilListening(pid, surroundings);
  switch (check.state) {
    case ProxyPortsCheck::LISTENING:
      QLOG_DEBUG("sslsplit is running");
      break;
    case ProxyPortsCheck::HELD_BY_OTHER:
      reportForeignHolder(check, pid, surroundings);
      stopProxy();
      return StartOutcome::PORT_HELD;
    case ProxyPortsCheck::UNREADABLE:
      QLOG_ERROR("cannot tell who listens on the proxy's ports, errno: %d: nothing is redirected", errno);
      stopProxy();
      return StartOutcome::FAILED;
    case ProxyPortsCheck::NOT_YET:
      QLOG_DEBUG("sslsplit is NOT running");
      QLOG_ERROR("proxy was not started successfully, rolling back action");
      stopProxy();
      return StartOutcome::FAILED;
  }
  // A proxy that ends meanwhile resets the redirection itself; this run is then
  // for nothing and must not load it after that reset.
  const uint64_t start = OwnedProxy::instance().starts();
  const auto stillCurrent = [pid, start] {
    return OwnedProxy::instance().runningPid() == pid && OwnedProxy::instance().starts() == start;
  };
  // From here its end is recovered from: it may come while the rules load.
  setRedirectedStart(start);
  if (runSetupTool(folder, REDIRECTION_ARGUMENT, rizeze::NoFlags, surroundings, stillCurrent) != SetupOutcome::DONE) {
    QLOG_ERROR("the redirection to the proxy could not be loaded: traffic passes unscanned");
    setRedirectedStart(0);
    stopProxy();
    return StartOutcome::FAILED;
  }
  forgetForeignHolder();
  {
    ActivationState& activation = state();
    std::lock_guard<std::mutex> guard(activation.mutex);
    activation.tryWanted = false;
  }
  running = pid;
  return StartOutcome::RUNNING;
}

// Whether the proxy `pid` still runs and holds its ports.
bool stillServes(pid_t pid, const RizezeActivationEnvironment& surroundings) {
  return OwnedProxy::instance().runningPid() == pid &&
         checkProxyPorts(pid, surroundings.proxyPorts).state == ProxyPortsCheck::LISTENING;
}

// Whether, under the state's lock, the tries are over: network DLP went off or
// no try is wanted any more. The thread that makes them then counts as ended,
// so that the next want starts another.
bool triesOverLocked(ActivationState& activation) {
  if (activation.keepRunning && activation.tryWanted) return false;
  activation.keeperRunning = false;
  return true;
}

// Runs on a thread of its own while network DLP is on and a try is wanted:
// waits 1, 2, 4 ... 60 s before each, and ends when network DLP goes off or the
// proxy runs (an action may have started it meanwhile).
void makeTries() {
  ActivationState& activation = state();
  for (;;) {
    const RizezeActivationEnvironment surroundings = environment();
    int attempt;
    {
      std::unique_lock<std::mutex> lock(activation.mutex);
      if (triesOverLocked(activation)) return;
      attempt = activation.tries++;
      activation.changed.wait_for(lock, surroundings.restartDelay(attempt), [&] { return !activation.keepRunning; });
    }
    std::lock_guard<std::mutex> action(activation.actionMutex);
    {
      std::lock_guard<std::mutex> guard(activation.mutex);
      if (triesOverLocked(activation)) return;
      activation.tryWanted = false;
    }
    const std::string folder = surroundings.programFolder();
    StartOutcome outcome = StartOutcome::FAILED;
    pid_t pid = -1;
    if (!folder.empty()) {
      QLOG_INFO("restarting the network-DLP proxy, attempt %d", attempt + 1);
      outcome = startAndRedirect(folder, surroundings, pid);
    }
    if (outcome == StartOutcome::RUNNING) {
      if (stillServes(pid, surroundings)) {
        QLOG_INFO("the network-DLP proxy runs again (pid %d): traffic is scanned again", static_cast<int>(pid));
      }
      continue;
    }
    std::lock_guard<std::mutex> guard(activation.mutex);
    activation.tryWanted = true;
  }
}

// Asks for a try to bring the proxy up, starting the thread that makes them
// unless it runs; nothing while network DLP is off.
void wantTry() {
  ActivationState& activation = state();
  std::lock_guard<std::mutex> guard(activation.mutex);
  if (!activation.keepRunning) return;
  activation.tryWanted = true;
  if (activation.keeperRunning) return;
  // One that ended touches nothing of the state any more.
  if (activation.keeper.joinable()) activation.keeper.join();
  activation.keeperRunning = true;
  activation.keeper = std::thread(makeTries);
}

// On the proxy's watching thread, as soon as it ended without being stopped.
void proxyEnded(pid_t pid, int status, uint64_t start) {
  ActivationState& activation = state();
  const RizezeActivationEnvironment surroundings = environment();
  int ends;
  {
    std::lock_guard<std::mutex> guard(activation.mutex);
    if (!activation.keepRunning || start != activation.redirectedStart) return;
    // One that stayed up a while ends a run of quick ends; the waits start over.
    if (std::chrono::steady_clock::now() - activation.redirectedSince >= surroundings.steadyRun) {
      closeRunOfEndsLocked(activation, surroundings.steadyRun);
      activation.tries = 0;
    }
    ends = ++activation.ends;
  }
  if (ends == 1) {
    QLOG_WARN("the network-DLP proxy (pid %d) ended, status: %d: the redirection is removed and traffic passes "
              "unscanned until it runs again",
              static_cast<int>(pid), status);
  } else {
    QLOG_DEBUG("the network-DLP proxy (pid %d) ended again, status: %d, %d ends since it last stayed up",
               static_cast<int>(pid), status, ends);
  }
  const std::string folder = surroundings.programFolder();
  if (!folder.empty()) {
    const auto noNewerProxy = [start] { return keepRunning() && OwnedProxy::instance().starts() == start; };
    runSetupTool(folder, RESET_REDIRECTION_ARGUMENT, rizeze::NoFlags, surroundings, noNewerProxy);
  }
  wantTry();
}

void watchTheProxy() {
  static std::once_flag once;
  std::call_once(once, [] { OwnedProxy::instance().setEndHandler(proxyEnded); });
}

bool activate(const std::string& folder, rizeze::ActivationFlags flags,
              const RizezeActivationEnvironment& surroundings) {
  const SetupOutcome authority = runSetupTool(folder, AUTHORITY_ARGUMENT, flags, surroundings);
  if (authority == SetupOutcome::DONE) {
    const std::string settings = cf::rizezeSettingsPath();
    if (access(settings.c_str(), R_OK) != 0) {
      QLOG_INFO("creating default settings file: '%s'", settings.c_str());
      createDefaultRizezeSettings(settings, folder);
    }
  }
  const bool restart = (flags & (rizeze::NetworkChanged | rizeze::PolicyChanged)) != 0;
  if (restart && OwnedProxy::instance().runningPid() >= 0) {
    // The redirection goes before the proxy it feeds; the new proxy starts the
    // moment the old one ended, so its ports are free as briefly as can be.
    runSetupTool(folder, RESET_REDIRECTION_ARGUMENT, rizeze::NoFlags, surroundings);
    stopProxy();
  }
  if (authority != SetupOutcome::DONE) return false;
  watchTheProxy();
  setKeepRunning(true);
  pid_t pid = -1;
  switch (startAndRedirect(folder, surroundings, pid)) {
    case StartOutcome::RUNNING:
      return true;
    case StartOutcome::PORT_HELD:
      // Not final: someone else's hold on a port may end at any time.
      wantTry();
      return false;
    case StartOutcome::FAILED:
      break;
  }
  setKeepRunning(false);
  return false;
}

// Ends a proxy that an earlier daemon recorded and that still runs, when it is
// the daemon user's and runs the proxy's program; any other process the record
// may name now is left alone.
void endRecordedProxy(const ProxyRecord& record, const std::string& proxyPath,
                      const RizezeActivationEnvironment& surroundings) {
  if (!recordedProxyRuns(record)) return;
  if (!runsTheProxyAsDaemonUser(record.pid, proxyPath)) {
    QLOG_WARN("the network-DLP proxy record names pid %d, which does not run '%s' as root: it is left alone",
              static_cast<int>(record.pid), proxyPath.c_str());
    return;
  }
  QLOG_WARN("the network-DLP proxy of an earlier run (pid %d) still runs: ending it", static_cast<int>(record.pid));
  kill(record.pid, SIGTERM);
  for (int check = 0; check < END_CHECKS && recordedProxyRuns(record); ++check) {
    surroundings.pause(WAIT_BETWEEN_END_CHECKS);
  }
  if (recordedProxyRuns(record)) {
    QLOG_WARN("the network-DLP proxy of an earlier run (pid %d) did not end within 5 s: killing it",
              static_cast<int>(record.pid));
    kill(record.pid, SIGKILL);
  }
}

}  // namespace

void setRizezeActivationEnvironmentForTesting(const RizezeActivationEnvironment& replacement) {
  ActivationState& activation = state();
  std::lock_guard<std::mutex> guard(activation.environmentMutex);
  activation.environment = replacement;
}

bool rizeze_activate(rizeze::ActivationFlags flags) {
  const std::string folder = environment().programFolder();
  // Without a folder there is nothing to check; the action reports it.
  if (!folder.empty() && !requiredFilesInPlace(folder)) return false;
  return rizeze_install_action(rizeze::Activate, flags);
}

bool rizeze_deactivate(rizeze::ActivationFlags flags) { return rizeze_install_action(rizeze::Deactivate, flags); }

bool rizeze_install_action(rizeze::SetupAction action, rizeze::ActivationFlags flags) {
  QLOG_INFO("running VerURI rovud action: %d (%s) flags: %s%s%s", static_cast<int>(action), actionName(action),
            flagName(flags, rizeze::PolicyChanged, "polChanged"),
            flagName(flags, rizeze::NetworkChanged, "netwChanged"),
            flagName(flags, rizeze::UninstallCerts, "uninstallCerts"));
  const RizezeActivationEnvironment surroundings = environment();
  const std::string folder = surroundings.programFolder();
  if (folder.empty()) {
    QLOG_ERROR("failed to get current program path");
    return false;
  }
  if (action == rizeze::Deactivate) {
    // No try waits or runs from here on; a try under way ends first.
    setKeepRunning(false);
    joinKeeper();
  }
  ActivationState& activation = state();
  std::lock_guard<std::mutex> serialised(activation.actionMutex);
  if (action == rizeze::Activate) return activate(folder, flags, surroundings);

  // The redirection goes before the proxy it feeds.
  const bool reset = runSetupTool(folder, deactivationArgument(flags), flags, surroundings) == SetupOutcome::DONE;
  stopProxy();
  return reset;
}

void rizeze_reconcile() {
  ActivationState& activation = state();
  std::lock_guard<std::mutex> serialised(activation.actionMutex);
  const RizezeActivationEnvironment surroundings = environment();
  const std::string folder = surroundings.programFolder();
  ProxyRecord record;
  const bool recorded = readProxyRecord(record);
  if (recorded) {
    endRecordedProxy(record, folder + PROXY_PROGRAM, surroundings);
    removeProxyRecord();
  }
  // A daemon killed before its record was written, or whose record was lost,
  // leaves the redirection loaded too: it goes at every start, in one run.
  const std::string tool = folder + SETUP_TOOL;
  struct stat status;
  if (folder.empty() || lstat(tool.c_str(), &status) != 0) {
    if (recorded) QLOG_WARN("the network-DLP redirection of an earlier run cannot be removed: no setup tool");
    return;
  }
  if (recorded) QLOG_INFO("removing the network-DLP redirection that an earlier run left");
  SetupToolRuns once;
  once.tries = 1;
  qvp::runSetupTool(tool, RESET_REDIRECTION_ARGUMENT, once);
}

void rizeze_shutdown() {
  setKeepRunning(false);
  joinKeeper();
  ActivationState& activation = state();
  {
    std::lock_guard<std::mutex> serialised(activation.actionMutex);
    const pid_t pid = OwnedProxy::instance().runningPid();
    if (pid >= 0) {
      QLOG_WARN("the network-DLP proxy (pid %d) still runs as network DLP ends: its redirection is removed and it "
                "is stopped",
                static_cast<int>(pid));
      const RizezeActivationEnvironment surroundings = environment();
      const std::string folder = surroundings.programFolder();
      if (!folder.empty()) runSetupTool(folder, RESET_REDIRECTION_ARGUMENT, rizeze::NoFlags, surroundings);
      stopProxy();
    }
    // Under the action lock, so that no start races the end of the watch.
    OwnedProxy::instance().endWatch();
  }
}

}  // namespace qvp
