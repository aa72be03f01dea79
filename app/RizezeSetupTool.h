#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace qvp {

// Runs of the network-DLP setup tool `trelvik` as children of the daemon, one at
// a time: an action, the handling of the proxy's end and the start's reset of
// what an earlier run left may each want one.

// ABANDONED: a run was ended because it was no longer wanted (see `abandon`).
// NOT_RUN: no run was made, as none was wanted any more (see `stillWanted`).
enum class SetupOutcome { DONE, FAILED, NO_INTERFACE, ABANDONED, NOT_RUN };

// Whether root may run the program at `path`: a regular file (not a link) of the
// daemon's own user (root) that no one else may change, so that nobody can put
// code there that root would run.
bool isSafeToRun(const std::string& path);

// How long one run of the setup tool may take by default: it runs `security`,
// `pfctl` and `defaults`, any of which may hang, and a run that never ends would
// hold every later network-DLP action and the daemon's stop with it.
const std::chrono::milliseconds SETUP_RUN_LIMIT(120000);

struct SetupToolRuns {
  int tries = 3;  // runs at most, until one succeeds
  // Waited before each run (interfaces that just changed may still be settling).
  std::chrono::milliseconds delay{0};
  std::function<void(std::chrono::milliseconds)> pause;
  // Asked before each run under the lock that keeps runs apart: a run no longer
  // wanted is not made (NOT_RUN when none was).
  std::function<bool()> stillWanted;
  // A run still going after this is ended (with what it started) and has failed.
  std::chrono::milliseconds limit = SETUP_RUN_LIMIT;
  // No run starts after this, and one still going then is ended and has
  // failed: the runs' share of a time budget that holds them all.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  // Asked while a run goes on: when true, the run is ended and the runs have
  // failed (the daemon stops, and what the run was for is no longer wanted).
  std::function<bool()> abandon;
};

// Runs `tool` with `argument` until a run succeeds or `runs.tries` were made;
// the tool's exit status 3 (no network interface is up) ends the runs at once,
// since another cannot do better until a link comes up. A tool that is not safe
// to run is never run (ERROR). A run past `runs.limit` is ended and logged as an
// ERROR naming its argument.
SetupOutcome runSetupTool(const std::string& tool, const char* argument, const SetupToolRuns& runs);

}  // namespace qvp
