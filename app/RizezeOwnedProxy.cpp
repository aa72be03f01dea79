#include "app/RizezeOwnedProxy.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>

#include "app/RizezeProxyRecord.h"
#include "src/util/Logger.h"
#include "src/util/Process.h"

namespace qvp {

namespace {

// A hang-up lets the proxy end on its own terms; the kill is the last resort.
const int HANG_UP_ATTEMPTS = 3;
const std::chrono::seconds KILL_GRACE(1);

}  // namespace

OwnedProxy& OwnedProxy::instance() {
  // Never destroyed: its thread may wait for a child while the process exits.
  static OwnedProxy* const proxy = new OwnedProxy;
  return *proxy;
}

void OwnedProxy::setEndHandler(EndHandler handler) {
  std::lock_guard<std::mutex> guard(mutex_);
  endHandler_ = std::move(handler);
}

pid_t OwnedProxy::start(const char* const* argv) {
  pid_t pid;
  bool recorded;
  {
    // Recorded before the watcher may reap it, whose end removes the record.
    std::lock_guard<std::mutex> guard(mutex_);
    pid = process::startOwnedChild(argv);
    if (pid < 0) return -1;
    recorded = recordProxy(pid);
    unwaited_ = pid;
    if (recorded) {
      running_ = pid;
      ++starts_;
    } else {
      stopping_ = pid;
    }
    if (!watching_) {
      watching_ = true;
      watcher_ = std::thread([this] { watch(); });
    }
  }
  changed_.notify_all();
  if (!recorded) {
    kill(pid, SIGKILL);
    QLOG_ERROR("the network-DLP proxy (pid %d) could not be recorded: it is stopped and nothing is redirected to it",
               static_cast<int>(pid));
    return UNRECORDED;
  }
  return pid;
}

pid_t OwnedProxy::runningPid() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return running_;
}

uint64_t OwnedProxy::starts() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return starts_;
}

bool OwnedProxy::stop(std::chrono::milliseconds wait) {
  pid_t pid;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    pid = running_;
    stopping_ = pid;
  }
  const auto ended = [&] { return running_ != pid; };
  bool stopped = pid < 0;
  for (int attempt = 0; attempt < HANG_UP_ATTEMPTS && !stopped; ++attempt) {
    QLOG_INFO("%u proxy processes need to be stopped", 1u);
    if (kill(pid, SIGHUP) != 0) QLOG_ERROR("kill -HUP failed, pid: %u, errno: %d", static_cast<unsigned>(pid), errno);
    std::unique_lock<std::mutex> lock(mutex_);
    stopped = changed_.wait_for(lock, wait, ended);
  }
  if (stopped) {
    QLOG_DEBUG("successfully stopped the proxy processes");
    return true;
  }
  QLOG_INFO("%u proxy processes need to be stopped", 1u);
  if (kill(pid, SIGKILL) != 0) QLOG_ERROR("kill -KILL failed, pid: %u, errno: %d", static_cast<unsigned>(pid), errno);
  // A kill is not refused: wait a moment for its end, so that its ports are
  // free for the next proxy.
  std::unique_lock<std::mutex> lock(mutex_);
  if (changed_.wait_for(lock, KILL_GRACE, ended)) {
    lock.unlock();
    // Stopped all the same: only a proxy still there is a failure.
    QLOG_WARN("the proxy (pid %d) did not end on its hang-ups and was killed", static_cast<int>(pid));
    return true;
  }
  lock.unlock();
  QLOG_ERROR("Failed to stop proxy processes!");
  return false;
}

void OwnedProxy::endWatch() {
  pid_t pid;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    pid = running_;
    if (pid > 0) stopping_ = pid;
    ending_ = true;
  }
  if (pid > 0) kill(pid, SIGKILL);
  changed_.notify_all();
  if (watcher_.joinable()) watcher_.join();
  std::lock_guard<std::mutex> guard(mutex_);
  watching_ = false;
  ending_ = false;
}

void OwnedProxy::watch() {
  for (;;) {
    pid_t pid;
    uint64_t start;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return unwaited_ > 0 || ending_; });
      if (unwaited_ <= 0) return;
      pid = unwaited_;
      start = starts_;
    }
    int status = 0;
    pid_t waited;
    do {
      waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0) status = -1;
    bool unexpected;
    EndHandler handler;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      removeProxyRecordOf(pid);
      if (unwaited_ == pid) unwaited_ = -1;
      unexpected = running_ == pid && stopping_ != pid;
      if (running_ == pid) running_ = -1;
      if (stopping_ == pid) stopping_ = -1;
      handler = endHandler_;
    }
    changed_.notify_all();
    if (unexpected && handler) handler(pid, status, start);
  }
}

}  // namespace qvp
