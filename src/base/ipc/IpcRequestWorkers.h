#pragma once

#include <atomic>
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
// after it arrived (its connection was accepted): its judgement when that came
// in time, else the answer of `Unjudged` with why: refused on its way by the
// server, arrived after its deadline, the waiting line full, still waiting or
// still being judged at the deadline, or the workers stopping. A judgement that comes after its deadline
// is dropped (logged), and its scans are told to stop (judgementStopOrder).
// A stop answers what waits at once and gives the judgements under way
// STOP_GRACE to end.
class IpcRequestWorkers : NonCopyable {
 public:
  static constexpr size_t WORKER_COUNT = 2;
  static constexpr size_t WAITING_LIMIT = 32;
  // The proxy's own wait for a verdict is not known: this one is a bound on it.
  static constexpr std::chrono::seconds VERDICT_DEADLINE{30};
  // How long a stop waits for the judgements under way before it answers them
  // without and tells their scans to stop.
  static constexpr std::chrono::seconds STOP_GRACE{2};

  // Gives the reply to a request (in memory or spooled); false when the request
  // is not one to answer (its connection is then closed unanswered).
  using Judge = std::function<bool(const IpcHandOff& request, std::string& reply)>;
  // The reply to a request that gets no judgement, for `reason`.
  using Unjudged = std::function<std::string(const IpcHandOff& request, const std::string& reason)>;

  // Called on a worker's thread once a judgement has ended, its fate is known
  // and its answer (when it is the answer) has left: with an empty text when
  // its reply is the answer, else with why it was dropped. It must not wait.
  using Settle = std::function<void(const std::string& dropped)>;
  // Called on a worker's thread as a judgement begins (the findings reported
  // meanwhile can then wait for its fate); null: nothing is.
  using BeginJudgement = std::function<Settle()>;

  IpcRequestWorkers(Judge judge, Unjudged unjudged, size_t workers = WORKER_COUNT,
                    BeginJudgement beginJudgement = nullptr);
  // Stops: requests still waiting get their answer without a judgement, those
  // being judged are answered first.
  ~IpcRequestWorkers();

  // Takes `request`; from any thread.
  void take(std::unique_ptr<IpcHandOff> request);

  // How long a request may take from its hand-off to its answer:
  // VERDICT_DEADLINE, unless a test changes it for the workers made from then on.
  static std::chrono::milliseconds verdictDeadline();
  static void setVerdictDeadlineForTesting(std::chrono::milliseconds deadline);

  // Set once the request whose judgement the calling thread runs has been
  // answered without it (past its deadline, or at a stop): the scans of that
  // judgement look at it to end early. Null on a thread that runs none.
  static const std::atomic<bool>* judgementStopOrder();

 private:
  using Clock = std::chrono::steady_clock;
  struct Job {
    std::shared_ptr<IpcHandOff> request;
    Clock::time_point deadline;
    // Why it is to be answered without a judgement; empty while it may be judged.
    std::string unjudgedReason;
    // Set with the reason while it is being judged.
    std::shared_ptr<std::atomic<bool>> stopOrder = std::make_shared<std::atomic<bool>>(false);
  };

  void work();
  // Answers the requests that get no judgement, as they come.
  void watch();
  // Moves what is past its deadline to the unjudged; the nearest deadline left.
  Clock::time_point collectExpired(Clock::time_point now);

  // "no verdict within N ms", how a reason of the deadline begins.
  std::string noVerdictWithin() const;
  // Answers `job`, being judged, without its judgement, for `reason`.
  void abandon(Job& job, const std::string& reason);

  Judge judge_;
  Unjudged unjudged_;
  BeginJudgement beginJudgement_;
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
