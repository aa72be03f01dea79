#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PlatformTestInterface.h"

namespace qvp_platform {

namespace {

// The action code of a write to removable storage in a request record.
const char REMOVABLE_DEVICE_CODE[] = "2";

std::string pathOf(int descriptor) {
  char path[4096];
  const ssize_t length = readlink(("/proc/self/fd/" + std::to_string(descriptor)).c_str(), path, sizeof(path) - 1);
  return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

std::string processNameOf(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

}  // namespace

struct ClosedWriteWatch::State {
  KernelControlPeer& peer;
  std::string refusal;
  int notifications = -1;
  int stopPipe[2] = {-1, -1};
  std::thread thread;
  mutable std::mutex mutex;
  std::vector<std::string> records;
  // Process names seen as files were opened: a writer may have ended by the time
  // its close is read, as the extension never misses it.
  std::map<pid_t, std::string> openers;

  explicit State(KernelControlPeer& kernelPeer) : peer(kernelPeer) {}

  void handle(const fanotify_event_metadata& event) {
    if (event.fd < 0) return;
    if ((event.mask & FAN_OPEN_PERM) != 0) {
      // The opener waits for this answer, so it is still there to be named.
      openers[event.pid] = processNameOf(event.pid);
      const fanotify_response response = {event.fd, FAN_ALLOW};
      (void)write(notifications, &response, sizeof(response));
    }
    const std::string path = pathOf(event.fd);
    close(event.fd);
    if (path.empty() || (event.mask & FAN_CLOSE_WRITE) == 0) return;
    const auto opener = openers.find(event.pid);
    const std::string process = opener != openers.end() ? opener->second : processNameOf(event.pid);
    const std::string record = path + "\n" + process + "\n" + REMOVABLE_DEVICE_CODE;
    {
      std::lock_guard<std::mutex> guard(mutex);
      records.push_back(record);
    }
    peer.queueOptionValue(KernelControlPeer::RECORD_OPTION, record + std::string(1, '\0'));
  }

  void run() {
    alignas(fanotify_event_metadata) char buffer[8192];
    for (;;) {
      pollfd waits[2] = {{notifications, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
      if (poll(waits, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (waits[1].revents != 0) return;
      const ssize_t length = read(notifications, buffer, sizeof(buffer));
      if (length <= 0) continue;
      auto* event = reinterpret_cast<const fanotify_event_metadata*>(buffer);
      ssize_t left = length;
      while (FAN_EVENT_OK(event, left)) {
        handle(*event);
        event = FAN_EVENT_NEXT(event, left);
      }
    }
  }
};

// A mount point lies on another device than its parent; a plain folder would
// have the whole file system around it watched.
bool isMountPoint(const std::string& path) {
  struct stat own;
  struct stat parent;
  return stat(path.c_str(), &own) == 0 && stat((path + "/..").c_str(), &parent) == 0 && own.st_dev != parent.st_dev;
}

ClosedWriteWatch::ClosedWriteWatch(KernelControlPeer& peer, const std::string& mountPoint)
    : state_(new State(peer)) {
  State& state = *state_;
  if (!isMountPoint(mountPoint)) {
    state.refusal = mountPoint + " is not a mount point";
    return;
  }
  state.notifications = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE | O_CLOEXEC);
  if (state.notifications < 0) {
    state.refusal = std::string("fanotify_init: ") + strerror(errno);
    return;
  }
  if (fanotify_mark(state.notifications, FAN_MARK_ADD | FAN_MARK_MOUNT, FAN_OPEN_PERM | FAN_CLOSE_WRITE, AT_FDCWD,
                    mountPoint.c_str()) != 0) {
    state.refusal = "fanotify_mark " + mountPoint + ": " + strerror(errno);
  } else if (pipe2(state.stopPipe, O_CLOEXEC) != 0) {
    state.refusal = std::string("pipe: ") + strerror(errno);
  }
  if (!state.refusal.empty()) {
    close(state.notifications);
    state.notifications = -1;
    return;
  }
  state.thread = std::thread([&state] { state.run(); });
}

ClosedWriteWatch::~ClosedWriteWatch() {
  State& state = *state_;
  if (state.notifications < 0) return;
  const char stop = 1;
  (void)write(state.stopPipe[1], &stop, 1);
  state.thread.join();
  close(state.notifications);
  close(state.stopPipe[0]);
  close(state.stopPipe[1]);
}

const std::string& ClosedWriteWatch::refusal() const { return state_->refusal; }

std::vector<std::string> ClosedWriteWatch::queuedRecords() const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  return state_->records;
}

}  // namespace qvp_platform
