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

thread_local const std::atomic<bool>* t_judgementStopOrder = nullptr;

}  // namespace

IpcRequestWorkers::IpcRequestWorkers(Judge judge, Unjudged unjudged, size_t workers, BeginJudgement beginJudgement)
    : judge_(std::move(judge)),
      unjudged_(std::move(unjudged)),
      beginJudgement_(std::move(beginJudgement)),
      deadline_(verdictDeadline()) {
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
    // Those being judged are answered by their judgement, or at the end of the
    // grace, when their scans are told to stop.
    const Clock::time_point graceEnd = Clock::now() + STOP_GRACE;
    for (Job& job : judged_) job.deadline = std::min(job.deadline, graceEnd);
  }
  queued_.notify_all();
  watched_.notify_all();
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

const std::atomic<bool>* IpcRequestWorkers::judgementStopOrder() { return t_judgementStopOrder; }

std::string IpcRequestWorkers::noVerdictWithin() const {
  return "no verdict within " + std::to_string(deadline_.count()) + " ms";
}

void IpcRequestWorkers::take(std::unique_ptr<IpcHandOff> request) {
  Job job;
  job.request = std::shared_ptr<IpcHandOff>(std::move(request));
  // What its sender waits for runs from the time it began to send.
  job.deadline = job.request->arrival() + deadline_;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!job.request->refusal().empty()) {
      job.unjudgedReason = job.request->refusal();
    } else if (stopping_) {
      job.unjudgedReason = STOPPING;
    } else if (job.deadline <= Clock::now()) {
      // It took its whole time to arrive: nothing of it was judged.
      job.unjudgedReason = noVerdictWithin() + ": it arrived after its deadline";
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
    const Settle settle = beginJudgement_ ? beginJudgement_() : nullptr;
    t_judgementStopOrder = job.stopOrder.get();
    std::string reply;
    const bool answer = judge_(*job.request, reply);
    t_judgementStopOrder = nullptr;
    job.request->releaseRequest();
    std::string dropped;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto entry = std::find_if(judged_.begin(), judged_.end(),
                                      [&job](const Job& judged) { return judged.request == job.request; });
      dropped = entry->unjudgedReason;
      judged_.erase(entry);
    }
    // The answer leaves as soon as the judgement ends; its findings follow,
    // queued without waiting for room.
    if (dropped.empty() && answer && !reply.empty()) job.request->answer(reply);
    if (settle) settle(dropped);
    if (!dropped.empty()) {
      QLOG_WARN("verdict for peer %s dropped: judged after its deadline, when it was answered without (%s)",
                ipcPeerText(job.request->peer()).c_str(), dropped.c_str());
    }
  }
}

IpcRequestWorkers::Clock::time_point IpcRequestWorkers::collectExpired(Clock::time_point now) {
  const std::string within = noVerdictWithin();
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
    abandon(job, stopping_ ? std::string(STOPPING) : within + ": it was still being judged");
  }
  return nearest;
}

void IpcRequestWorkers::abandon(Job& job, const std::string& reason) {
  // Its worker drops the judgement when it comes, and its scans end early.
  job.unjudgedReason = reason;
  job.stopOrder->store(true);
  unjudgedJobs_.push_back(job);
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
