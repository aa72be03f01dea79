#include <DiskArbitration/DiskArbitration.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CFObjectHeader.h"
#include "PlatformTestInterface.h"
#include "src/util/PlatformRoot.h"

extern char** environ;

namespace {

std::atomic<bool> g_available{true};

// Output kept from one diskutil run; the status text is its first line.
const size_t MAX_OUTPUT = 64 * 1024;

struct Completion {
  DADiskRef disk;  // one reference
  DADissenterRef dissenter;  // one reference, null for success
  DADiskUnmountCallback callback;
  void* context;
};

struct Request {
  std::vector<std::string> argv;
  Completion completion;
};

// What a session shares with its disks, its run-loop source and the thread that
// carries out its requests.
struct SessionState {
  std::mutex mutex;
  std::deque<Request> pending;
  bool working = false;
  std::deque<Completion> completed;
  bool closed = false;  // the session was released: no call-back is delivered
  CFRunLoopSourceRef source = nullptr;  // one reference
  CFRunLoopRef loop = nullptr;
  CFRunLoopMode mode = nullptr;  // one reference while scheduled

  ~SessionState();
  // The caller holds the mutex.
  void unschedule() {
    if (loop == nullptr) return;
    CFRunLoopRemoveSource(loop, source, mode);
    CFRelease(mode);
    loop = nullptr;
    mode = nullptr;
  }
  // The caller holds the mutex.
  void wakeLoop() {
    if (loop == nullptr || completed.empty()) return;
    CFRunLoopSourceSignal(source);
    CFRunLoopWakeUp(loop);
  }
};

void releaseCompletions(std::deque<Completion>& completions) {
  for (const Completion& completion : completions) {
    CFRelease(completion.disk);
    if (completion.dissenter != nullptr) CFRelease(completion.dissenter);
  }
  completions.clear();
}

SessionState::~SessionState() {
  for (Request& request : pending) {
    CFRelease(request.completion.disk);
  }
  releaseCompletions(completed);
  CFRelease(source);
}

}  // namespace

struct __DADissenter : CFObjectHeader {
  __DADissenter(DAReturn code, CFStringRef text) : CFObjectHeader(TYPE_DA_DISSENTER), status(code), statusString(text) {}
  ~__DADissenter() override {
    if (statusString != nullptr) CFRelease(statusString);
  }
  const DAReturn status;
  const CFStringRef statusString;
};

struct __DASession : CFObjectHeader {
  explicit __DASession(std::shared_ptr<SessionState> shared) : CFObjectHeader(TYPE_DA_SESSION), state(std::move(shared)) {}
  ~__DASession() override;
  const std::shared_ptr<SessionState> state;
};

struct __DADisk : CFObjectHeader {
  __DADisk(std::shared_ptr<SessionState> shared, std::string bsdName)
      : CFObjectHeader(TYPE_DA_DISK), state(std::move(shared)), name(std::move(bsdName)) {}
  const std::shared_ptr<SessionState> state;
  const std::string name;
};

// Requests still running are carried out, but their call-backs are dropped.
__DASession::~__DASession() {
  std::deque<Completion> dropped;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->closed = true;
    state->unschedule();
    dropped.swap(state->completed);
  }
  releaseCompletions(dropped);
}

namespace {

std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string firstLine(const std::string& output) {
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    const size_t first = line.find_first_not_of(" \t\r");
    if (first != std::string::npos) {
      const size_t last = line.find_last_not_of(" \t\r");
      return line.substr(first, last - first + 1);
    }
    start = end + 1;
  }
  return std::string();
}

// Runs `argv` with its standard output and error read into `output`; the wait
// status, or -1 when it could not be started.
int runTool(const std::vector<std::string>& argv, std::string& output) {
  std::vector<char*> arguments;
  for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  // The tool starts as a fresh process would, whatever signals the caller blocks.
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : {SIGTERM, SIGINT, SIGUSR1, SIGPIPE}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t child = -1;
  const int error = posix_spawn(&child, arguments[0], &actions, &attributes, arguments.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(fds[1]);
  if (error != 0) {
    close(fds[0]);
    return -1;
  }
  char buffer[4096];
  for (;;) {
    const ssize_t size = read(fds[0], buffer, sizeof(buffer));
    if (size < 0 && errno == EINTR) continue;
    if (size <= 0) break;
    if (output.size() < MAX_OUTPUT) output.append(buffer, static_cast<size_t>(size));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

// The dissenter for a diskutil run, null when it succeeded.
DADissenterRef runRequest(const std::vector<std::string>& argv) {
  std::string output;
  const int status = runTool(argv, output);
  if (status == 0) return nullptr;
  if (status < 0) return new __DADissenter(kDAReturnError, nullptr);
  const std::string said = lowerCase(output);
  DAReturn code = kDAReturnError;
  if (said.find("not mounted") != std::string::npos) {
    code = kDAReturnNotMounted;
  } else if (said.find("resource busy") != std::string::npos) {
    code = unix_err(EBUSY);
  } else if (said.find("busy") != std::string::npos || said.find("dissented") != std::string::npos) {
    code = kDAReturnBusy;
  }
  const std::string line = firstLine(output);
  CFStringRef text = line.empty() ? nullptr : CFStringCreateWithCString(kCFAllocatorDefault, line.c_str(), kCFStringEncodingUTF8);
  return new __DADissenter(code, text);
}

// Carries out the session's requests in order until none is left.
void work(std::shared_ptr<SessionState> state) {
  for (;;) {
    Request request;
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      if (state->pending.empty()) {
        state->working = false;
        return;
      }
      request = std::move(state->pending.front());
      state->pending.pop_front();
    }
    Completion completion = request.completion;
    completion.dissenter = runRequest(request.argv);
    std::deque<Completion> dropped;
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      if (state->closed) {
        dropped.push_back(completion);
      } else {
        state->completed.push_back(completion);
        state->wakeLoop();
      }
    }
    releaseCompletions(dropped);
  }
}

void enqueue(DADiskRef disk, std::vector<std::string> argv, DADiskUnmountCallback callback, void* context) {
  const std::shared_ptr<SessionState>& state = disk->state;
  CFRetain(disk);
  std::lock_guard<std::mutex> lock(state->mutex);
  state->pending.push_back({std::move(argv), {disk, nullptr, callback, context}});
  if (state->working) return;
  state->working = true;
  std::thread(work, state).detach();
}

// Delivers the completed requests on the loop's thread.
void deliverCompletions(void* info) {
  const std::shared_ptr<SessionState> state = static_cast<std::weak_ptr<SessionState>*>(info)->lock();
  if (!state) return;
  std::deque<Completion> due;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    due.swap(state->completed);
  }
  for (const Completion& completion : due) {
    if (completion.callback != nullptr) completion.callback(completion.disk, completion.dissenter, completion.context);
  }
  releaseCompletions(due);
}

void releaseSourceInfo(const void* info) { delete static_cast<const std::weak_ptr<SessionState>*>(info); }

std::string diskutilPath() { return qvp::platformPath("/usr/sbin/diskutil"); }

}  // namespace

namespace qvp_platform {

void setDiskArbitrationAvailable(bool available) { g_available.store(available); }

}  // namespace qvp_platform

extern "C" {

DASessionRef DASessionCreate(CFAllocatorRef) {
  if (!g_available.load()) return nullptr;
  auto state = std::make_shared<SessionState>();
  // The source only looks at the state, so that the state can own the source.
  CFRunLoopSourceContext context;
  memset(&context, 0, sizeof(context));
  context.info = new std::weak_ptr<SessionState>(state);
  context.release = &releaseSourceInfo;
  context.perform = &deliverCompletions;
  state->source = CFRunLoopSourceCreate(kCFAllocatorDefault, 0, &context);
  return new __DASession(state);
}

void DASessionScheduleWithRunLoop(DASessionRef session, CFRunLoopRef runLoop, CFStringRef mode) {
  if (session == nullptr || runLoop == nullptr || mode == nullptr) return;
  SessionState& state = *session->state;
  std::lock_guard<std::mutex> lock(state.mutex);
  state.unschedule();
  state.loop = runLoop;
  state.mode = static_cast<CFRunLoopMode>(CFRetain(mode));
  CFRunLoopAddSource(runLoop, state.source, mode);
  state.wakeLoop();
}

void DASessionUnscheduleFromRunLoop(DASessionRef session, CFRunLoopRef runLoop, CFStringRef mode) {
  if (session == nullptr || runLoop == nullptr || mode == nullptr) return;
  SessionState& state = *session->state;
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.loop != runLoop || !CFEqual(state.mode, mode)) return;
  state.unschedule();
}

DADiskRef DADiskCreateFromBSDName(CFAllocatorRef, DASessionRef session, const char* name) {
  if (session == nullptr || name == nullptr) return nullptr;
  std::string bsdName = name;
  const std::string devices = "/dev/";
  if (bsdName.compare(0, devices.size(), devices) == 0) bsdName.erase(0, devices.size());
  // A device name, never a path or something diskutil would take for an option.
  if (bsdName.empty() || bsdName[0] == '-' || bsdName.find('/') != std::string::npos) return nullptr;
  for (unsigned char c : bsdName) {
    if (!std::isalnum(c)) return nullptr;
  }
  return new __DADisk(session->state, bsdName);
}

const char* DADiskGetBSDName(DADiskRef disk) { return disk != nullptr ? disk->name.c_str() : nullptr; }

void DADiskUnmount(DADiskRef disk, DADiskUnmountOptions options, DADiskUnmountCallback callback, void* context) {
  if (disk == nullptr) return;
  std::vector<std::string> argv = {diskutilPath(), "unmount"};
  if ((options & kDADiskUnmountOptionForce) != 0) argv.push_back("force");
  argv.push_back(disk->name);
  enqueue(disk, std::move(argv), callback, context);
}

void DADiskEject(DADiskRef disk, DADiskEjectOptions, DADiskEjectCallback callback, void* context) {
  if (disk == nullptr) return;
  enqueue(disk, {diskutilPath(), "eject", disk->name}, callback, context);
}

DAReturn DADissenterGetStatus(DADissenterRef dissenter) {
  return dissenter != nullptr ? dissenter->status : kDAReturnSuccess;
}

CFStringRef DADissenterGetStatusString(DADissenterRef dissenter) {
  return dissenter != nullptr ? dissenter->statusString : nullptr;
}

}  // extern "C"
