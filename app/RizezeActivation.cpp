#include "app/RizezeActivation.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
// The wait status of a child whose program could not be executed (exit 255).
const int EXEC_FAILED_STATUS = 0xff00;
// The setup tool's exit status when no network interface is up: another run
// cannot do better until a link comes up, which activates again.
const int NO_INTERFACE_EXIT = 3;

const std::chrono::milliseconds SETUP_DELAY_AFTER_NETWORK_CHANGE(3000);
const std::chrono::milliseconds WAIT_AFTER_SIGNAL(400);
const std::chrono::milliseconds WAIT_BETWEEN_CHECKS(100);
// 5 s for a new proxy to listen, and for an earlier run's proxy to end.
const int PROXY_CHECKS = 50;
const std::chrono::milliseconds FIRST_RESTART_DELAY(1000);
const std::chrono::milliseconds LAST_RESTART_DELAY(60000);

std::mutex g_environmentMutex;
RizezeActivationEnvironment g_environment;

// One action, reconciliation or restart at a time.
std::mutex g_actionMutex;
// One run of the setup tool at a time: the proxy's end resets the redirection
// while an action may be running.
std::mutex g_toolMutex;

// Whether network DLP is on: its proxy is kept running and redirected to. Every
// change wakes a restart that waits.
std::mutex g_stateMutex;
std::condition_variable g_stateChanged;
bool g_keepRunning = false;
uint64_t g_stateChanges = 0;
// Handlings of a proxy's end and restarts under way.
int g_recoveries = 0;
// The start number of the proxy that the redirection was loaded for (or is
// being loaded for): the one whose end must be recovered from. A proxy that
// ends during its start is left to whoever started it.
uint64_t g_redirectedStart = 0;

RizezeActivationEnvironment environment() {
  RizezeActivationEnvironment current;
  {
    std::lock_guard<std::mutex> guard(g_environmentMutex);
    current = g_environment;
  }
  if (!current.programFolder) current.programFolder = getProgramPath;
  if (!current.pause) current.pause = [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); };
  if (!current.restartDelay) {
    current.restartDelay = [](int restart) {
      return restart >= 6 ? LAST_RESTART_DELAY : std::min(LAST_RESTART_DELAY, FIRST_RESTART_DELAY * (1 << restart));
    };
  }
  if (current.proxyPorts.size() != DEFAULT_PROXY_PORTS.size()) current.proxyPorts = DEFAULT_PROXY_PORTS;
  return current;
}

void setKeepRunning(bool keep) {
  {
    std::lock_guard<std::mutex> guard(g_stateMutex);
    g_keepRunning = keep;
    ++g_stateChanges;
  }
  g_stateChanged.notify_all();
}

bool keepRunning() {
  std::lock_guard<std::mutex> guard(g_stateMutex);
  return g_keepRunning;
}

void setRedirectedStart(uint64_t start) {
  std::lock_guard<std::mutex> guard(g_stateMutex);
  g_redirectedStart = start;
}

// Counts a recovery from the end of the proxy of start number `start`; false,
// and nothing counted, when network DLP is off or the redirection was never
// loaded for that proxy.
bool beginRecovery(uint64_t start) {
  std::lock_guard<std::mutex> guard(g_stateMutex);
  if (!g_keepRunning || start != g_redirectedStart) return false;
  ++g_recoveries;
  return true;
}

void endRecovery() {
  {
    std::lock_guard<std::mutex> guard(g_stateMutex);
    --g_recoveries;
  }
  g_stateChanged.notify_all();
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

// The daemon runs these programs as root: each must be a file of the daemon's own
// user (root) that no one else may change, so that nobody can put code there that
// root would run.
bool isSafeToRun(const std::string& path) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  return status.st_uid == geteuid() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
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

enum class SetupOutcome { DONE, FAILED, NO_INTERFACE };

// One run of the setup tool as a child of the daemon.
SetupOutcome runSetupToolOnce(const std::string& tool, const char* argument) {
  const char* const argv[] = {tool.c_str(), argument, nullptr};
  // The tool appends its lines to the daemon's log itself; its output goes
  // wherever the daemon's goes.
  const pid_t child = process::startChildProcess(argv, nullptr);
  if (child < 0) {
    QLOG_ERROR("Unexpected, failed create child process: '%s'", tool.c_str());
    return SetupOutcome::FAILED;
  }
  QLOG_DEBUG("Waiting child process: %d", child);
  int status = 0;
  pid_t waited;
  do {
    waited = waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited < 0) {
    QLOG_ERROR("failed to wait for child process %d, errno: %d", child, errno);
    return SetupOutcome::FAILED;
  }
  QLOG_DEBUG("child process %d status is: %d (x%08x)", child, status, static_cast<unsigned>(status));
  if (status == 0) return SetupOutcome::DONE;
  if (status == EXEC_FAILED_STATUS) {
    QLOG_ERROR("failed to `execv` child process");
  } else {
    QLOG_ERROR("setup process failure!");
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == NO_INTERFACE_EXIT) return SetupOutcome::NO_INTERFACE;
  return SetupOutcome::FAILED;
}

// Up to three runs of the setup tool, each while `stillWanted` (when given)
// holds, asked under the lock that keeps runs apart.
SetupOutcome runSetupTool(const std::string& tool, const char* argument, rizeze::ActivationFlags flags,
                          const RizezeActivationEnvironment& surroundings,
                          const std::function<bool()>& stillWanted = nullptr) {
  // Root must not run a tool that someone else could have changed.
  if (!isSafeToRun(tool)) {
    QLOG_ERROR("setup tool: '%s' missing, not owned by root or writable by others, not run", tool.c_str());
    return SetupOutcome::FAILED;
  }
  SetupOutcome outcome = SetupOutcome::FAILED;
  for (int run = 0; run < SETUP_RUNS; ++run) {
    // Interfaces that just changed may still be settling their addresses.
    if ((flags & rizeze::NetworkChanged) != 0) surroundings.pause(SETUP_DELAY_AFTER_NETWORK_CHANGE);
    {
      std::lock_guard<std::mutex> guard(g_toolMutex);
      if (stillWanted && !stillWanted()) return SetupOutcome::FAILED;
      outcome = runSetupToolOnce(tool, argument);
    }
    if (outcome == SetupOutcome::DONE) break;
    if (outcome == SetupOutcome::NO_INTERFACE) {
      QLOG_INFO("no network interface is up: '%s' is tried again when a link comes up", argument);
      break;
    }
  }
  return outcome;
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
  if (pid < 0) QLOG_ERROR("failed to start process: '%s'", proxy.c_str());
  return pid;
}

// Checks until the proxy `pid` listens on every port, a port turns out to be
// someone else's, the proxy ends or 5 s passed. A proxy that cannot bind a port
// ends at once; the port's holder is named all the same.
ProxyPortsCheck waitUntilListening(pid_t pid, const RizezeActivationEnvironment& surroundings) {
  ProxyPortsCheck check;
  for (int attempt = 0; attempt < PROXY_CHECKS; ++attempt) {
    check = checkProxyPorts(pid, surroundings.proxyPorts);
    if (check.state == ProxyPortsCheck::LISTENING && OwnedProxy::instance().runningPid() != pid) break;
    if (check.state != ProxyPortsCheck::NOT_YET) return check;
    if (OwnedProxy::instance().runningPid() != pid) break;
    surroundings.pause(WAIT_BETWEEN_CHECKS);
  }
  check.state = ProxyPortsCheck::NOT_YET;
  return check;
}

void logForeignHolder(const ProxyPortsCheck& check, pid_t proxy) {
  QLOG_ERROR("port %u is held by pid %d of uid %u, not by the proxy (pid %d): nothing is redirected",
             static_cast<unsigned>(check.port), static_cast<int>(check.holderPid),
             static_cast<unsigned>(check.holderUid), static_cast<int>(proxy));
}

void stopProxy(const RizezeActivationEnvironment& surroundings) {
  OwnedProxy::instance().stop(WAIT_AFTER_SIGNAL, surroundings.pause);
}

// Starts the proxy unless it runs, and loads the redirection once it, and
// nobody else, listens on its ports. On failure nothing is redirected and no
// proxy is left running.
bool startAndRedirect(const std::string& folder, const RizezeActivationEnvironment& surroundings) {
  const std::string proxy = folder + PROXY_PROGRAM;
  pid_t pid = OwnedProxy::instance().runningPid();
  if (pid < 0) {
    // A port someone else holds already is never taken over.
    const ProxyPortsCheck before = checkProxyPorts(-1, surroundings.proxyPorts);
    if (before.state == ProxyPortsCheck::HELD_BY_OTHER) {
      warnAboutForeignProxies(proxy, -1);
      logForeignHolder(before, -1);
      return false;
    }
    pid = startProxy(proxy, surroundings.proxyPorts);
  }
  if (pid < 0) return false;
  warnAboutForeignProxies(proxy, pid);
  const ProxyPortsCheck check = waitUntilListening(pid, surroundings);
  switch (check.state) {
    case ProxyPortsCheck::LISTENING:
      QLOG_DEBUG("sslsplit is running");
      break;
    case ProxyPortsCheck::HELD_BY_OTHER:
      logForeignHolder(check, pid);
      stopProxy(surroundings);
      return false;
    case ProxyPortsCheck::UNREADABLE:
      QLOG_ERROR("cannot tell who listens on the proxy's ports, errno: %d: nothing is redirected", errno);
      stopProxy(surroundings);
      return false;
    case ProxyPortsCheck::NOT_YET:
      QLOG_DEBUG("sslsplit is NOT running");
      QLOG_ERROR("proxy was not started successfully, rolling back action");
      stopProxy(surroundings);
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
  if (runSetupTool(folder + SETUP_TOOL, REDIRECTION_ARGUMENT, rizeze::NoFlags, surroundings, stillCurrent) !=
      SetupOutcome::DONE) {
    QLOG_ERROR("the redirection to the proxy could not be loaded: traffic passes unscanned");
    setRedirectedStart(0);
    stopProxy(surroundings);
    return false;
  }
  return true;
}

// Runs on a thread of its own: waits 1, 2, 4 ... 60 s between attempts, and
// gives up when network DLP goes off or an action started a proxy meanwhile.
void restartProxy(uint64_t endedStart) {
  struct Counted {
    ~Counted() { endRecovery(); }
  } counted;
  for (int restart = 0;; ++restart) {
    const RizezeActivationEnvironment surroundings = environment();
    {
      std::unique_lock<std::mutex> lock(g_stateMutex);
      const uint64_t changes = g_stateChanges;
      g_stateChanged.wait_for(lock, surroundings.restartDelay(restart),
                              [&] { return g_stateChanges != changes || !g_keepRunning; });
      if (!g_keepRunning) return;
    }
    std::lock_guard<std::mutex> action(g_actionMutex);
    if (!keepRunning() || OwnedProxy::instance().starts() != endedStart) return;
    const std::string folder = surroundings.programFolder();
    if (folder.empty()) continue;
    QLOG_INFO("restarting the network-DLP proxy, attempt %d", restart + 1);
    if (startAndRedirect(folder, surroundings)) {
      QLOG_INFO("the network-DLP proxy runs again (pid %d): traffic is scanned again",
                static_cast<int>(OwnedProxy::instance().runningPid()));
      return;
    }
    endedStart = OwnedProxy::instance().starts();
  }
}

// On the proxy's watching thread, as soon as it ended without being stopped.
void proxyEnded(pid_t pid, int status, uint64_t start) {
  if (!beginRecovery(start)) return;
  QLOG_WARN("the network-DLP proxy (pid %d) ended, status: %d: the redirection is removed and traffic passes "
            "unscanned until it runs again",
            static_cast<int>(pid), status);
  const RizezeActivationEnvironment surroundings = environment();
  const std::string folder = surroundings.programFolder();
  if (!folder.empty()) {
    const auto noNewerProxy = [start] { return keepRunning() && OwnedProxy::instance().starts() == start; };
    runSetupTool(folder + SETUP_TOOL, RESET_REDIRECTION_ARGUMENT, rizeze::NoFlags, surroundings, noNewerProxy);
  }
  // The restart's count passes to its thread.
  std::thread(restartProxy, start).detach();
}

void watchTheProxy() {
  static std::once_flag once;
  std::call_once(once, [] { OwnedProxy::instance().setEndHandler(proxyEnded); });
}

bool activate(const std::string& folder, rizeze::ActivationFlags flags,
              const RizezeActivationEnvironment& surroundings) {
  const std::string tool = folder + SETUP_TOOL;
  const SetupOutcome authority = runSetupTool(tool, AUTHORITY_ARGUMENT, flags, surroundings);
  if (authority == SetupOutcome::DONE) {
    const std::string settings = cf::rizezeSettingsPath();
    if (access(settings.c_str(), R_OK) != 0) {
      QLOG_INFO("creating default settings file: '%s'", settings.c_str());
      createDefaultRizezeSettings(settings, folder);
    }
  }
  const bool restart = (flags & (rizeze::NetworkChanged | rizeze::PolicyChanged)) != 0;
  if (restart && OwnedProxy::instance().runningPid() >= 0) {
    // The redirection goes before the proxy it feeds.
    setKeepRunning(false);
    runSetupTool(tool, RESET_REDIRECTION_ARGUMENT, rizeze::NoFlags, surroundings);
    stopProxy(surroundings);
  }
  if (authority != SetupOutcome::DONE) return false;
  watchTheProxy();
  if (!startAndRedirect(folder, surroundings)) {
    setKeepRunning(false);
    return false;
  }
  setKeepRunning(true);
  return true;
}

}  // namespace

void setRizezeActivationEnvironmentForTesting(const RizezeActivationEnvironment& replacement) {
  std::lock_guard<std::mutex> guard(g_environmentMutex);
  g_environment = replacement;
}

void endProxyWatchForTesting() {
  setKeepRunning(false);
  OwnedProxy::instance().forgetForTesting();
  std::unique_lock<std::mutex> lock(g_stateMutex);
  g_stateChanged.wait(lock, [] { return g_recoveries == 0; });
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
  std::lock_guard<std::mutex> serialised(g_actionMutex);
  if (action == rizeze::Activate) return activate(folder, flags, surroundings);

  setKeepRunning(false);
  // The redirection goes before the proxy it feeds.
  const bool reset =
      runSetupTool(folder + SETUP_TOOL, deactivationArgument(flags), flags, surroundings) == SetupOutcome::DONE;
  stopProxy(surroundings);
  return reset;
}

void rizeze_reconcile() {
  ProxyRecord record;
  if (!readProxyRecord(record)) return;
  std::lock_guard<std::mutex> serialised(g_actionMutex);
  const RizezeActivationEnvironment surroundings = environment();
  if (recordedProxyRuns(record)) {
    QLOG_WARN("the network-DLP proxy of an earlier run (pid %d) still runs: ending it", static_cast<int>(record.pid));
    kill(record.pid, SIGTERM);
    for (int check = 0; check < PROXY_CHECKS && recordedProxyRuns(record); ++check) {
      surroundings.pause(WAIT_BETWEEN_CHECKS);
    }
    if (recordedProxyRuns(record)) {
      QLOG_WARN("the network-DLP proxy of an earlier run (pid %d) did not end within 5 s: killing it",
                static_cast<int>(record.pid));
      kill(record.pid, SIGKILL);
    }
  }
  QLOG_INFO("removing the network-DLP redirection that an earlier run left");
  const std::string folder = surroundings.programFolder();
  if (!folder.empty()) runSetupTool(folder + SETUP_TOOL, RESET_REDIRECTION_ARGUMENT, rizeze::NoFlags, surroundings);
  removeProxyRecord();
}

}  // namespace qvp
