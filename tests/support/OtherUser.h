#pragma once
// What an ordinary local user can open or do: tests run as root, so a forked
// child becomes that user before it tries.

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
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

// A forked process of user and group 65534 (no supplementary groups) that runs
// `body` until the object ends it. Only root can make one.
class OtherUsersProcess {
 public:
  explicit OtherUsersProcess(const std::function<void()>& body) : pid_(fork()) {
    if (pid_ != 0) return;
    if (setgroups(0, nullptr) != 0 || setgid(OTHER_USER_ID) != 0 || setuid(OTHER_USER_ID) != 0) _exit(1);
    body();
    _exit(0);
  }
  ~OtherUsersProcess() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  OtherUsersProcess(const OtherUsersProcess&) = delete;
  OtherUsersProcess& operator=(const OtherUsersProcess&) = delete;

  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_;
};

// What a user who wants a socket's name does, never returning: binds a socket
// at `path` whenever the name is free and answers every connection with "the
// user's answer" while the name is its own.
inline void serveAtPathWheneverFree(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  for (;;) {
    const int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listening, 4) != 0) {
      close(listening);
      continue;
    }
    while (access(path.c_str(), F_OK) == 0) {
      const int connection = accept(listening, nullptr, nullptr);
      if (connection < 0) continue;
      const char answer[] = "the user's answer";
      [[maybe_unused]] const ssize_t sent = write(connection, answer, sizeof(answer) - 1);
      close(connection);
    }
    close(listening);
  }
}

}  // namespace qvp_test
