#pragma once
// Work a test runs in a forked child of its own process: work that is to end
// where a crash or a kill would end it (a hook raises SIGKILL), or that must
// run under a limit the test process itself is not to take.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include "src/util/Logger.h"

namespace qvp_test {

// Runs `body` in a forked child, which ends with the code `body` returns unless
// `body` ends it first. The child writes a log of its own: the logger it was
// forked with is closed first, and its next line opens the log afresh. The
// child's wait status; none when no child could be made or waited for.
inline std::optional<int> runInForkedChild(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    qvp::detail::destroyLogger();
    _exit(body());
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return std::nullopt;
  return status;
}

// Whether the wait status `status` tells of a child that SIGKILL ended.
inline bool killedBySigkill(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }

// For a child: no file the process writes grows past `bytes`, and a write past
// them fails with EFBIG instead of ending the process. False when the limit
// could not be set.
inline bool limitFileSize(rlim_t bytes) {
  signal(SIGXFSZ, SIG_IGN);
  const rlimit limit = {bytes, bytes};
  return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

}  // namespace qvp_test
