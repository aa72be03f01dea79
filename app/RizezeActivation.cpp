#include "app/RizezeActivation.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/RizezeDefaultSettings.h"
#include "app/RizezeEarlierProxies.h"
#include "app/RizezeOutageEpisode.h"
#include "app/RizezeOwnedProxy.h"
#include "app/RizezePendingRemoval.h"
#include "app/RizezeProxyPorts.h"
#include "app/RizezeProxyProcesses.h"
#include "app/RizezeProxyRecord.h"
#include "app/RizezeProxyStart.h"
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

// Plain web, web over TLS, mail submission over TLS and other mail: the ports
// the redirection sends them to, in the order of the proxy's listeners.
const std::vector<uint16_t> DEFAULT_PROXY_PORTS = {27080, 27443, 27445, 27444};

const int SETUP_RUNS = 3;

const std::chrono::milliseconds SETUP_DELAY_AFTER_NETWORK_CHANGE(3000);
const std::chrono::milliseconds WAIT_AFTER_SIGNAL(400);
// A new proxy may take up to 5 s to listen at a first start.
const std::chrono::milliseconds LISTEN_TIME(5000);
const std::chrono::milliseconds FIRST_RESTART_DELAY(1000);
const std::chrono::milliseconds LAST_RESTART_DELAY(60000);
const std::chrono::milliseconds STEADY_RUN(60000);
// A whole deactivation, the proxy's stop included, well under the 20 s that
// launchd gives the daemon to stop; its removal runs get two thirds of it, and
// so does any removal run, so that none holds the tries for long.
const std::chrono::milliseconds DEACTIVATION_BUDGET(6000);

// What the activation keeps between calls. Never destroyed, so that no thread
// ever meets it half torn down at the process's exit; the threads themselves are
// joined when network DLP ends.
struct ActivationState {
  std::mutex environmentMutex;
  RizezeActivationEnvironment environment;

  // One action, reconciliation or try at a time.
  std::mutex actionMutex;
  // Actions waiting for it: a try of the thread that makes them gives way.
  std::atomic<int> actionsWaiting{0};

  // Guards what follows; `changed` wakes a try that waits when something it
  // waits for changed (`generation` then grows).
  std::mutex mutex;
  std::condition_variable changed;
  uint64_t generation = 0;
  // Whether network DLP is on: its proxy is kept running and redirected to.
  bool keepRunning = false;
  // Network DLP ended with the daemon: nothing is tried any more until an
  // action or a start.
  bool ending = false;
  // The start number of the proxy that the redirection was loaded for (or is
  // being loaded for): the one whose end must be recovered from. A proxy that
  // ends during its start is left to whoever started it.
  uint64_t redirectedStart = 0;
  // Whether the proxy serves, redirected to, since an action or try brought it
  // up with no failure after it, and since when: once it served so for the
  // steady time, the outage before it is over.
  bool serving = false;
  std::chrono::steady_clock::time_point servedSince;
  // A try to bring the proxy up is due, and the thread that makes the tries
  // (and those of a removal left to do) runs.
  bool tryWanted = false;
  bool keeperRunning = false;
  std::thread keeper;
  // The certificate authority and its trust are in place since network DLP
  // went on: a try then goes straight to the proxy.
  bool authorityReady = false;
  // The outage under way: its tries, the proxy's ends and what was told.
  OutageEpisode outage;
  // What a removal left installed: told, tried again, kept for the next start.
  PendingRemoval removal;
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
  if (current.deactivationBudget.count() <= 0) current.deactivationBudget = DEACTIVATION_BUDGET;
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

// Under the state's lock: something a waiting try waits for changed.
void wakeTriesLocked(ActivationState& activation) {
  ++activation.generation;
  activation.changed.notify_all();
}

// Under the state's lock: the outage is over; what follows is told anew and
// tried from the first wait, and the foreign proxies are named again.
void endOutageLocked(ActivationState& activation, std::chrono::milliseconds steadyRun) {
  activation.outage.end(steadyRun);
  forgetForeignProxies();
  wakeTriesLocked(activation);
}

// Under the state's lock, when the proxy stops serving (it ended, is stopped on
// purpose) or a failure comes, whether or not the proxy still runs: once it
// served for the steady time since it was last brought up, the outage before
// it is over. It serves again only once an action or try brings it up again.
void proxyServiceCheckedLocked(ActivationState& activation, std::chrono::milliseconds steadyRun) {
  if (activation.serving && std::chrono::steady_clock::now() - activation.servedSince >= steadyRun) {
    endOutageLocked(activation, steadyRun);
  }
  activation.serving = false;
}

// The redirected proxy is stopped on purpose (a restart, a failed redirection,
// a deactivation): no end of it is handled, so its service is judged here.
void proxyStoppedOnPurpose(const RizezeActivationEnvironment& surroundings) {
  ActivationState& activation = state();
  std::lock_guard<std::mutex> guard(activation.mutex);
  proxyServiceCheckedLocked(activation, surroundings.steadyRun);
  activation.redirectedStart = 0;
}

// Network DLP goes on (or stays on) while true; going off calls off any try and
// ends the outage: its tries, its ends, the authority and what was told.
void setKeepRunning(bool keep) {
  ActivationState& activation = state();
  const RizezeActivationEnvironment surroundings = environment();
  std::lock_guard<std::mutex> guard(activation.mutex);
  activation.ending = false;
  const bool changed = activation.keepRunning != keep;
  activation.keepRunning = keep;
  if (!keep) {
    activation.tryWanted = false;
    activation.authorityReady = false;
    activation.redirectedStart = 0;
    activation.serving = false;
    endOutageLocked(activation, surroundings.steadyRun);
  }
  if (changed) wakeTriesLocked(activation);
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

// A failure while the proxy still serves may begin a new outage.
void failureBegins(const RizezeActivationEnvironment& surroundings) {
  ActivationState& activation = state();
  std::lock_guard<std::mutex> guard(activation.mutex);
  proxyServiceCheckedLocked(activation, surroundings.steadyRun);
}

void startFailed(StartFailure cause, const RizezeActivationEnvironment& surroundings) {
  if (!startIsWanted(surroundings)) return;
  failureBegins(surroundings);
  state().outage.startFailed(cause, surroundings.reportIntegrityFailure);
}

void portHeld(const ProxyPortsCheck& check, pid_t proxy, const RizezeActivationEnvironment& surroundings) {
  if (!startIsWanted(surroundings)) return;
  failureBegins(surroundings);
  state().outage.portHeld(check, proxy, surroundings.reportIntegrityFailure);
}

// The redirection is loaded (or being loaded) for the proxy of `start`.
void setRedirectedStart(uint64_t start) {
  ActivationState& activation = state();
  std::lock_guard<std::mutex> guard(activation.mutex);
  activation.redirectedStart = start;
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
// agent's stays loaded. On the thread that makes the tries, a run gives way to
// an action that waits, to network DLP's end and to the daemon's stop.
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

// How long a removal run may take: its share of a deactivation's budget, so
// that a `pfctl` or `security` that hangs holds nothing for long.
std::chrono::milliseconds removalRunLimit(const RizezeActivationEnvironment& surroundings) {
  return std::min(surroundings.setupRunLimit, surroundings.deactivationBudget * 2 / 3);
}

SetupToolRuns removalRuns(const RizezeActivationEnvironment& surroundings, int tries) {
  SetupToolRuns runs = setupRuns(surroundings, false);
  runs.tries = tries;
  runs.limit = removalRunLimit(surroundings);
  return runs;
}

// A run of the thread that makes the tries gives way to an action that waits
// for it, to network DLP's end with the daemon and to the daemon's stop.
bool triesGiveWay(const RizezeActivationEnvironment& surroundings) {
  ActivationState& activation = state();
  if (activation.actionsWaiting.load() > 0 || surroundings.stopping()) return true;
  std::lock_guard<std::mutex> guard(activation.mutex);
  return activation.ending;
}

void wantRemovalTry();

// What a run of the setup tool changed of what is left to remove: a removal
// or a loaded redirection that succeeded takes it away, a removal that failed
// or was cut short leaves it (told, kept on disk, tried again).
void setupRunEnded(const char* argument, SetupOutcome outcome, const RizezeActivationEnvironment& surroundings) {
  ActivationState& activation = state();
  const bool removal = strcmp(argument, RESET_REDIRECTION_ARGUMENT) == 0 || strcmp(argument, UNINSTALL_ARGUMENT) == 0;
  if (outcome == SetupOutcome::DONE) {
    if (activation.removal.done(argument)) {
      std::lock_guard<std::mutex> guard(activation.mutex);
      wakeTriesLocked(activation);
    }
    return;
  }
  if (outcome == SetupOutcome::NOT_RUN || outcome == SetupOutcome::NO_INTERFACE) return;
  if (!removal) {
    // A load of the redirection that failed undoes itself, unless it was cut
    // short: the next try removes what it may have left first.
    if (strcmp(argument, REDIRECTION_ARGUMENT) == 0) activation.removal.mayBeLeft();
    return;
  }
  activation.removal.failed(argument, surroundings.reportIntegrityFailure);
  wantRemovalTry();
}

SetupOutcome runSetupTool(const std::string& folder, const char* argument, rizeze::ActivationFlags flags,
                          const RizezeActivationEnvironment& surroundings,
                          const std::function<bool()>& stillWanted = nullptr) {
  const bool installing = strcmp(argument, AUTHORITY_ARGUMENT) == 0 || strcmp(argument, REDIRECTION_ARGUMENT) == 0;
  SetupToolRuns runs = installing ? setupRuns(surroundings, true) : removalRuns(surroundings, SETUP_RUNS);
  runs.tries = SETUP_RUNS;
  if ((flags & rizeze::NetworkChanged) != 0) runs.delay = SETUP_DELAY_AFTER_NETWORK_CHANGE;
  runs.stillWanted = stillWanted;
  const SetupOutcome outcome = qvp::runSetupTool(folder + SETUP_TOOL, argument, runs);
  setupRunEnded(argument, outcome, surroundings);
  return outcome;
}

// A removal that cannot run, as no program folder is known: left to do.
void removalCannotRun(const char* argument, const RizezeActivationEnvironment& surroundings) {
  setupRunEnded(argument, SetupOutcome::FAILED, surroundings);
}

// The proxy runs, redirected to: it serves from now on, and the outage is over
// once it served for the steady time.
void proxyRunsAgain() {
  ActivationState& activation = state();
  {
    std::lock_guard<std::mutex> guard(activation.mutex);
    activation.serving = true;
    activation.servedSince = std::chrono::steady_clock::now();
  }
  if (activation.outage.proxyRunsAgain()) QLOG_INFO("the network-DLP proxy holds its ports again");
}

void stopProxy() { OwnedProxy::instance().stop(WAIT_AFTER_SIGNAL); }

// Stops the proxy on purpose; a redirected one's service is judged first.
void stopProxyOnPurpose(const RizezeActivationEnvironment& surroundings) {
  proxyStoppedOnPurpose(surroundings);
  stopProxy();
}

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
  const std::function<bool()> stopping = surroundings.stopping;
  const ProxyPortsCheck check =
      waitUntilListening(pid, listenTimeAt(attempt, surroundings.listenTime), surroundings.proxyPorts,
                         [stopping] { return keepRunning() && !stopping(); }, surroundings.pause);
  switch (check.state) {
    case ProxyPortsCheck::LISTENING:
      QLOG_DEBUG("sslsplit is running");
      break;
    case ProxyPortsCheck::HELD_BY_OTHER:
      warnAboutForeignProxies(proxy, pid);
      portHeld(check, pid, surroundings);
      stopProxyOnPurpose(surroundings);
      return false;
    case ProxyPortsCheck::UNREADABLE:
      QLOG_ERROR("cannot tell who listens on the proxy's ports, errno: %d: nothing is redirected", errno);
      stopProxyOnPurpose(surroundings);
      startFailed(StartFailure::PORTS_UNREADABLE, surroundings);
      return false;
    case ProxyPortsCheck::NOT_YET:
      QLOG_DEBUG("sslsplit is NOT running");
      QLOG_ERROR("proxy was not started successfully, rolling back action");
      stopProxyOnPurpose(surroundings);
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
    stopProxyOnPurpose(surroundings);
    startFailed(redirection == SetupOutcome::NO_INTERFACE ? StartFailure::NO_INTERFACE : StartFailure::REDIRECTION,
                surroundings);
    return false;
  }
  proxyRunsAgain();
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
// a redirection left loaded goes first, then the programs, the authority unless
// it is in place, the proxy and its redirection. True when the proxy runs,
// redirected to.
bool tryToBringUp(int attempt, const RizezeActivationEnvironment& surroundings, pid_t& running) {
  const std::string folder = surroundings.programFolder();
  if (folder.empty()) {
    QLOG_ERROR("failed to get current program path");
    startFailed(StartFailure::NO_PROGRAM_FOLDER, surroundings);
    return false;
  }
  ActivationState& activation = state();
  if (activation.removal.redirectionLeft() && OwnedProxy::instance().runningPid() < 0) {
    // Web and mail connections would go to a closed port while the proxy
    // cannot start.
    SetupToolRuns once = removalRuns(surroundings, 1);
    once.abandon = [surroundings] { return triesGiveWay(surroundings) || !keepRunning(); };
    const SetupOutcome reset = qvp::runSetupTool(folder + SETUP_TOOL, RESET_REDIRECTION_ARGUMENT, once);
    // One cut short gave way to an action, which takes it up.
    if (reset != SetupOutcome::ABANDONED) setupRunEnded(RESET_REDIRECTION_ARGUMENT, reset, surroundings);
  }
  if (!requiredFilesInPlace(folder)) {
    startFailed(StartFailure::PROGRAMS_UNUSABLE, surroundings);
    return false;
  }
  if (!authorityReady() && !provideAuthority(folder, rizeze::NoFlags, surroundings)) return false;
  return startAndRedirect(folder, attempt, surroundings, running);
}

// One try of a removal left to do while network DLP is off, given way to any
// action that waits: the action removes what it must itself.
void tryTheRemoval(int attempt, const RizezeActivationEnvironment& surroundings) {
  ActivationState& activation = state();
  const std::string argument = activation.removal.argument();
  if (argument.empty()) return;
  QLOG_INFO("removing what network DLP left installed ('%s'), attempt %d", argument.c_str(), attempt + 1);
  const std::string folder = surroundings.programFolder();
  if (folder.empty()) {
    QLOG_ERROR("failed to get current program path");
    removalCannotRun(argument.c_str(), surroundings);
    return;
  }
  SetupToolRuns once = removalRuns(surroundings, 1);
  once.abandon = [surroundings] { return triesGiveWay(surroundings); };
  // Taken up again by whoever made the try give way.
  once.stillWanted = [] { return state().removal.pending() && !keepRunning(); };
  const SetupOutcome outcome = qvp::runSetupTool(folder + SETUP_TOOL, argument.c_str(), once);
  if (outcome != SetupOutcome::ABANDONED) setupRunEnded(argument.c_str(), outcome, surroundings);
}

// Whether the proxy `pid` still runs and holds its ports.
bool stillServes(pid_t pid, const RizezeActivationEnvironment& surroundings) {
  return OwnedProxy::instance().runningPid() == pid &&
         checkProxyPorts(pid, surroundings.proxyPorts).state == ProxyPortsCheck::LISTENING;
}

// What the thread that makes the tries is to do next.
enum class TryKind { NONE, BRING_UP, REMOVAL };

// Under the state's lock: a try to bring the proxy up while network DLP is on
// and one is wanted; a try of a removal left to do while it is off; nothing
// once network DLP ended with the daemon or the daemon stops.
TryKind tryWantedLocked(ActivationState& activation, const RizezeActivationEnvironment& surroundings) {
  if (activation.ending || surroundings.stopping()) return TryKind::NONE;
  if (activation.keepRunning) return activation.tryWanted ? TryKind::BRING_UP : TryKind::NONE;
  return activation.removal.pending() ? TryKind::REMOVAL : TryKind::NONE;
}

// Runs on a thread of its own while a try is wanted: waits 1, 2, 4 ... 60 s
// (counted from the first of the outage, or of the removal left to do) before
// each, and ends when none is wanted any more (the proxy runs, what was left is
// removed, network DLP went off with nothing left to remove, or ended). A wait
// for something that changed meanwhile starts over as it now stands.
void makeTries() {
  ActivationState& activation = state();
  for (;;) {
    const RizezeActivationEnvironment surroundings = environment();
    TryKind kind;
    int attempt;
    uint64_t generation;
    {
      std::unique_lock<std::mutex> lock(activation.mutex);
      kind = tryWantedLocked(activation, surroundings);
      if (kind == TryKind::NONE) {
        activation.keeperRunning = false;
        return;
      }
      attempt = kind == TryKind::BRING_UP ? activation.outage.tries() : activation.removal.tries();
      generation = activation.generation;
      if (activation.changed.wait_for(lock, surroundings.restartDelay(attempt),
                                      [&] { return activation.generation != generation; })) {
        continue;
      }
    }
    std::lock_guard<std::mutex> action(activation.actionMutex);
    {
      std::lock_guard<std::mutex> guard(activation.mutex);
      if (tryWantedLocked(activation, surroundings) != kind || activation.generation != generation) continue;
      if (kind == TryKind::BRING_UP) {
        activation.tryWanted = false;
        activation.outage.countTry();
      } else {
        activation.removal.countTry();
      }
    }
    if (kind == TryKind::REMOVAL) {
      tryTheRemoval(attempt, surroundings);
      continue;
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
    if (activation.keepRunning) activation.tryWanted = true;
  }
}

// Under the state's lock: starts the thread that makes the tries unless it
// runs or nothing may be tried any more.
void startTriesLocked(ActivationState& activation) {
  if (activation.keeperRunning || activation.ending) return;
  // One that ended touches nothing of the state any more.
  if (activation.keeper.joinable()) activation.keeper.join();
  activation.keeperRunning = true;
  activation.keeper = std::thread(makeTries);
}

// Asks for a try to bring the proxy up; nothing while network DLP is off.
void wantTry() {
  ActivationState& activation = state();
  std::lock_guard<std::mutex> guard(activation.mutex);
  if (!activation.keepRunning) return;
  activation.tryWanted = true;
  startTriesLocked(activation);
}

// A removal is left to do: it is tried again (while network DLP is on, by the
// tries that bring the proxy up).
void wantRemovalTry() {
  ActivationState& activation = state();
  std::lock_guard<std::mutex> guard(activation.mutex);
  if (activation.keepRunning) {
    activation.tryWanted = true;
  }
  startTriesLocked(activation);
}

// What happened to the redirection of a proxy that ended, for its log line.
const char* redirectionAfterTheEnd(SetupOutcome reset) {
  switch (reset) {
    case SetupOutcome::DONE:
      return ": the redirection is removed and traffic passes unscanned until it runs again";
    case SetupOutcome::NOT_RUN:
      return ": its redirection is left to the newer proxy or to the end of network DLP";
    default:
      return ", and its redirection could not be removed: web and mail connections fail until it is or the proxy "
             "runs again";
  }
}

// On the proxy's watching thread, as soon as it ended without being stopped.
// Its redirection goes first; what is logged then says what happened to it.
void proxyEnded(pid_t pid, int status, uint64_t start) {
  ActivationState& activation = state();
  const RizezeActivationEnvironment surroundings = environment();
  OutageEpisode::End end;
  {
    std::lock_guard<std::mutex> guard(activation.mutex);
    if (!activation.keepRunning || start != activation.redirectedStart) return;
    // One that served for the steady time ends the outage before it: this end
    // begins a new one, told anew and tried from the first wait.
    proxyServiceCheckedLocked(activation, surroundings.steadyRun);
    activation.redirectedStart = 0;
    end = activation.outage.proxyEnded();
  }
  // One end is a moment; a proxy that ends again soon after its restart keeps
  // traffic unscanned most of the time, which the administrator must know:
  // once in an outage.
  if (end.count == 2) {
    surroundings.reportIntegrityFailure(
        "Network DLP|The proxy ends again soon after each restart: network traffic is not scanned while it is down");
  }
  const std::string folder = surroundings.programFolder();
  SetupOutcome reset = SetupOutcome::FAILED;
  if (!folder.empty()) {
    const auto noNewerProxy = [start] { return keepRunning() && OwnedProxy::instance().starts() == start; };
    reset = runSetupTool(folder, RESET_REDIRECTION_ARGUMENT, rizeze::NoFlags, surroundings, noNewerProxy);
  } else {
    QLOG_ERROR("failed to get current program path");
    removalCannotRun(RESET_REDIRECTION_ARGUMENT, surroundings);
  }
  const char* what = redirectionAfterTheEnd(reset);
  const bool failed = reset != SetupOutcome::DONE && reset != SetupOutcome::NOT_RUN;
  if (end.count == 1 && failed) {
    QLOG_ERROR("the network-DLP proxy (pid %d) ended, status: %d%s", static_cast<int>(pid), status, what);
  } else if (end.count == 1) {
    QLOG_WARN("the network-DLP proxy (pid %d) ended, status: %d%s", static_cast<int>(pid), status, what);
  } else if (failed) {
    QLOG_ERROR("the network-DLP proxy (pid %d) ended again, status: %d, %d ends in this outage%s",
               static_cast<int>(pid), status, end.count, what);
  } else if (end.warn) {
    QLOG_WARN("the network-DLP proxy (pid %d) ended again, status: %d, %d ends in this outage%s",
              static_cast<int>(pid), status, end.count, what);
  } else {
    QLOG_DEBUG("the network-DLP proxy (pid %d) ended again, status: %d, %d ends in this outage%s",
               static_cast<int>(pid), status, end.count, what);
  }
  wantTry();
}

void watchTheProxy() {
  static std::once_flag once;
  std::call_once(once, [] { OwnedProxy::instance().setEndHandler(proxyEnded); });
}

// Network DLP is wanted from here on: the proxy is watched, and a start that
// fails is tried again until it runs or network DLP goes off. An installation
// left to remove is wanted again; a redirection left loaded still goes.
void wantNetworkDlp() {
  watchTheProxy();
  state().removal.keepInstallation();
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
    stopProxyOnPurpose(surroundings);
  }
  pid_t pid = -1;
  if (authority && startAndRedirect(folder, 0, surroundings, pid)) return true;
  // Not final, whatever failed: a port may be let go, a slow proxy given
  // longer, a tool that failed may do better.
  wantTry();
  return false;
}

// Holds the action lock for an action, reconciliation or stop, having had the
// tries give way while it waited for it.
class ActionTurn {
 public:
  ActionTurn() : activation_(state()) {
    ++activation_.actionsWaiting;
    lock_ = std::unique_lock<std::mutex>(activation_.actionMutex);
    --activation_.actionsWaiting;
  }

 private:
  ActivationState& activation_;
  std::unique_lock<std::mutex> lock_;
};

// The runs of a removal that a deactivation makes: its share of the budget
// that ends at `deadline`, the rest left for the proxy's stop.
SetupToolRuns deactivationRuns(const RizezeActivationEnvironment& surroundings,
                               std::chrono::steady_clock::time_point deadline) {
  SetupToolRuns runs = removalRuns(surroundings, SETUP_RUNS);
  runs.deadline = deadline - surroundings.deactivationBudget / 3;
  return runs;
}

bool installAction(rizeze::SetupAction action, rizeze::ActivationFlags flags,
                   std::chrono::steady_clock::time_point deadline) {
  QLOG_INFO("running VerURI rovud action: %d (%s) flags: %s%s%s", static_cast<int>(action), actionName(action),
            flagName(flags, rizeze::PolicyChanged, "polChanged"),
            flagName(flags, rizeze::NetworkChanged, "netwChanged"),
            flagName(flags, rizeze::UninstallCerts, "uninstallCerts"));
  const RizezeActivationEnvironment surroundings = environment();
  // No try waits or runs from here on; a try under way gives way.
  if (action == rizeze::Deactivate) setKeepRunning(false);
  const std::string folder = surroundings.programFolder();
  if (folder.empty()) {
    QLOG_ERROR("failed to get current program path");
    if (action == rizeze::Activate) {
      wantNetworkDlp();
      startFailed(StartFailure::NO_PROGRAM_FOLDER, surroundings);
      wantTry();
    } else {
      removalCannotRun(deactivationArgument(flags), surroundings);
    }
    return false;
  }
  ActionTurn turn;
  if (action == rizeze::Activate) return activate(folder, flags, surroundings);

  // The redirection goes before the proxy it feeds, within the deactivation's
  // budget; what did not go is told, kept and tried again.
  const char* argument = deactivationArgument(flags);
  const SetupOutcome removal =
      qvp::runSetupTool(folder + SETUP_TOOL, argument, deactivationRuns(surroundings, deadline));
  setupRunEnded(argument, removal, surroundings);
  stopProxyOnPurpose(surroundings);
  return removal == SetupOutcome::DONE;
}

// Network DLP ends with the daemon, within the budget that ends at `deadline`.
void shutdownWithin(std::chrono::steady_clock::time_point deadline) {
  ActivationState& activation = state();
  setKeepRunning(false);
  {
    std::lock_guard<std::mutex> guard(activation.mutex);
    activation.ending = true;
    wakeTriesLocked(activation);
  }
  // It gives way and ends: nothing may be tried any more.
  joinKeeper();
  const RizezeActivationEnvironment surroundings = environment();
  {
    ActionTurn turn;
    const pid_t pid = OwnedProxy::instance().runningPid();
    if (pid >= 0) {
      QLOG_WARN("the network-DLP proxy (pid %d) still runs as network DLP ends: its redirection is removed and it "
                "is stopped",
                static_cast<int>(pid));
      const std::string folder = surroundings.programFolder();
      if (folder.empty()) {
        removalCannotRun(RESET_REDIRECTION_ARGUMENT, surroundings);
      } else {
        const SetupOutcome reset = qvp::runSetupTool(folder + SETUP_TOOL, RESET_REDIRECTION_ARGUMENT,
                                                     deactivationRuns(surroundings, deadline));
        setupRunEnded(RESET_REDIRECTION_ARGUMENT, reset, surroundings);
      }
      stopProxy();
    }
    // Under the action lock, so that no start races the end of the watch.
    OwnedProxy::instance().endWatch();
  }
  // What is left stays on disk for the next start; in memory, a later
  // activation starts afresh.
  activation.removal.forget();
}

std::chrono::steady_clock::time_point deadlineFromNow() {
  return std::chrono::steady_clock::now() + environment().deactivationBudget;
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
  return installAction(action, flags, deadlineFromNow());
}

void rizeze_unload(rizeze::ActivationFlags flags) {
  const auto deadline = deadlineFromNow();
  installAction(rizeze::Deactivate, flags, deadline);
  shutdownWithin(deadline);
}

void rizeze_reconcile(bool networkDlpWanted) {
  ActivationState& activation = state();
  {
    std::lock_guard<std::mutex> guard(activation.mutex);
    activation.ending = false;
  }
  ActionTurn turn;
  const RizezeActivationEnvironment surroundings = environment();
  const std::string folder = surroundings.programFolder();
  const bool recorded = endEarlierProxies(folder.empty() ? std::string() : folder + PROXY_PROGRAM,
                                          surroundings.proxyPorts, surroundings.pause);
  // What an earlier daemon could not remove is removed now; an installation
  // that network DLP wants again stays.
  const bool left = !activation.removal.adoptRecord().empty();
  if (networkDlpWanted) activation.removal.keepInstallation();
  std::string argument = activation.removal.argument();
  if (argument.empty()) argument = RESET_REDIRECTION_ARGUMENT;
  // A daemon killed before its record was written, or whose record was lost,
  // leaves the redirection loaded too: it goes at every start, in one run.
  const std::string tool = folder + SETUP_TOOL;
  struct stat status;
  if (folder.empty() || lstat(tool.c_str(), &status) != 0) {
    if (recorded) QLOG_WARN("the network-DLP redirection of an earlier run cannot be removed: no setup tool");
    if (left) removalCannotRun(argument.c_str(), surroundings);
    return;
  }
  if (left) {
    QLOG_INFO("removing what network DLP of an earlier run left installed ('%s')", argument.c_str());
  } else if (recorded) {
    QLOG_INFO("removing the network-DLP redirection that an earlier run left");
  }
  const SetupOutcome outcome = qvp::runSetupTool(tool, argument.c_str(), removalRuns(surroundings, 1));
  setupRunEnded(argument.c_str(), outcome, surroundings);
}

void rizeze_shutdown() { shutdownWithin(deadlineFromNow()); }

}  // namespace qvp
