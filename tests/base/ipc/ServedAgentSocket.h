#pragma once
// The daemon's socket served by the agent of a test as the daemon serves it,
// with the request workers, and the proxy's side: uploads sent from memory or
// from a file of their own.

#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>
#include <string>

#include "src/base/ipc/IpcRequestWorkers.h"
#include "src/base/ipc/IpcServer.h"
#include "support/ProxyWorkerCallbacks.h"
#include "support/UnixSocketClient.h"
#include "support/WaitUntil.h"
#include "tests/base/ipc/AgentHarness.h"

namespace agent_test {

inline constexpr size_t MIB = size_t{1} << 20;

// Prose without a number, as most uploads are.
inline constexpr char PROSE[] = "The committee met on a rainy afternoon and agreed on the plan for spring.\n";

inline std::string serviceSocket() { return qvp::IpcServer::socketNameForServer(qvp::IpcServer::Service); }

// Whether a socket bound at `path` listens (its file exists from the bind on,
// before the listen): the kernel's list of Unix sockets marks it so. The
// server binds under a random name beside `path` ("<path>.XXXXXXXX"), which
// the list keeps, and renames it to `path` before it listens.
inline bool socketListens(const std::string& path) {
  std::ifstream sockets("/proc/net/unix");
  const unsigned long ACCEPTS_CONNECTIONS = 0x10000;
  const size_t RANDOM_SUFFIX = 9;
  std::string line;
  while (std::getline(sockets, line)) {
    const size_t named = line.rfind(' ') + 1;
    const bool atPath = line.compare(named, std::string::npos, path) == 0 ||
                        (line.size() - named == path.size() + RANDOM_SUFFIX && line.compare(named, path.size() + 1, path + ".") == 0);
    if (!atPath) continue;
    std::istringstream fields(line);
    std::string slot, references, protocol, flags;
    fields >> slot >> references >> protocol >> flags;
    if ((std::stoul(flags, nullptr, 16) & ACCEPTS_CONNECTIONS) != 0) return true;
  }
  return false;
}

// Everything until the daemon closes the connection, which the call closes;
// "(no reply)" when it has not within a minute, so that a test that fails does
// not hang.
inline std::string readReply(int fd) {
  std::string reply;
  char buffer[256];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd readable{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
      reply = "(no reply)";
      break;
    }
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    reply.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return reply;
}

// A request written to a file of its own (on the memory file system where there
// is one), never held in the test's memory whole; removed with the object.
class RequestFile {
 public:
  RequestFile() {
    const char* folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : P_tmpdir;
    path_ = std::string(folder) + "/qvp-spool-test-XXXXXX";
    fd_ = mkstemp(path_.data());
    EXPECT_GE(fd_, 0) << path_;
  }
  ~RequestFile() {
    close(fd_);
    unlink(path_.c_str());
  }
  RequestFile(const RequestFile&) = delete;
  RequestFile& operator=(const RequestFile&) = delete;

  void append(const std::string& bytes) {
    EXPECT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    size_ += bytes.size();
  }
  // `piece` again and again until `count` more bytes are written (the last
  // copy cut).
  void appendRepeated(const std::string& piece, size_t count) {
    std::string block;
    while (block.size() < MIB) block += piece;
    while (count > 0) {
      const size_t now = std::min(count, block.size());
      append(block.substr(0, now));
      count -= now;
    }
  }
  int fd() const { return fd_; }
  size_t size() const { return size_; }

 private:
  std::string path_;
  int fd_ = -1;
  size_t size_ = 0;
};

// Sends the first `count` bytes of the file as the proxy sends a request, from
// the file to the socket without passing through memory; with `end` it then
// shuts its side and returns the reply, else returns with the connection open
// in `connection`.
inline std::string sendFromFile(const RequestFile& file, size_t count, bool end = true, int* connection = nullptr) {
  const int fd = qvp_test::connectToUnixSocket(serviceSocket());
  if (fd < 0) return "not connected";
  // A daemon that closes the connection early makes the send fail, not the
  // test process end: SIGPIPE is held back for this thread and dropped.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &pipe, &before);
  off_t offset = 0;
  while (static_cast<size_t>(offset) < count) {
    const ssize_t sent = sendfile(fd, file.fd(), &offset, count - static_cast<size_t>(offset));
    if (sent <= 0 && errno != EINTR) break;
  }
  const timespec now{0, 0};
  while (sigtimedwait(&pipe, nullptr, &now) == SIGPIPE) {
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (!end) {
    *connection = fd;
    return std::string();
  }
  shutdown(fd, SHUT_WR);
  return readReply(fd);
}

// A request sent whole and ended, from memory or from its file, whose reply is
// read when asked for.
class SentRequest {
 public:
  explicit SentRequest(const std::string& request) : fd_(qvp_test::connectToUnixSocket(serviceSocket())) {
    for (size_t sent = 0; fd_ >= 0 && sent < request.size();) {
      const ssize_t now = send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (now <= 0) break;
      sent += static_cast<size_t>(now);
    }
    if (fd_ >= 0) shutdown(fd_, SHUT_WR);
  }
  explicit SentRequest(const RequestFile& file) {
    sendFromFile(file, file.size(), false, &fd_);
    if (fd_ >= 0) shutdown(fd_, SHUT_WR);
  }
  ~SentRequest() {
    if (fd_ >= 0) close(fd_);
  }
  SentRequest(const SentRequest&) = delete;
  SentRequest& operator=(const SentRequest&) = delete;

  // Whether the daemon has read every byte sent within `timeoutMs`.
  bool waitUntilRead(int timeoutMs = 20000) const {
    return qvp_test::waitUntil(
        [this] {
          int unread = -1;
          return fd_ >= 0 && ioctl(fd_, SIOCOUTQ, &unread) == 0 && unread == 0;
        },
        timeoutMs);
  }
  // Whether the daemon ended its reply within `timeoutMs`.
  bool answeredWithin(int timeoutMs) const {
    pollfd ended{fd_, POLLIN, 0};
    return fd_ >= 0 && poll(&ended, 1, timeoutMs) == 1;
  }
  // The whole reply, once.
  std::string reply() {
    if (fd_ < 0) return "not connected";
    const int fd = fd_;
    fd_ = -1;
    return readReply(fd);
  }

 private:
  int fd_ = -1;
};

// The daemon's socket served as the daemon serves it, with the request
// workers, for the object's life. Their verdict deadline is `deadline`: long
// unless a test shortens it, so that a slow build still judges large uploads.
class ServedSocket {
 public:
  explicit ServedSocket(Agent& agent, std::chrono::milliseconds deadline = std::chrono::minutes(5))
      : server_(qvp::IpcServer::Service) {
    qvp::IpcRequestWorkers::setVerdictDeadlineForTesting(deadline);
    callbacks_ = qvp_test::requestWorkersOnlyCallbacks();
    serving_ = std::async(std::launch::async, [this, &agent] { return server_.run(callbacks_, agent.context.get()); });
    EXPECT_TRUE(qvp_test::waitUntil([&] { return socketListens(serviceSocket()); }, 10000));
  }
  ~ServedSocket() {
    server_.signalStop();
    EXPECT_EQ(serving_.get(), 0);
    qvp::IpcRequestWorkers::setVerdictDeadlineForTesting(qvp::IpcRequestWorkers::VERDICT_DEADLINE);
  }
  ServedSocket(const ServedSocket&) = delete;
  ServedSocket& operator=(const ServedSocket&) = delete;

 private:
  qvp::IpcServerCallbacks callbacks_;
  qvp::IpcServer server_;
  std::future<int> serving_;
};

}  // namespace agent_test
