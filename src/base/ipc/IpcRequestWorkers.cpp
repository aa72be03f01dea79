#include "src/base/ipc/IpcRequestWorkers.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "src/util/Logger.h"

namespace qvp {

namespace {

std::atomic<long long> g_verdictDeadlineMs{
    std::chrono::duration_cast<std::chrono::milliseconds>(IpcRequestWorkers::VERDICT_DEADLINE).count()};

const char STOPPING[] = "the agent is stopping";

}  // namespace

IpcRequestWorkers::IpcRequestWorkers(Judge judge, Unjudged unjudged, size_t workers)
    : judge_(std::move(judge)), unjudged_(std::move(unjudged)), deadline_(verdictDeadline()) {
  watcher_ = std::thread([this] { watch(); });
  for (size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
}

IpcRequestWorkers::~IpcRequestWorkers() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    for (Job& job : waiting_) {
      job.unjudgedReason = STOPPING;
      unjudgedJobs_.push_back(std::move(job));
    }
    waiting_.clear();
  }
  queued_.notify_all();
  watched_.notify_all();
  // Those being judged are answered by their judgement, or at their deadline.
  for (std::thread& thread : threads_) thread.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    workersEnded_ = true;
  }
  watched_.notify_all();
  watcher_.join();
}

std::chrono::milliseconds IpcRequestWorkers::verdictDeadline() {
  return std::chrono::milliseconds(g_verdictDeadlineMs.load());
}

void IpcRequestWorkers::setVerdictDeadlineForTesting(std::chrono::milliseconds deadline) {
  g_verdictDeadlineMs = deadline.count();
}

void IpcRequestWorkers::take(std::unique_ptr<IpcHandOff> request) {
  Job job;
  job.request = std::shared_ptr<IpcHandOff>(std::move(request));
  job.deadline = Clock::now() + deadline_;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!job.request->refusal().empty()) {
      job.unjudgedReason = job.request->refusal();
    } else if (stopping_) {
      job.unjudgedReason = STOPPING;
    } else if (waiting_.size() >= WAITING_LIMIT) {
      job.unjudgedReason = std::to_string(WAITING_LIMIT) + " requests already wait for a verdict";
    }
    if (job.unjudgedReason.empty()) {
      waiting_.push_back(std::move(job));
      queued_.notify_one();
    } else {
      unjudgedJobs_.push_back(std::move(job));
    }
  }
  // A new deadline, or an answer to give at once.
  watched_.notify_one();
}

void IpcRequestWorkers::work() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      queued_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
      if (waiting_.empty()) return;
      job = std::move(waiting_.front());
      waiting_.pop_front();
      judged_.push_back(job);
    }
    std::string reply;
    const bool answer = judge_(*job.request, reply);
    job.request->releaseRequest();
    bool late = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto entry = std::find_if(judged_.begin(), judged_.end(),
                                      [&job](const Job& judged) { return judged.request == job.request; });
      late = !entry->unjudgedReason.empty();
      judged_.erase(entry);
    }
    if (late) {
      QLOG_WARN("verdict for peer %s dropped: judged after its deadline of %lld ms, when it was answered",
                ipcPeerText(job.request->peer()).c_str(), static_cast<long long>(deadline_.count()));
      continue;
    }
    if (answer && !reply.empty()) job.request->answer(reply);
  }
}

IpcRequestWorkers::Clock::time_point IpcRequestWorkers::collectExpired(Clock::time_point now) {
  const std::string within = "no verdict within " + std::to_string(deadline_.count()) + " ms";
  Clock::time_point nearest = Clock::time_point::max();
  for (auto job = waiting_.begin(); job != waiting_.end();) {
    if (job->deadline > now) {
      nearest = std::min(nearest, job->deadline);
      ++job;
      continue;
    }
    job->unjudgedReason = within + ": it waited for a worker";
    unjudgedJobs_.push_back(std::move(*job));
    job = waiting_.erase(job);
  }
  for (Job& job : judged_) {
    if (!job.unjudgedReason.empty()) continue;
    if (job.deadline > now) {
      nearest = std::min(nearest, job.deadline);
      continue;
    }
    // Its worker goes on, and drops the judgement when it comes.
    job.unjudgedReason = within + ": it was still being judged";
    unjudgedJobs_.push_back(job);
  }
  return nearest;
}

void IpcRequestWorkers::watch() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    const Clock::time_point nearest = collectExpired(Clock::now());
    if (!unjudgedJobs_.empty()) {
      std::deque<Job> jobs;
      jobs.swap(unjudgedJobs_);
      lock.unlock();
      for (Job& job : jobs) {
        const std::string reply = unjudged_(*job.request, job.unjudgedReason);
        if (!reply.empty()) job.request->answer(reply);
        job.request.reset();
      }
      lock.lock();
      continue;
    }
    if (workersEnded_) return;
    if (nearest == Clock::time_point::max()) {
      watched_.wait(lock);
    } else {
      watched_.wait_until(lock, nearest);
    }
  }
}

}  // namespace qvp
