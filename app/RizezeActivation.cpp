#include "app/RizezeActivation.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "app/RizezeDefaultSettings.h"
#include "app/RizezeProxyProcesses.h"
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

const char INSTALL_ARGUMENT[] = "--install";
const char UNINSTALL_ARGUMENT[] = "--uninstall";
const char RESET_REDIRECTION_ARGUMENT[] = "--reset-pf";

// The certificate authority that the setup tool makes, which the proxy signs with.
const char PROXY_KEY[] = "/etc/qvp/rizeze/key.pem";
const char PROXY_CERTIFICATE[] = "/etc/qvp/rizeze/cert.pem";

const int SETUP_RUNS = 3;
// The wait status of a child whose program could not be executed (exit 255).
const int EXEC_FAILED_STATUS = 0xff00;
const int PROXY_CHECKS = 3;

const std::chrono::milliseconds SETUP_DELAY_AFTER_NETWORK_CHANGE(3000);
const std::chrono::milliseconds WAIT_AFTER_SIGNAL(400);
const std::chrono::milliseconds WAIT_BETWEEN_PROXY_CHECKS(300);

std::mutex g_environmentMutex;
RizezeActivationEnvironment g_environment;

RizezeActivationEnvironment environment() {
  RizezeActivationEnvironment current;
  {
    std::lock_guard<std::mutex> guard(g_environmentMutex);
    current = g_environment;
  }
  if (!current.programFolder) current.programFolder = getProgramPath;
  if (!current.pause) current.pause = [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); };
  return current;
}

const char* actionName(rizeze::SetupAction action) {
  return action == rizeze::Activate ? "Activate" : "Deactivate";
}

// An activation installs everything; a deactivation resets the redirection
// alone unless told to remove the certificate authority as well.
const char* setupArgument(rizeze::SetupAction action, rizeze::ActivationFlags flags) {
  if (action == rizeze::Activate) return INSTALL_ARGUMENT;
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

// One run of the setup tool as a child of the daemon; true when it exited with 0.
bool runSetupToolOnce(const std::string& tool, const char* argument) {
  const char* const argv[] = {tool.c_str(), argument, nullptr};
  // The tool appends its lines to the daemon's log itself; its output goes
  // wherever the daemon's goes.
  const pid_t child = process::startChildProcess(argv, nullptr);
  if (child < 0) {
    QLOG_ERROR("Unexpected, failed create child process: '%s'", tool.c_str());
    return false;
  }
  QLOG_DEBUG("Waiting child process: %d", child);
  int status = 0;
  pid_t waited;
  do {
    waited = waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited < 0) {
    QLOG_ERROR("failed to wait for child process %d, errno: %d", child, errno);
    return false;
  }
  QLOG_DEBUG("child process %d status is: %d (x%08x)", child, status, static_cast<unsigned>(status));
  if (status == 0) return true;
  if (status == EXEC_FAILED_STATUS) {
    QLOG_ERROR("failed to `execv` child process");
  } else {
    QLOG_ERROR("setup process failure!");
  }
  return false;
}

bool runSetupTool(const std::string& tool, const char* argument, rizeze::ActivationFlags flags,
                  const RizezeActivationEnvironment& surroundings) {
  // An activation checked it already; a deactivation must not run it as root
  // either when someone else could have changed it.
  if (!isSafeToRun(tool)) {
    QLOG_ERROR("setup tool: '%s' missing, not owned by root or writable by others, not run", tool.c_str());
    return false;
  }
  bool succeeded = false;
  for (int run = 0; run < SETUP_RUNS && !succeeded; ++run) {
    // Interfaces that just changed may still be settling their addresses.
    if ((flags & rizeze::NetworkChanged) != 0) surroundings.pause(SETUP_DELAY_AFTER_NETWORK_CHANGE);
    succeeded = runSetupToolOnce(tool, argument);
  }
  return succeeded;
}

bool startProxy(const std::string& proxy) {
  const std::string key = platformPath(PROXY_KEY);
  const std::string certificate = platformPath(PROXY_CERTIFICATE);
  const std::string settings = cf::rizezeSettingsPath();
  // One listener for each port that the packet-filter rules redirect to: plain
  // web, web over TLS, mail submission over TLS and other mail.
  // clang-format off
  const char* const argv[] = {proxy.c_str(), "-i", "-k", key.c_str(), "-c", certificate.c_str(),
                              "-N", settings.c_str(), "-P", "-d",
                              "http", "127.0.0.1", "27080", "pf",
                              "https", "127.0.0.1", "27443", "pf",
                              "ssl", "127.0.0.1", "27445", "pf",
                              "tcp", "127.0.0.1", "27444", "pf",
                              nullptr};
  // clang-format on
  QLOG_INFO("starting process: '%s'", proxy.c_str());
  if (process::startDetached(argv)) return true;
  QLOG_ERROR("failed to start process: '%s'", proxy.c_str());
  return false;
}

bool proxyCameUp(const std::string& proxy, const RizezeActivationEnvironment& surroundings) {
  for (int check = 0; check < PROXY_CHECKS; ++check) {
    if (!findProxyProcesses(proxy).found.empty()) {
      QLOG_DEBUG("sslsplit is running");
      return true;
    }
    QLOG_DEBUG("sslsplit is NOT running");
    surroundings.pause(WAIT_BETWEEN_PROXY_CHECKS);
  }
  return false;
}

}  // namespace

void setRizezeActivationEnvironmentForTesting(const RizezeActivationEnvironment& replacement) {
  std::lock_guard<std::mutex> guard(g_environmentMutex);
  g_environment = replacement;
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
  const bool activating = action == rizeze::Activate;
  const bool setUp = runSetupTool(folder + SETUP_TOOL, setupArgument(action, flags), flags, surroundings);

  if (activating && setUp) {
    const std::string settings = cf::rizezeSettingsPath();
    if (access(settings.c_str(), R_OK) != 0) {
      QLOG_INFO("creating default settings file: '%s'", settings.c_str());
      createDefaultRizezeSettings(settings, folder);
    }
  }

  const std::string proxy = folder + PROXY_PROGRAM;
  if (!activating || (flags & (rizeze::NetworkChanged | rizeze::PolicyChanged)) != 0) {
    stopProxyProcesses(proxy, WAIT_AFTER_SIGNAL, surroundings.pause);
  }
  if (!activating || !setUp) return setUp;

  const bool started = startProxy(proxy);
  if (proxyCameUp(proxy, surroundings)) return started;
  QLOG_ERROR("proxy was not started successfully, rolling back action");
  rizeze_install_action(rizeze::Deactivate, rizeze::NoFlags);
  return false;
}

}  // namespace qvp
