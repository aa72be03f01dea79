#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "KernelControlWire.h"
#include "PlatformTestInterface.h"

namespace qvp_platform {

namespace {

using kernel_control_wire::MAX_OPTION_LENGTH;
using kernel_control_wire::Reply;
using kernel_control_wire::Request;

bool makeFolders(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

void sendReply(int connection, int error, const std::string& value) {
  std::vector<char> message(sizeof(Reply) + value.size());
  const Reply reply = {error, static_cast<uint32_t>(value.size())};
  memcpy(message.data(), &reply, sizeof(reply));
  if (!value.empty()) memcpy(message.data() + sizeof(reply), value.data(), value.size());
  // A client that went away does not matter to the peer.
  (void)send(connection, message.data(), message.size(), MSG_NOSIGNAL);
}

}  // namespace

struct KernelControlPeer::State {
  std::string path;
  int listener = -1;
  int stopPipe[2] = {-1, -1};
  std::thread thread;

  mutable std::mutex mutex;
  mutable std::condition_variable received;
  std::vector<Option> options;
  unsigned connections = 0;
  std::map<int, int> failures;
  std::map<int, std::deque<std::string>> queuedValues;

  // Answers one message; false when the connection ended.
  bool serve(int connection) {
    std::vector<char> message(sizeof(Request) + MAX_OPTION_LENGTH);
    const ssize_t size = recv(connection, message.data(), message.size(), 0);
    if (size < 0 && errno == EINTR) return true;
    if (size < static_cast<ssize_t>(sizeof(Request))) return false;
    Request request;
    memcpy(&request, message.data(), sizeof(request));
    if (request.operation == kernel_control_wire::SET_OPTION) {
      const size_t carried = static_cast<size_t>(size) - sizeof(Request);
      const size_t length = request.length < carried ? request.length : carried;
      int error = 0;
      {
        std::lock_guard<std::mutex> lock(mutex);
        options.push_back({request.option, std::string(message.data() + sizeof(Request), length)});
        const auto failure = failures.find(request.option);
        if (failure != failures.end()) error = failure->second;
      }
      received.notify_all();
      sendReply(connection, error, std::string());
      return true;
    }
    if (request.operation == kernel_control_wire::GET_OPTION) {
      std::string value;
      int error = ENODATA;
      {
        std::lock_guard<std::mutex> lock(mutex);
        auto& queue = queuedValues[request.option];
        if (!queue.empty()) {
          value = queue.front().substr(0, request.length);
          queue.pop_front();
          error = 0;
        }
      }
      sendReply(connection, error, value);
      return true;
    }
    sendReply(connection, EINVAL, std::string());
    return true;
  }

  void run() {
    std::vector<int> clients;
    for (;;) {
      std::vector<pollfd> watched = {{stopPipe[0], POLLIN, 0}, {listener, POLLIN, 0}};
      for (int client : clients) watched.push_back({client, POLLIN, 0});
      if (poll(watched.data(), watched.size(), -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (watched[0].revents != 0) break;
      std::vector<int> open;
      for (size_t index = 2; index < watched.size(); ++index) {
        const int client = watched[index].fd;
        if (watched[index].revents == 0 || serve(client)) {
          open.push_back(client);
        } else {
          close(client);
        }
      }
      if (watched[1].revents & POLLIN) {
        const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
          open.push_back(client);
          std::lock_guard<std::mutex> lock(mutex);
          ++connections;
        }
      }
      clients.swap(open);
    }
    for (int client : clients) close(client);
  }
};

KernelControlPeer::KernelControlPeer(const std::string& controlName) : state_(new State) {
  State& state = *state_;
  state.path = kernel_control_wire::controlPath(controlName);
  sockaddr_un address;
  memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  if (state.path.empty() || state.path.size() >= sizeof(address.sun_path)) return;
  memcpy(address.sun_path, state.path.c_str(), state.path.size() + 1);
  if (!makeFolders(state.path)) return;
  unlink(state.path.c_str());
  state.listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (state.listener < 0) return;
  if (bind(state.listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(state.listener, 16) != 0 || pipe2(state.stopPipe, O_CLOEXEC) != 0) {
    close(state.listener);
    state.listener = -1;
    unlink(state.path.c_str());
    return;
  }
  state.thread = std::thread([&state] { state.run(); });
}

KernelControlPeer::~KernelControlPeer() {
  State& state = *state_;
  if (state.listener < 0) return;
  const char stop = 1;
  (void)write(state.stopPipe[1], &stop, 1);
  state.thread.join();
  close(state.listener);
  close(state.stopPipe[0]);
  close(state.stopPipe[1]);
  unlink(state.path.c_str());
}

bool KernelControlPeer::isListening() const { return state_->listener >= 0; }

std::vector<KernelControlPeer::Option> KernelControlPeer::receivedOptions() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->options;
}

bool KernelControlPeer::waitForOptions(size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(state_->mutex);
  return state_->received.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [this, count] { return state_->options.size() >= count; });
}

unsigned KernelControlPeer::connectionCount() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->connections;
}

void KernelControlPeer::failOption(int option, int error) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (error == 0) {
    state_->failures.erase(option);
  } else {
    state_->failures[option] = error;
  }
}

void KernelControlPeer::queueOptionValue(int option, const std::string& value) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->queuedValues[option].push_back(value);
}

}  // namespace qvp_platform
