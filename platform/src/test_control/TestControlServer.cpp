#include "platform/src/test_control/TestControlServer.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/src/PlatformLogLine.h"
#include "platform/src/test_control/TestControlCommand.h"
#include "platform/src/test_control/TestControlDevices.h"
#include "platform/src/test_control/TestControlPaths.h"

namespace qvp_platform_detail {

namespace {

using Clock = std::chrono::steady_clock;

const char CONTROL_VARIABLE[] = "QVP_TEST_CONTROL";
const char ROOT_VARIABLE[] = "QVP_ROOT";
// A connection is served for this long at most, whatever it sends: a test that
// hangs cannot keep the control from the next one.
const int CONNECTION_TIME_MS = 30000;
std::atomic<int> g_connectionTimeMs{CONNECTION_TIME_MS};
// How long a reply may wait for the client to read it.
const int SEND_WAIT_MS = 5000;

// Removes the socket file at `path` when it is still the one bound (same device
// and inode): a later run's socket is left alone.
void removeSocketIfOurs(const std::string& path, dev_t device, ino_t inode) {
  struct stat current;
  if (lstat(path.c_str(), &current) == 0 && current.st_dev == device && current.st_ino == inode) {
    unlink(path.c_str());
  }
}

class Server {
 public:
  Server(std::string path, const std::string& root) : path_(std::move(path)), devices_(root) {}
  ~Server() {
    if (listener_ >= 0) close(listener_);
    for (int end : stopPipe_) {
      if (end >= 0) close(end);
    }
  }

  // Binds and listens; false with the reason otherwise.
  bool listen(std::string* reason);
  void start() { thread_ = std::thread([this] { serve(); }); }
  // Ends the serving thread and removes the socket file when it is still ours.
  void stop();
  // Removes the socket file only, for a process end that stops no thread.
  void removeSocketFile() const { removeSocketIfOurs(path_, device_, inode_); }

 private:
  void serve();
  void serveConnection(int connection);
  // Sends the reply and its line feed; false when the client is gone.
  bool reply(int connection, const std::string& text);

  std::string path_;
  TestControlDevices devices_;
  int listener_ = -1;
  int stopPipe_[2] = {-1, -1};
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::thread thread_;
};

bool Server::listen(std::string* reason) {
  sockaddr_un address;
  memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  if (path_.size() >= sizeof(address.sun_path)) {
    *reason = "path longer than a socket address holds";
    return false;
  }
  memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
  struct stat existing;
  if (lstat(path_.c_str(), &existing) == 0) {
    // A socket left by an earlier run is replaced; anything else is not ours.
    if (!S_ISSOCK(existing.st_mode) || unlink(path_.c_str()) != 0) {
      *reason = "the path is taken";
      return false;
    }
  }
  if (pipe2(stopPipe_, O_CLOEXEC) != 0) {
    *reason = std::string("no stop pipe: ") + strerror(errno);
    return false;
  }
  listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Linux gives the socket file the socket's own mode (less the umask), so the
  // file is never open to others, not even between bind and chmod.
  if (listener_ < 0 || fchmod(listener_, 0600) != 0 ||
      bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    *reason = std::string("cannot bind: ") + strerror(errno);
    return false;
  }
  struct stat bound;
  if (chmod(path_.c_str(), 0600) != 0 || lstat(path_.c_str(), &bound) != 0 || ::listen(listener_, 4) != 0) {
    *reason = std::string("cannot listen: ") + strerror(errno);
    unlink(path_.c_str());
    return false;
  }
  device_ = bound.st_dev;
  inode_ = bound.st_ino;
  return true;
}

void Server::stop() {
  const char byte = 1;
  if (write(stopPipe_[1], &byte, 1) != 1) PLATFORM_LOG_WARN("The test control's stop pipe took no byte: %d", errno);
  if (thread_.joinable()) thread_.join();
  removeSocketFile();
  devices_.unplugAll();
}

void Server::serve() {
  for (;;) {
    pollfd waits[2] = {{stopPipe_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    if (poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      PLATFORM_LOG_ERROR("The test control stops: poll failed: %d", errno);
      return;
    }
    if (waits[0].revents != 0) return;
    if (waits[1].revents == 0) continue;
    const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (connection < 0) continue;
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
    if (getpeereid(connection, &uid, &gid) != 0 || uid != 0) {
      PLATFORM_LOG_WARN("The test control refused a connection of uid %d: root only", static_cast<int>(uid));
      reply(connection, "error root only");
    } else {
      serveConnection(connection);
    }
    close(connection);
  }
}

void Server::serveConnection(int connection) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(g_connectionTimeMs.load());
  std::string pending;
  char buffer[1024];
  for (;;) {
    const size_t end = pending.find('\n');
    if (end != std::string::npos) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // What follows an overlong line cannot be trusted to be the next command.
      if (line.size() > TEST_CONTROL_MAX_LINE) {
        reply(connection, "error line too long");
        return;
      }
      TestControlCommand command;
      std::string reason;
      const std::string answer =
          parseTestControlCommand(line, &command, &reason) ? devices_.run(command) : "error " + reason;
      if (!reply(connection, answer)) return;
      continue;
    }
    if (pending.size() > TEST_CONTROL_MAX_LINE) {
      reply(connection, "error line too long");
      return;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      reply(connection, "error connection time is up");
      return;
    }
    pollfd waits[2] = {{stopPipe_[0], POLLIN, 0}, {connection, POLLIN, 0}};
    const int ready = poll(waits, 2, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) return;
    if (waits[0].revents != 0) return;
    if (ready <= 0 || waits[1].revents == 0) continue;
    const ssize_t size = recv(connection, buffer, sizeof(buffer), 0);
    if (size == 0) return;
    if (size < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return;
    }
    pending.append(buffer, static_cast<size_t>(size));
  }
}

bool Server::reply(int connection, const std::string& text) {
  const std::string line = text + "\n";
  size_t sent = 0;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(SEND_WAIT_MS);
  while (sent < line.size()) {
    const ssize_t size = send(connection, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (size > 0) {
      sent += static_cast<size_t>(size);
      continue;
    }
    if (size < 0 && errno != EAGAIN && errno != EINTR) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd wait = {connection, POLLOUT, 0};
    if (poll(&wait, 1, static_cast<int>(left)) < 0 && errno != EINTR) return false;
  }
  return true;
}

std::mutex g_mutex;
std::unique_ptr<Server> g_server;
pid_t g_owner = 0;

// At exit, in the process that serves only: a child forked from it that calls
// exit() has no serving thread and must not take the socket away.
void stopAtExit() {
  if (getpid() == g_owner) stopTestControl();
}

// A quick exit (a second TERM during a running stop) leaves the serving thread
// and its objects alone, but must not leave the socket file behind. The server
// may be in the hands of that stop, so its lock is only tried.
void removeSocketAtQuickExit() {
  if (getpid() != g_owner) return;
  std::unique_lock<std::mutex> lock(g_mutex, std::try_to_lock);
  if (lock.owns_lock() && g_server) g_server->removeSocketFile();
}

}  // namespace

bool startTestControl() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_server) return true;
  const char* path = getenv(CONTROL_VARIABLE);
  if (path == nullptr || *path == '\0') return false;
  const char* root = getenv(ROOT_VARIABLE);
  std::string reason;
  if (!prepareBelowRoot(root != nullptr ? root : "", path, false, &reason)) {
    PLATFORM_LOG_ERROR("The test control does not serve %s: %s", path, reason.c_str());
    return false;
  }
  auto server = std::make_unique<Server>(path, root);
  if (!server->listen(&reason)) {
    PLATFORM_LOG_ERROR("The test control does not serve %s: %s", path, reason.c_str());
    return false;
  }
  server->start();
  g_server = std::move(server);
  static std::once_flag registered;
  std::call_once(registered, [] {
    g_owner = getpid();
    atexit(stopAtExit);
    at_quick_exit(removeSocketAtQuickExit);
  });
  PLATFORM_LOG_INFO("The test control serves %s", path);
  return true;
}

void setTestControlConnectionTime(int milliseconds) {
  g_connectionTimeMs.store(milliseconds > 0 ? milliseconds : CONNECTION_TIME_MS);
}

void stopTestControl() {
  std::unique_ptr<Server> server;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    server = std::move(g_server);
  }
  if (server) server->stop();
}

}  // namespace qvp_platform_detail
