#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "src/base/ipc/IpcHandOff.h"
#include "src/util/NonCopyable.h"

namespace qvp {

// The threads that judge the requests the IPC server hands off (the network-DLP
// proxy's uploads, the console user's clipboard text), so that a slow one
// delays only its own answer: the IPC thread hands each ended request over and
// goes on accepting and answering. Each worker judges one request at a time,
// oldest first; up to WAITING_LIMIT requests wait for a worker.
//
// Every request taken gets an answer by its deadline, the verdict deadline
// after it was taken: its judgement when that came in time, else the answer of
// `Unjudged` with why: refused on its way by the server, the waiting line full,
// still waiting or still being judged at the deadline. A judgement that comes
// after its deadline is dropped (logged).
class IpcRequestWorkers : NonCopyable {
 public:
  static constexpr size_t WORKER_COUNT = 2;
  static constexpr size_t WAITING_LIMIT = 32;
  // The proxy's own wait for a verdict is not known: this one is a bound on it.
  static constexpr std::chrono::seconds VERDICT_DEADLINE{30};

  // Gives the reply to a request (in memory or spooled); false when the request
  // is not one to answer (its connection is then closed unanswered).
  using Judge = std::function<bool(const IpcHandOff& request, std::string& reply)>;
  // The reply to a request that gets no judgement, for `reason`.
  using Unjudged = std::function<std::string(const IpcHandOff& request, const std::string& reason)>;

  IpcRequestWorkers(Judge judge, Unjudged unjudged, size_t workers = WORKER_COUNT);
  // Stops: requests still waiting get their answer without a judgement, those
  // being judged are answered first.
  ~IpcRequestWorkers();

  // Takes `request`; from any thread.
  void take(std::unique_ptr<IpcHandOff> request);

  // How long a request may take from its hand-off to its answer:
  // VERDICT_DEADLINE, unless a test changes it for the workers made from then on.
  static std::chrono::milliseconds verdictDeadline();
  static void setVerdictDeadlineForTesting(std::chrono::milliseconds deadline);

 private:
  using Clock = std::chrono::steady_clock;
  struct Job {
    std::shared_ptr<IpcHandOff> request;
    Clock::time_point deadline;
    // Why it is to be answered without a judgement; empty while it may be judged.
    std::string unjudgedReason;
  };

  void work();
  // Answers the requests that get no judgement, as they come.
  void watch();
  // Moves what is past its deadline to the unjudged; the nearest deadline left.
  Clock::time_point collectExpired(Clock::time_point now);

  Judge judge_;
  Unjudged unjudged_;
  const std::chrono::milliseconds deadline_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable watched_;
  std::deque<Job> waiting_;
  std::vector<Job> judged_;  // being judged now
  std::deque<Job> unjudgedJobs_;
  bool stopping_ = false;
  bool workersEnded_ = false;
  std::vector<std::thread> threads_;
  std::thread watcher_;
};

}  // namespace qvp
