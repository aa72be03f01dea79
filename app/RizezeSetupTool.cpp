#include "app/RizezeSetupTool.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "src/util/Logger.h"
#include "src/util/Process.h"

namespace qvp {

namespace {

// The wait status of a child whose program could not be executed (exit 255).
const int EXEC_FAILED_STATUS = 0xff00;
// The setup tool's exit status when no network interface is up.
const int NO_INTERFACE_EXIT = 3;

std::mutex& toolMutex() {
  // Never destroyed: a run may still be under way while the process exits.
  static std::mutex* const mutex = new std::mutex;
  return *mutex;
}

SetupOutcome runOnce(const std::string& tool, const char* argument) {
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

}  // namespace

bool isSafeToRun(const std::string& path) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  return status.st_uid == geteuid() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

SetupOutcome runSetupTool(const std::string& tool, const char* argument, const SetupToolRuns& runs) {
  // Root must not run a tool that someone else could have changed.
  if (!isSafeToRun(tool)) {
    QLOG_ERROR("setup tool: '%s' missing, not owned by root or writable by others, not run", tool.c_str());
    return SetupOutcome::FAILED;
  }
  SetupOutcome outcome = SetupOutcome::FAILED;
  for (int run = 0; run < runs.tries; ++run) {
    if (runs.delay.count() > 0 && runs.pause) runs.pause(runs.delay);
    {
      std::lock_guard<std::mutex> guard(toolMutex());
      if (runs.stillWanted && !runs.stillWanted()) return SetupOutcome::FAILED;
      outcome = runOnce(tool, argument);
    }
    if (outcome == SetupOutcome::DONE) break;
    if (outcome == SetupOutcome::NO_INTERFACE) {
      QLOG_INFO("no network interface is up: '%s' is tried again when a link comes up", argument);
      break;
    }
  }
  return outcome;
}

}  // namespace qvp
