#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "KernelControlWire.h"
#include "PlatformFiles.h"
#include "PlatformTestInterface.h"

namespace qvp_platform {

namespace {

using kernel_control_wire::MAX_OPTION_LENGTH;
using kernel_control_wire::Reply;
using kernel_control_wire::Request;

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
  using Clock = std::chrono::steady_clock;

  // A value, or the errno that a get fails with.
  struct Answer {
    int error;
    std::string value;
  };

  // A get of the record option waiting for an answer to be queued.
  struct HeldRead {
    int connection;
    uint32_t room;
    Clock::time_point deadline;
  };

  std::string path;
  int listener = -1;
  int stopPipe[2] = {-1, -1};
  // Written when an answer is queued, so that held reads hear of it.
  int wakePipe[2] = {-1, -1};
  std::thread thread;

  mutable std::mutex mutex;
  mutable std::condition_variable received;
  std::vector<Option> options;
  std::vector<Verdict> verdicts;
  unsigned connections = 0;
  std::map<int, int> failures;
  std::map<int, std::deque<Answer>> queuedAnswers;
  int recordWaitMs = -1;  // below 0: record reads are not held
  size_t heldCount = 0;   // heldReads.size(), for the test's thread

  // Kept by the peer's thread alone.
  std::deque<HeldRead> heldReads;
  std::map<int, std::string> lastRecords;  // by connection, until its verdict

  void wake() {
    const char byte = 1;
    // A full pipe already wakes the thread.
    (void)write(wakePipe[1], &byte, 1);
  }

  void answer(int connection, int option, uint32_t room, const Answer& queued) {
    const std::string value = queued.error == 0 ? queued.value.substr(0, room) : std::string();
    if (option == RECORD_OPTION && queued.error == 0) lastRecords[connection] = value;
    sendReply(connection, queued.error, value);
  }

  // Takes the next answer queued for `option`; false when there is none. Called
  // with the mutex held.
  bool takeAnswer(int option, Answer& next) {
    auto& queue = queuedAnswers[option];
    if (queue.empty()) return false;
    next = queue.front();
    queue.pop_front();
    return true;
  }

  // Called with the mutex held.
  void recordVerdict(int connection, const std::string& value, int error) {
    int verdict = 0;
    memcpy(&verdict, value.data(), value.size() < sizeof(verdict) ? value.size() : sizeof(verdict));
    std::string record;
    auto last = lastRecords.find(connection);
    if (last != lastRecords.end()) {
      record.swap(last->second);
      lastRecords.erase(last);
    }
    verdicts.push_back({record, verdict, error});
  }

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
      const std::string value(message.data() + sizeof(Request), length);
      int error = 0;
      {
        std::lock_guard<std::mutex> lock(mutex);
        options.push_back({request.option, value});
        const auto failure = failures.find(request.option);
        if (failure != failures.end()) error = failure->second;
        if (request.option == VERDICT_OPTION) recordVerdict(connection, value, error);
      }
      received.notify_all();
      sendReply(connection, error, std::string());
      return true;
    }
    if (request.operation == kernel_control_wire::GET_OPTION) {
      Answer next = {ENODATA, std::string()};
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (!takeAnswer(request.option, next) && request.option == RECORD_OPTION && recordWaitMs >= 0) {
          heldReads.push_back({connection, request.length, Clock::now() + std::chrono::milliseconds(recordWaitMs)});
          heldCount = heldReads.size();
          received.notify_all();
          return true;
        }
      }
      answer(connection, request.option, request.length, next);
      return true;
    }
    sendReply(connection, EINVAL, std::string());
    return true;
  }

  bool isHeld(int connection) const {
    for (const HeldRead& read : heldReads) {
      if (read.connection == connection) return true;
    }
    return false;
  }

  // Hands the answers queued to the reads held longest, and fails with EAGAIN
  // those whose wait is over.
  void answerHeldReads() {
    const Clock::time_point now = Clock::now();
    std::deque<HeldRead> still;
    for (const HeldRead& read : heldReads) {
      Answer next = {EAGAIN, std::string()};
      bool queued;
      {
        std::lock_guard<std::mutex> lock(mutex);
        queued = takeAnswer(RECORD_OPTION, next);
      }
      if (queued || now >= read.deadline) {
        answer(read.connection, RECORD_OPTION, read.room, next);
      } else {
        still.push_back(read);
      }
    }
    setHeldReads(still);
  }

  void setHeldReads(std::deque<HeldRead>& reads) {
    heldReads.swap(reads);
    std::lock_guard<std::mutex> lock(mutex);
    heldCount = heldReads.size();
  }

  void forget(int connection) {
    std::deque<HeldRead> still;
    for (const HeldRead& read : heldReads) {
      if (read.connection != connection) still.push_back(read);
    }
    setHeldReads(still);
    lastRecords.erase(connection);
    close(connection);
  }

  // Milliseconds until the first held read's wait is over; -1 when none is held.
  int pollTimeout() const {
    if (heldReads.empty()) return -1;
    Clock::time_point first = heldReads.front().deadline;
    for (const HeldRead& read : heldReads) first = std::min(first, read.deadline);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(first - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
  }

  void run() {
    std::vector<int> clients;
    for (;;) {
      std::vector<pollfd> watched = {{stopPipe[0], POLLIN, 0}, {wakePipe[0], POLLIN, 0}, {listener, POLLIN, 0}};
      // A held read's connection sends nothing until it is answered; only its
      // hang-up is watched.
      for (int client : clients) watched.push_back({client, static_cast<short>(isHeld(client) ? 0 : POLLIN), 0});
      if (poll(watched.data(), watched.size(), pollTimeout()) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (watched[0].revents != 0) break;
      if (watched[1].revents != 0) {
        char drained[64];
        while (read(wakePipe[0], drained, sizeof(drained)) > 0) {
        }
      }
      // A held read whose connection hung up must not take an answer: it goes
      // to the next reader instead.
      for (size_t index = 3; index < watched.size(); ++index) {
        if (watched[index].revents != 0 && isHeld(watched[index].fd)) {
          forget(watched[index].fd);
          watched[index].fd = -1;
        }
      }
      answerHeldReads();
      std::vector<int> open;
      for (size_t index = 3; index < watched.size(); ++index) {
        const int client = watched[index].fd;
        if (client < 0) continue;
        if (watched[index].revents == 0 || serve(client)) {
          open.push_back(client);
        } else {
          forget(client);
        }
      }
      if (watched[2].revents & POLLIN) {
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
  if (!qvp_platform_detail::makeParentFolders(state.path, 0755)) return;
  unlink(state.path.c_str());
  state.listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (state.listener < 0) return;
  if (bind(state.listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(state.listener, 16) != 0 || pipe2(state.stopPipe, O_CLOEXEC) != 0 ||
      pipe2(state.wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    close(state.listener);
    state.listener = -1;
    for (int end : state.stopPipe) {
      if (end >= 0) close(end);
    }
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
  close(state.wakePipe[0]);
  close(state.wakePipe[1]);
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
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->queuedAnswers[option].push_back({0, value});
  }
  if (isListening()) state_->wake();
}

void KernelControlPeer::queueOptionError(int option, int error) {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->queuedAnswers[option].push_back({error, std::string()});
  }
  if (isListening()) state_->wake();
}

void KernelControlPeer::holdRecordReads(int waitMs) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->recordWaitMs = waitMs < 0 ? 0 : waitMs;
}

bool KernelControlPeer::waitForHeldReads(size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(state_->mutex);
  return state_->received.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [this, count] { return state_->heldCount >= count; });
}

std::vector<KernelControlPeer::Verdict> KernelControlPeer::verdicts() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->verdicts;
}

bool KernelControlPeer::waitForVerdicts(size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(state_->mutex);
  return state_->received.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [this, count] { return state_->verdicts.size() >= count; });
}

}  // namespace qvp_platform
