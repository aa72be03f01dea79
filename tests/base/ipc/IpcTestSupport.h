#pragma once

// The daemon's service socket served by a real IpcServer on a thread of the test,
// with callbacks that record what they saw, and the clients the tests play.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "src/base/ipc/IpcCallbacks.h"
#include "src/util/IpcRefusals.h"
#include "src/base/ipc/IpcServer.h"
#include "support/TempRoot.h"
#include "support/UnixSocketClient.h"
#include "support/WaitUntil.h"

namespace ipc_test {

const char SERVICE_SOCKET[] = "/tmp/qvp-zc239fd3";
const char PYTHON[] = "/usr/bin/python3";
const uid_t CONSOLE_USER = 4321;
const uid_t OTHER_USER = 5555;

// What the server's callbacks saw (written on the server thread).
struct ServerRecord {
  std::mutex mutex;
  std::vector<std::string> requests;
  std::vector<qvp::IpcPeer> requestingPeers;  // as the handler got them
  std::vector<std::string> beginnings;        // as the peer check got them
  std::vector<qvp::IpcPeer> peers;            // as the peer check got them
  // False: the peer check refuses every request. True: it decides as the
  // daemon's does.
  bool admitPeers = true;
  // When set, the daemon's own handler answers every request but ROOT_QUESTION,
  // with this agent context; only the sizes of those requests are recorded.
  std::atomic<void*> agentContext{nullptr};
  bool stopWhenInitialized = false;
  qvp::IpcServer* server = nullptr;

  std::atomic<bool> initialized{false};
  std::atomic<pid_t> serverThread{0};
  std::string initializedName;
  struct stat socketWhenInitialized {};
  mode_t fileModeMaskWhenInitialized = 0;
  std::atomic<bool> finished{false};
  std::string finishedName;
  bool socketExistedWhenFinished = true;

  std::vector<std::string> requestsSeen() {
    std::lock_guard<std::mutex> lock(mutex);
    return requests;
  }
  size_t requestCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return requests.size();
  }
  // The requests from the `first`, leaving out those equal to `left`.
  std::vector<std::string> requestsSince(size_t first, const std::string& left) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> since;
    for (size_t index = first; index < requests.size(); ++index) {
      if (requests[index] != left) since.push_back(requests[index]);
    }
    return since;
  }
  std::vector<qvp::IpcPeer> requestingPeersSeen() {
    std::lock_guard<std::mutex> lock(mutex);
    return requestingPeers;
  }
  std::vector<std::string> beginningsSeen() {
    std::lock_guard<std::mutex> lock(mutex);
    return beginnings;
  }
  std::vector<qvp::IpcPeer> peersSeen() {
    std::lock_guard<std::mutex> lock(mutex);
    return peers;
  }
};

// Replies with the request reversed; "refuse" is refused (with a reply text that
// must not be sent) and "empty" is answered with nothing.
const char ROOT_QUESTION[] = "ping";

inline bool handleRequest(const std::string& request, const qvp::IpcPeer& peer, std::string& reply, void* userData) {
  auto* record = static_cast<ServerRecord*>(userData);
  if (void* context = record->agentContext.load(); context != nullptr && request != ROOT_QUESTION) {
    {
      std::lock_guard<std::mutex> lock(record->mutex);
      record->requests.push_back("(" + std::to_string(request.size()) + " bytes)");
      record->requestingPeers.push_back(peer);
    }
    return qvp::ipc_callbacks::handlePipeEvent(request, peer, reply, context);
  }
  {
    std::lock_guard<std::mutex> lock(record->mutex);
    record->requests.push_back(request);
    record->requestingPeers.push_back(peer);
  }
  if (request == "refuse") {
    reply = "ERROR";
    return false;
  }
  if (request == "empty") return true;
  reply = request;
  std::reverse(reply.begin(), reply.end());
  return true;
}

inline bool admitPeer(const std::string& beginning, const qvp::IpcPeer& peer, void* userData) {
  auto* record = static_cast<ServerRecord*>(userData);
  {
    std::lock_guard<std::mutex> lock(record->mutex);
    record->beginnings.push_back(beginning);
    record->peers.push_back(peer);
  }
  return record->admitPeers && qvp::ipc_callbacks::isPeerAllowed(beginning, peer, nullptr);
}

inline bool serverInitialized(const std::string& socketName, void* userData) {
  auto* record = static_cast<ServerRecord*>(userData);
  record->initializedName = socketName;
  lstat(socketName.c_str(), &record->socketWhenInitialized);
  record->fileModeMaskWhenInitialized = umask(0);
  umask(record->fileModeMaskWhenInitialized);
  record->serverThread = gettid();
  if (record->stopWhenInitialized) record->server->signalStop();
  record->initialized = true;
  return true;
}

inline bool serverFinished(const std::string& socketName, void* userData) {
  auto* record = static_cast<ServerRecord*>(userData);
  record->finishedName = socketName;
  record->socketExistedWhenFinished = access(socketName.c_str(), F_OK) == 0;
  record->finished = true;
  return true;
}

const qvp::IpcServerCallbacks CALLBACKS{&handleRequest, &serverInitialized, &serverFinished, &admitPeer};

// The service socket served on a thread of its own until stop() or the end of
// the object.
class ServedSocket {
 public:
  explicit ServedSocket(ServerRecord& record) : server_(qvp::IpcServer::Service) {
    record.server = &server_;
    result_ = std::async(std::launch::async, [this, &record] { return server_.run(CALLBACKS, &record); });
    started_ = qvp_test::waitUntil([&] {
      return record.initialized.load() || result_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }) && record.initialized;
  }
  ~ServedSocket() { stop(); }
  ServedSocket(const ServedSocket&) = delete;
  ServedSocket& operator=(const ServedSocket&) = delete;

  bool started() const { return started_; }

  // Stops the server; what run returned.
  int stop() {
    if (!result_.valid()) return runResult_;
    server_.signalStop();
    if (result_.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      fprintf(stderr, "the IPC server did not stop\n");
      std::abort();
    }
    runResult_ = result_.get();
    return runResult_;
  }

 private:
  qvp::IpcServer server_;
  std::future<int> result_;
  bool started_ = false;
  int runResult_ = -1;
};

inline std::string patterned(size_t size) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 131 + i / 4093) & 0xff);
  return text;
}

inline std::string reversed(const std::string& text) { return std::string(text.rbegin(), text.rend()); }

// Whether the other side ended the stream within `timeoutMs`; what came before is
// appended to `text`.
inline bool readToEnd(int fd, std::string& text, int timeoutMs = 10000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd wanted{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&wanted, 1, static_cast<int>(left.count())) <= 0) return false;
    char piece[4096];
    const ssize_t count = recv(fd, piece, sizeof(piece), 0);
    if (count <= 0) return count == 0;
    text.append(piece, static_cast<size_t>(count));
  }
}

// A client of the test's own, which waits for the reply as long as it takes.
inline std::string exchange(const std::string& path, const std::string& request) {
  const int fd = qvp_test::connectToUnixSocket(path);
  if (fd < 0) return "(connect failed)";
  std::string reply;
  const bool whole = send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()) &&
                     shutdown(fd, SHUT_WR) == 0 && readToEnd(fd, reply);
  close(fd);
  return whole ? reply : "(no reply)";
}

class IpcTest : public ::testing::Test {
 protected:
  // Every refusal has its line unless a test limits them.
  void SetUp() override {
    root.enableLog();
    qvp::setIpcRefusalIntervalForTesting(std::chrono::milliseconds(0));
  }
  void TearDown() override {
    qvp::IpcServer::setTimeoutForTesting(std::chrono::seconds(15));
    qvp::setIpcRefusalIntervalForTesting(std::chrono::minutes(1));
  }

  // Whether one line of `log` (the whole log by default) has the level and the text.
  bool logHasLine(const std::string& level, const std::string& text, const std::string* log = nullptr) const {
    std::istringstream lines(log != nullptr ? *log : root.logText());
    std::string line;
    while (std::getline(lines, line)) {
      if (line.find(" " + level + " ") != std::string::npos && line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  void setConsoleUser(uid_t uid) const {
    root.writeFile("/dev/console", "");
    ASSERT_EQ(chown(root.path("/dev/console").c_str(), uid, uid), 0);
  }
  // Other users may reach sockets below the root, and create them in its /tmp.
  void openRootToOtherUsers() const {
    ASSERT_EQ(chmod(root.dir().c_str(), 0755), 0);
    ASSERT_EQ(chmod(root.path("/tmp").c_str(), 01777), 0);
  }
  int sendToService(const std::string& request, std::string* reply) const {
    return qvp::IpcServer::sendRequestToIpcServer(qvp::IpcServer::Service, request.data(), request.size(), reply);
  }

  qvp_test::TempRoot root;
};

}  // namespace ipc_test
