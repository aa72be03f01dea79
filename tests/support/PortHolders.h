#pragma once
// Processes that hold a TCP port that someone else wants: a listener of root's
// or of an ordinary local user, a socket bound without listening, and a user
// who takes a port the moment it is free. Each is a forked child that the test
// ends; every one but BindLoop is holding its port when it is returned.

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

#include "support/OtherUser.h"

namespace qvp_test {

// Ends `pid` and reaps it when it is a child of the test.
inline void endProcess(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Ends the process it names when the test leaves its scope, however it leaves.
struct EndedAtExit {
  pid_t pid = 0;
  ~EndedAtExit() { endProcess(pid); }
};

// Listens on 127.0.0.1 at `port` with a socket this process keeps open.
inline bool listenOnLoopback(uint16_t port) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && listen(listener, 1) == 0;
}

namespace detail {

// Forks a child that becomes `owner` (unless root), runs `hold` and, when it
// worked, says so and waits for its end; the child's pid once it holds, -1
// when it could not.
template <typename Hold>
pid_t forkHolder(uid_t owner, Hold hold) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    if (owner != 0 && (setgroups(0, nullptr) != 0 || setgid(owner) != 0 || setuid(owner) != 0)) _exit(126);
    if (!hold()) _exit(1);
    const char held = 'h';
    if (write(ready[1], &held, 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  char held = 0;
  const bool holds = child > 0 && read(ready[0], &held, 1) == 1;
  close(ready[0]);
  if (!holds && child > 0) endProcess(child);
  return holds ? child : -1;
}

}  // namespace detail

// A process of `owner` that listens on 127.0.0.1 at `port`.
inline pid_t startListener(uint16_t port, uid_t owner) {
  return detail::forkHolder(owner, [port] { return listenOnLoopback(port); });
}

// A process of `owner` that binds `port` on `address` (of `family`) and never
// listens: the port cannot be taken, yet no table of listeners shows it.
inline pid_t bindWithoutListening(int family, const char* address, uint16_t port, uid_t owner) {
  return detail::forkHolder(owner, [family, address, port] {
    const int socketFd = socket(family, SOCK_STREAM, 0);
    sockaddr_storage storage{};
    socklen_t length;
    if (family == AF_INET) {
      auto* ipv4 = reinterpret_cast<sockaddr_in*>(&storage);
      ipv4->sin_family = AF_INET;
      ipv4->sin_port = htons(port);
      inet_pton(AF_INET, address, &ipv4->sin_addr);
      length = sizeof(sockaddr_in);
    } else {
      auto* ipv6 = reinterpret_cast<sockaddr_in6*>(&storage);
      ipv6->sin6_family = AF_INET6;
      ipv6->sin6_port = htons(port);
      inet_pton(AF_INET6, address, &ipv6->sin6_addr);
      length = sizeof(sockaddr_in6);
    }
    return socketFd >= 0 && bind(socketFd, reinterpret_cast<sockaddr*>(&storage), length) == 0;
  });
}

// A local user (uid OTHER_USER_ID) who binds the given loopback port again and
// again, and holds it, listening, whenever that works, until let go.
class BindLoop {
 public:
  explicit BindLoop(uint16_t port) {
    int won[2];
    if (pipe(won) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(won[0]);
      if (setgroups(0, nullptr) != 0 || setgid(OTHER_USER_ID) != 0 || setuid(OTHER_USER_ID) != 0) _exit(1);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      for (;;) {
        const int listener = socket(AF_INET, SOCK_STREAM, 0);
        if (listener >= 0 && bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            listen(listener, 16) == 0) {
          const char mark = 'w';
          (void)!write(won[1], &mark, 1);
          for (;;) pause();
        }
        if (listener >= 0) close(listener);
      }
    }
    close(won[1]);
    won_ = won[0];
    fcntl(won_, F_SETFL, O_NONBLOCK);
  }
  ~BindLoop() {
    letGo();
    if (won_ >= 0) close(won_);
  }
  BindLoop(const BindLoop&) = delete;
  BindLoop& operator=(const BindLoop&) = delete;

  pid_t pid() const { return pid_; }
  // Whether it held the port at some point.
  bool won() {
    char mark;
    if (read(won_, &mark, 1) == 1) held_ = true;
    return held_;
  }
  // Ends the loop: the port is free again.
  void letGo() {
    if (pid_ <= 0) return;
    endProcess(pid_);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int won_ = -1;
  bool held_ = false;
};

}  // namespace qvp_test
