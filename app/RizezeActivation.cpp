#include "app/RizezeActivation.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/RizezeDefaultSettings.h"
#include "app/RizezeOutageReports.h"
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
#include "src/util/Process.h"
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
// looked at often, for up to 5 s by the clock at a first start, however long
// each look takes. A proxy slower than that is given longer at each try.
const std::chrono::milliseconds WAIT_BETWEEN_LISTEN_CHECKS(20);
const std::chrono::milliseconds LISTEN_TIME(5000);
const std::chrono::milliseconds LONGEST_LISTEN_TIME(60000);
// Up to 5 s for an earlier run's proxy to end.
const std::chrono::milliseconds WAIT_BETWEEN_END_CHECKS(100);
const int END_CHECKS = 50;
// Parents looked through for the proxy that started a helper holding a port.
const int MAX_PROXY_GENERATIONS = 8;
const std::chrono::milliseconds FIRST_RESTART_DELAY(1000);
const std::chrono::milliseconds LAST_RESTART_DELAY(60000);
const std::chrono::milliseconds STEADY_RUN(60000);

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
  // Ends of the proxy since it last stayed up, and the try count when an end
  // was last logged as a WARN: one a step of the waits at most.
  int ends = 0;
  int triesAtLastEndWarning = -1;
  // The certificate authority and its trust are in place since network DLP
  // went on: a try then goes straight to the proxy.
  bool authorityReady = false;
  // What the administrator was told of the outage under way.
  OutageReports outages;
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
  if (current.listenTime.count() <= 0) current.listenTime = LISTEN_TIME;
  if (current.setupRunLimit.count() <= 0) current.setupRunLimit = SETUP_RUN_LIMIT;
  if (!current.stopping) current.stopping = [] { return g_isStopQvpInProgress.load(); };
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
// forgets the tries, the ends, the authority and what was reported.
void setKeepRunning(bool keep) {
  ActivationState& activation = state();
  {
    std::lock_guard<std::mutex> guard(activation.mutex);
    activation.keepRunning = keep;
    if (!keep) {
      activation.tryWanted = false;
      closeRunOfEndsLocked(activation, environment().steadyRun);
      activation.tries = 0;
      activation.triesAtLastEndWarning = -1;
      activation.authorityReady = false;
    }
  }
  if (!keep) activation.outages.forget();
  activation.changed.notify_all();
}

void setAuthorityReady(bool ready) {
  ActivationState& activation = state();
  std::lock_guard<std::mutex> guard(activation.mutex);
  activation.authorityReady = ready;
}

bool authorityReady() {
  ActivationState& activation = state();
  std::lock_guard<std::mutex> guard(activation.mutex);
  return activation.authorityReady;
}

// A start that failed while network DLP is wanted is told; one cut short
// because it went off or the daemon stops is not.
bool startIsWanted(const RizezeActivationEnvironment& surroundings) {
  return keepRunning() && !surroundings.stopping();
}

void startFailed(StartFailure cause, const RizezeActivationEnvironment& surroundings) {
  if (startIsWanted(surroundings)) state().outages.startFailed(cause, surroundings.reportIntegrityFailure);
}

void portHeld(const ProxyPortsCheck& check, pid_t proxy, const RizezeActivationEnvironment& surroundings) {
  if (startIsWanted(surroundings)) state().outages.portHeld(check, proxy, surroundings.reportIntegrityFailure);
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

// The runs of the setup tool, each within its limit. A run that installs is
// ended as soon as the daemon stops or network DLP goes off (`installing`);
// one that removes goes on to its end or its limit, so that nothing of the
// agent's stays loaded.
SetupToolRuns setupRuns(const RizezeActivationEnvironment& surroundings, bool installing) {
  SetupToolRuns runs;
  runs.pause = surroundings.pause;
  runs.limit = surroundings.setupRunLimit;
  if (installing) {
    const std::function<bool()> stopping = surroundings.stopping;
    runs.abandon = [stopping] { return stopping() || !keepRunning(); };
  }
  return runs;
}

SetupOutcome runSetupTool(const std::string& folder, const char* argument, rizeze::ActivationFlags flags,
                          const RizezeActivationEnvironment& surroundings,
                          const std::function<bool()>& stillWanted = nullptr) {
  const bool installing = strcmp(argument, AUTHORITY_ARGUMENT) == 0 || strcmp(argument, REDIRECTION_ARGUMENT) == 0;
  SetupToolRuns runs = setupRuns(surroundings, installing);
  runs.tries = SETUP_RUNS;
  if ((flags & rizeze::NetworkChanged) != 0) runs.delay = SETUP_DELAY_AFTER_NETWORK_CHANGE;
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

// How long a new proxy may take to listen at the try `attempt` (0 for an
// action's own start): the listen time, doubled at each try, up to 60 s.
std::chrono::milliseconds listenTimeAt(int attempt, const RizezeActivationEnvironment& surroundings) {
  std::chrono::milliseconds time = surroundings.listenTime;
  for (int step = 0; step < attempt && time < LONGEST_LISTEN_TIME; ++step) time *= 2;
  return std::min(time, std::max(LONGEST_LISTEN_TIME, surroundings.listenTime));
}

// Checks until the proxy `pid` listens on every port, a port turns out to be
// someone else's, the proxy ends, `listenTime` passed or network DLP went off.
// A proxy that cannot bind a port ends at once; the port's holder is named all
// the same, or found by a bind when it does not listen.
ProxyPortsCheck waitUntilListening(pid_t pid, std::chrono::milliseconds listenTime,
                                   const RizezeActivationEnvironment& surroundings) {
  ProxyPortsCheck check;
  const auto deadline = std::chrono::steady_clock::now() + listenTime;
  for (;;) {
    check = checkProxyPorts(pid, surroundings.proxyPorts);
    if (check.state == ProxyPortsCheck::LISTENING && OwnedProxy::instance().runningPid() != pid) break;
    if (check.state != ProxyPortsCheck::NOT_YET) return check;
    if (OwnedProxy::instance().runningPid() != pid || std::chrono::steady_clock::now() >= deadline) break;
    if (!keepRunning() || surroundings.stopping()) break;
    surroundings.pause(WAIT_BETWEEN_LISTEN_CHECKS);
  }
  if (OwnedProxy::instance().runningPid() != pid) {
    // It ended: a port it could not bind tells who holds it.
    const ProxyPortsCheck after = checkPortsAreFree(surroundings.proxyPorts);
    if (after.state == ProxyPortsCheck::HELD_BY_OTHER) return after;
  }
  check.state = ProxyPortsCheck::NOT_YET;
  return check;
}

// The proxy runs again, redirected to.
void outageIsOver() {
  if (state().outages.heldPortLetGo()) QLOG_INFO("the network-DLP proxy holds its ports again");
}

void stopProxy() { OwnedProxy::instance().stop(WAIT_AFTER_SIGNAL); }

// Starts the proxy unless it runs, and loads the redirection once it, and
// nobody else, listens on its ports; true, with `running` its id. Otherwise
// nothing is redirected, no proxy is left running, the cause is told, and false.
// `attempt` numbers the try (0 for an action's own start).
bool startAndRedirect(const std::string& folder, int attempt, const RizezeActivationEnvironment& surroundings,
                      pid_t& running) {
  const std::string proxy = folder + PROXY_PROGRAM;
  pid_t pid = OwnedProxy::instance().runningPid();
  if (pid < 0) {
    // A port someone else holds already is never taken over, whether it is
    // listened on or only bound.
    const ProxyPortsCheck before = checkPortsAreFree(surroundings.proxyPorts);
    if (before.state == ProxyPortsCheck::HELD_BY_OTHER) {
      warnAboutForeignProxies(proxy, -1);
      portHeld(before, -1, surroundings);
      return false;
    }
    pid = startProxy(proxy, surroundings.proxyPorts);
  }
  if (pid < 0) {
    startFailed(StartFailure::PROXY_NOT_STARTED, surroundings);
    return false;
  }
  // The ports are looked at at once: a proxy that fails soon after it listens
  // must be seen listening. Other copies of its program are looked for later.
  const ProxyPortsCheck check = waitUntilListening(pid, listenTimeAt(attempt, surroundings), surroundings);
  switch (check.state) {
    case ProxyPortsCheck::LISTENING:
      QLOG_DEBUG("sslsplit is running");
      break;
    case ProxyPortsCheck::HELD_BY_OTHER:
      warnAboutForeignProxies(proxy, pid);
      portHeld(check, pid, surroundings);
      stopProxy();
      return false;
    case ProxyPortsCheck::UNREADABLE:
      QLOG_ERROR("cannot tell who listens on the proxy's ports, errno: %d: nothing is redirected", errno);
      stopProxy();
      startFailed(StartFailure::PORTS_UNREADABLE, surroundings);
      return false;
    case ProxyPortsCheck::NOT_YET:
      QLOG_DEBUG("sslsplit is NOT running");
      QLOG_ERROR("proxy was not started successfully, rolling back action");
      stopProxy();
      startFailed(StartFailure::PROXY_NOT_LISTENING, surroundings);
      return false;
  }
  // A proxy that ends meanwhile resets the redirection itself; this run is then
  // for nothing and must not load it after that reset.
  const uint64_t start = OwnedProxy::instance().starts();
  const auto stillCurrent = [pid, start] {
    return OwnedProxy::instance().runningPid() == pid && OwnedProxy::instance().starts() == start;
  };
  // From here its end is recovered from: it may come while the rules load.
  setRedirectedStart(start);
  const SetupOutcome redirection = runSetupTool(folder, REDIRECTION_ARGUMENT, rizeze::NoFlags, surroundings, stillCurrent);
  if (redirection != SetupOutcome::DONE) {
    if (!stillCurrent()) {
      // It ended while the rules were to load; its end was handled and told.
      startFailed(StartFailure::PROXY_NOT_LISTENING, surroundings);
      return false;
    }
    QLOG_ERROR("the redirection to the proxy could not be loaded: traffic passes unscanned");
    setRedirectedStart(0);
    stopProxy();
    startFailed(redirection == SetupOutcome::NO_INTERFACE ? StartFailure::NO_INTERFACE : StartFailure::REDIRECTION,
                surroundings);
    return false;
  }
  outageIsOver();
  warnAboutForeignProxies(proxy, pid);
  {
    // A try still asked for is not needed while this proxy runs. One that
    // ended meanwhile has asked for its own (its handler runs after it is no
    // longer the running one), which must stand.
    ActivationState& activation = state();
    std::lock_guard<std::mutex> guard(activation.mutex);
    if (OwnedProxy::instance().runningPid() == pid) activation.tryWanted = false;
  }
  running = pid;
  return true;
}

// Installs the certificate authority and its trust, and writes the proxy's
// default settings when there are none. False, with the cause told, when the
// setup tool failed.
bool provideAuthority(const std::string& folder, rizeze::ActivationFlags flags,
                      const RizezeActivationEnvironment& surroundings) {
  const SetupOutcome authority = runSetupTool(folder, AUTHORITY_ARGUMENT, flags, surroundings);
  setAuthorityReady(authority == SetupOutcome::DONE);
  if (authority != SetupOutcome::DONE) {
    startFailed(StartFailure::AUTHORITY, surroundings);
    return false;
  }
  const std::string settings = cf::rizezeSettingsPath();
  if (access(settings.c_str(), R_OK) != 0) {
    QLOG_INFO("creating default settings file: '%s'", settings.c_str());
    createDefaultRizezeSettings(settings, folder);
  }
  return true;
}

// One try to bring network DLP up after a failed start or an end of the proxy:
// the programs, the authority unless it is in place, the proxy and its
// redirection. True when the proxy runs, redirected to.
bool tryToBringUp(int attempt, const RizezeActivationEnvironment& surroundings, pid_t& running) {
  const std::string folder = surroundings.programFolder();
  if (folder.empty()) {
    QLOG_ERROR("failed to get current program path");
    startFailed(StartFailure::NO_PROGRAM_FOLDER, surroundings);
    return false;
  }
  if (!requiredFilesInPlace(folder)) {
    startFailed(StartFailure::PROGRAMS_UNUSABLE, surroundings);
    return false;
  }
  if (!authorityReady() && !provideAuthority(folder, rizeze::NoFlags, surroundings)) return false;
  return startAndRedirect(folder, attempt, surroundings, running);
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
      // Nothing more is started once the daemon stops.
      if (surroundings.stopping()) activation.tryWanted = false;
      if (triesOverLocked(activation)) return;
      activation.tryWanted = false;
    }
    QLOG_INFO("restarting the network-DLP proxy, attempt %d", attempt + 1);
    pid_t pid = -1;
    if (tryToBringUp(attempt + 1, surroundings, pid)) {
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
  bool warn;
  bool steady = false;
  {
    std::lock_guard<std::mutex> guard(activation.mutex);
    if (!activation.keepRunning || start != activation.redirectedStart) return;
    // One that stayed up a while ends a run of quick ends; the waits start over.
    if (std::chrono::steady_clock::now() - activation.redirectedSince >= surroundings.steadyRun) {
      closeRunOfEndsLocked(activation, surroundings.steadyRun);
      activation.tries = 0;
      activation.triesAtLastEndWarning = -1;
      steady = true;
    }
    ends = ++activation.ends;
    // Each end leaves traffic unscanned and is a WARN, once for each step of
    // the waits at most, so that the log's last word is never that it is scanned.
    warn = activation.triesAtLastEndWarning != activation.tries;
    if (warn) activation.triesAtLastEndWarning = activation.tries;
  }
  if (ends == 1) {
    QLOG_WARN("the network-DLP proxy (pid %d) ended, status: %d: the redirection is removed and traffic passes "
              "unscanned until it runs again",
              static_cast<int>(pid), status);
  } else if (warn) {
    QLOG_WARN("the network-DLP proxy (pid %d) ended again, status: %d, %d ends since it last stayed up: traffic "
              "passes unscanned until it runs again",
              static_cast<int>(pid), status, ends);
  } else {
    QLOG_DEBUG("the network-DLP proxy (pid %d) ended again, status: %d, %d ends since it last stayed up",
               static_cast<int>(pid), status, ends);
  }
  // What is told of an outage starts over with the waits.
  if (steady) activation.outages.forget();
  // One end is a moment; a proxy that ends again soon after its restart keeps
  // traffic unscanned most of the time, which the administrator must know:
  // once for each run of such ends.
  if (ends == 2) {
    surroundings.reportIntegrityFailure(
        "Network DLP|The proxy ends again soon after each restart: network traffic is not scanned while it is down");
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

// Network DLP is wanted from here on: the proxy is watched, and a start that
// fails is tried again until it runs or network DLP goes off.
void wantNetworkDlp() {
  watchTheProxy();
  setKeepRunning(true);
}

bool activate(const std::string& folder, rizeze::ActivationFlags flags,
              const RizezeActivationEnvironment& surroundings) {
  wantNetworkDlp();
  const bool authority = provideAuthority(folder, flags, surroundings);
  const bool restart = (flags & (rizeze::NetworkChanged | rizeze::PolicyChanged)) != 0;
  if (restart && OwnedProxy::instance().runningPid() >= 0) {
    // The redirection goes before the proxy it feeds; the new proxy starts the
    // moment the old one ended, so its ports are free as briefly as can be.
    runSetupTool(folder, RESET_REDIRECTION_ARGUMENT, rizeze::NoFlags, surroundings);
    stopProxy();
  }
  pid_t pid = -1;
  if (authority && startAndRedirect(folder, 0, surroundings, pid)) return true;
  // Not final, whatever failed: a port may be let go, a slow proxy given
  // longer, a tool that failed may do better.
  wantTry();
  return false;
}

// Ends a proxy of an earlier run: TERM, then KILL when it still runs 5 s later.
void endEarlierProxy(pid_t pid, const std::function<bool()>& runs, const RizezeActivationEnvironment& surroundings) {
  kill(pid, SIGTERM);
  for (int check = 0; check < END_CHECKS && runs(); ++check) surroundings.pause(WAIT_BETWEEN_END_CHECKS);
  if (runs()) {
    QLOG_WARN("the network-DLP proxy of an earlier run (pid %d) did not end within 5 s: killing it",
              static_cast<int>(pid));
    kill(pid, SIGKILL);
  }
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
  endEarlierProxy(record.pid, [&record] { return recordedProxyRuns(record); }, surroundings);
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
void endUnrecordedProxies(const std::string& proxyPath, const RizezeActivationEnvironment& surroundings) {
  const pid_t own = OwnedProxy::instance().runningPid();
  std::vector<pid_t> ended;
  for (pid_t pid : processesListeningOn(surroundings.proxyPorts)) {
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
    endEarlierProxy(pid, [pid] { return isRunning(pid); }, surroundings);
  }
}

}  // namespace

void setRizezeActivationEnvironmentForTesting(const RizezeActivationEnvironment& replacement) {
  ActivationState& activation = state();
  std::lock_guard<std::mutex> guard(activation.environmentMutex);
  activation.environment = replacement;
}

bool rizeze_activate(rizeze::ActivationFlags flags) {
  const RizezeActivationEnvironment surroundings = environment();
  const std::string folder = surroundings.programFolder();
  // Without a folder there is nothing to check; the action reports it.
  if (!folder.empty() && !requiredFilesInPlace(folder)) {
    // An installation that is repaired is taken up by a try.
    wantNetworkDlp();
    startFailed(StartFailure::PROGRAMS_UNUSABLE, surroundings);
    wantTry();
    return false;
  }
  return rizeze_install_action(rizeze::Activate, flags);
}

bool rizeze_deactivate(rizeze::ActivationFlags flags) { return rizeze_install_action(rizeze::Deactivate, flags); }

bool rizeze_install_action(rizeze::SetupAction action, rizeze::ActivationFlags flags) {
  QLOG_INFO("running VerURI rovud action: %d (%s) flags: %s%s%s", static_cast<int>(action), actionName(action),
            flagName(flags, rizeze::PolicyChanged, "polChanged"),
            flagName(flags, rizeze::NetworkChanged, "netwChanged"),
            flagName(flags, rizeze::UninstallCerts, "uninstallCerts"));
  const RizezeActivationEnvironment surroundings = environment();
  if (action == rizeze::Deactivate) {
    // No try waits or runs from here on; a try under way ends first.
    setKeepRunning(false);
    joinKeeper();
  }
  const std::string folder = surroundings.programFolder();
  if (folder.empty()) {
    QLOG_ERROR("failed to get current program path");
    if (action == rizeze::Activate) {
      wantNetworkDlp();
      startFailed(StartFailure::NO_PROGRAM_FOLDER, surroundings);
      wantTry();
    }
    return false;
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
  if (!folder.empty()) endUnrecordedProxies(folder + PROXY_PROGRAM, surroundings);
  // A daemon killed before its record was written, or whose record was lost,
  // leaves the redirection loaded too: it goes at every start, in one run.
  const std::string tool = folder + SETUP_TOOL;
  struct stat status;
  if (folder.empty() || lstat(tool.c_str(), &status) != 0) {
    if (recorded) QLOG_WARN("the network-DLP redirection of an earlier run cannot be removed: no setup tool");
    return;
  }
  if (recorded) QLOG_INFO("removing the network-DLP redirection that an earlier run left");
  SetupToolRuns once = setupRuns(surroundings, false);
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
