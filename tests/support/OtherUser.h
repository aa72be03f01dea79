#pragma once
// What an ordinary local user can open: tests run as root, so a forked child
// becomes that user before it tries.

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

namespace qvp_test {

// The user id (and group id) of "nobody".
constexpr uid_t OTHER_USER_ID = 65534;

// Opens each of `paths` for reading (a folder as a folder) as user and group
// 65534 without supplementary groups, in a forked child; for each path 0 when the
// open succeeded, else its errno. Nothing when the tests do not run as root (no
// other user can be taken) or the child could not be run.
inline std::optional<std::vector<int>> openAsOtherUser(const std::vector<std::string>& paths) {
  if (geteuid() != 0) return std::nullopt;
  int results[2];
  if (pipe(results) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child < 0) {
    close(results[0]);
    close(results[1]);
    return std::nullopt;
  }
  if (child == 0) {
    close(results[0]);
    // Root's own groups would still open what its group may read.
    if (setgroups(0, nullptr) != 0 || setgid(OTHER_USER_ID) != 0 || setuid(OTHER_USER_ID) != 0) _exit(1);
    for (const std::string& path : paths) {
      const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      const int result = descriptor >= 0 ? 0 : errno;
      if (descriptor >= 0) close(descriptor);
      if (write(results[1], &result, sizeof(result)) != static_cast<ssize_t>(sizeof(result))) _exit(1);
    }
    _exit(0);
  }
  close(results[1]);
  std::vector<int> opened;
  int result = 0;
  while (read(results[0], &result, sizeof(result)) == static_cast<ssize_t>(sizeof(result))) opened.push_back(result);
  close(results[0]);
  int status = 0;
  const bool ended = waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!ended || opened.size() != paths.size()) return std::nullopt;
  return opened;
}

}  // namespace qvp_test
