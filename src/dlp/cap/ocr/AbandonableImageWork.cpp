#include "src/dlp/cap/ocr/AbandonableImageWork.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace ocr_core {
namespace detail {

namespace {

// One piece of work, shared by its thread and its caller.
struct Job {
  std::mutex lock;
  std::condition_variable ended;
  bool done = false;
  std::atomic<bool> abandoned{false};
};

// The abandoned work still running. Never destroyed: its threads may outlive
// the process's static objects at exit.
struct AbandonedWork {
  std::mutex lock;
  std::condition_variable ended;
  int running = 0;
};

AbandonedWork& abandonedWork() {
  static AbandonedWork* const work = new AbandonedWork;
  return *work;
}

void runJob(const std::shared_ptr<Job>& job, const std::function<void(const AbandonCheck&)>& work) {
  work([job] { return job->abandoned.load(); });
  bool abandoned = false;
  {
    std::lock_guard<std::mutex> guard(job->lock);
    job->done = true;
    abandoned = job->abandoned;
    job->ended.notify_all();
  }
  if (!abandoned) return;
  AbandonedWork& left = abandonedWork();
  std::lock_guard<std::mutex> guard(left.lock);
  --left.running;
  left.ended.notify_all();
}

}  // namespace

bool runUnlessStopped(std::function<void(const AbandonCheck& abandoned)> work,
                      const std::function<bool()>& stopRequested) {
  const AbandonCheck never = [] { return false; };
  if (!stopRequested) {
    work(never);
    return true;
  }
  {
    AbandonedWork& left = abandonedWork();
    std::unique_lock<std::mutex> guard(left.lock);
    while (left.running > 0) {
      if (stopRequested()) return false;
      left.ended.wait_for(guard, ABANDONABLE_WORK_STOP_POLL);
    }
  }
  auto job = std::make_shared<Job>();
  try {
    std::thread(runJob, job, work).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the work runs here, where a stop cannot end it early.
    work(never);
    return true;
  }
  std::unique_lock<std::mutex> guard(job->lock);
  while (!job->done) {
    if (stopRequested()) {
      // Counted while the job's lock is held: its thread uncounts it only after
      // it took that lock and found it abandoned.
      job->abandoned = true;
      AbandonedWork& left = abandonedWork();
      std::lock_guard<std::mutex> counted(left.lock);
      ++left.running;
      return false;
    }
    job->ended.wait_for(guard, ABANDONABLE_WORK_STOP_POLL);
  }
  return true;
}

int abandonedWorkRunning() {
  AbandonedWork& left = abandonedWork();
  std::lock_guard<std::mutex> guard(left.lock);
  return left.running;
}

}  // namespace detail
}  // namespace ocr_core
