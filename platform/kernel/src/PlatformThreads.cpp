#include "platform/kernel/src/PlatformThreads.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace qvp_kernel_platform {
namespace detail {
namespace {

// Jobs queued or running on either thread; quiet at 0. A job that posts another
// does so before it ends, so the count never drops to 0 in between.
struct Quiet {
  std::mutex lock;
  std::condition_variable reachedZero;
  long pending = 0;
};

Quiet& quiet() {
  static Quiet* state = new Quiet;  // used by detached threads until the very end
  return *state;
}

thread_local bool t_onPlatformThread = false;

// One thread that runs its jobs in order. Started at its first job; it lives for
// the rest of the process.
class WorkThread {
 public:
  void post(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> count(quiet().lock);
      ++quiet().pending;
    }
    std::lock_guard<std::mutex> guard(lock_);
    jobs_.push_back(std::move(job));
    if (!started_) {
      started_ = true;
      std::thread([this] { run(); }).detach();
    }
    wake_.notify_one();
  }

 private:
  void run() {
    t_onPlatformThread = true;
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> guard(lock_);
        wake_.wait(guard, [this] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
      job = nullptr;
      std::lock_guard<std::mutex> count(quiet().lock);
      if (--quiet().pending == 0) quiet().reachedZero.notify_all();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool started_ = false;
};

WorkThread& matchingThread() {
  static WorkThread* thread = new WorkThread;
  return *thread;
}

WorkThread& terminationThread() {
  static WorkThread* thread = new WorkThread;
  return *thread;
}

}  // namespace

void postMatchingJob(std::function<void()> job) { matchingThread().post(std::move(job)); }

void postTerminationJob(std::function<void()> job) { terminationThread().post(std::move(job)); }

void scheduleTermination(IOService* service, IOOptionBits options) {
  if (service == nullptr) return;
  service->retain();
  postTerminationJob([service, options] {
    service->terminate(options);
    service->release();
  });
}

bool onPlatformThread() { return t_onPlatformThread; }

bool waitPlatformQuiet(unsigned int timeoutMilliseconds) {
  std::unique_lock<std::mutex> guard(quiet().lock);
  return quiet().reachedZero.wait_for(guard, std::chrono::milliseconds(timeoutMilliseconds),
                                      [] { return quiet().pending == 0; });
}

}  // namespace detail
}  // namespace qvp_kernel_platform
