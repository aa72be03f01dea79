#include "app/RizezeSetupTool.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <thread>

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

// The longest pause between two looks at a running tool: short next to a run,
// which takes at least a few of them.
const std::chrono::milliseconds LONGEST_LOOK_INTERVAL(20);

// Ends the tool `child` with every program it started (its process group) and
// reaps it.
void endRun(pid_t child) {
  kill(-child, SIGKILL);
  kill(child, SIGKILL);
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
}

enum class RunEnd { EXITED, WAIT_FAILED, OVER_LIMIT, ABANDONED };

// Waits for `child` to end, looking at it often at first and then every 20 ms,
// until it ended, `deadline` passed or `runs.abandon` says so.
RunEnd waitForRun(pid_t child, const SetupToolRuns& runs, std::chrono::steady_clock::time_point deadline,
                  int& status) {
  std::chrono::milliseconds interval(1);
  for (;;) {
    const pid_t waited = waitpid(child, &status, WNOHANG);
    if (waited == child) return RunEnd::EXITED;
    if (waited < 0 && errno != EINTR) return RunEnd::WAIT_FAILED;
    if (runs.abandon && runs.abandon()) return RunEnd::ABANDONED;
    if (std::chrono::steady_clock::now() >= deadline) return RunEnd::OVER_LIMIT;
    std::this_thread::sleep_for(interval);
    interval = std::min(interval * 2, LONGEST_LOOK_INTERVAL);
  }
}

SetupOutcome runOnce(const std::string& tool, const char* argument, const SetupToolRuns& runs) {
  // The run's own limit, or what is left of the runs' budget when that is less.
  const auto begun = std::chrono::steady_clock::now();
  const auto deadline = runs.deadline - begun > runs.limit ? begun + runs.limit : runs.deadline;
  const char* const argv[] = {tool.c_str(), argument, nullptr};
  // The tool appends its lines to the daemon's log itself; its output goes
  // wherever the daemon's goes. Its group holds what it runs, which ends with it.
  const pid_t child = process::startChildProcess(argv, nullptr, true);
  if (child < 0) {
    QLOG_ERROR("Unexpected, failed create child process: '%s'", tool.c_str());
    return SetupOutcome::FAILED;
  }
  QLOG_DEBUG("Waiting child process: %d", child);
  int status = 0;
  switch (waitForRun(child, runs, deadline, status)) {
    case RunEnd::EXITED:
      break;
    case RunEnd::WAIT_FAILED:
      QLOG_ERROR("failed to wait for child process %d, errno: %d", child, errno);
      endRun(child);
      return SetupOutcome::FAILED;
    case RunEnd::OVER_LIMIT:
      endRun(child);
      QLOG_ERROR("the setup tool's run '%s' (pid %d) did not end within %.1f s: it was ended and has failed",
                 argument, child,
                 static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - begun).count()) /
                     1000.0);
      return SetupOutcome::FAILED;
    case RunEnd::ABANDONED:
      endRun(child);
      QLOG_WARN("the setup tool's run '%s' (pid %d) was ended: it is no longer wanted", argument, child);
      return SetupOutcome::ABANDONED;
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
      if (runs.stillWanted && !runs.stillWanted()) return run == 0 ? SetupOutcome::NOT_RUN : SetupOutcome::FAILED;
      if (std::chrono::steady_clock::now() >= runs.deadline) {
        QLOG_ERROR("no time is left for a run '%s' of the setup tool: it has failed", argument);
        break;
      }
      outcome = runOnce(tool, argument, runs);
    }
    if (outcome == SetupOutcome::DONE) break;
    if (outcome == SetupOutcome::ABANDONED) break;
    if (outcome == SetupOutcome::NO_INTERFACE) {
      QLOG_INFO("no network interface is up: '%s' is tried again when a link comes up", argument);
      break;
    }
  }
  return outcome;
}

}  // namespace qvp
