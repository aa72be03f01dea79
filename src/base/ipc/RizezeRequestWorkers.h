#pragma once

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

// The threads that judge the network-DLP proxy's requests, so that a slow
// upload delays only its own verdict: the IPC thread hands each whole request
// over and goes on accepting and answering. Each worker judges one request at a
// time; at most QUEUE_LIMIT requests wait for a worker, and a request offered
// while the queue is full is refused (its connection waits with the server).
class RizezeRequestWorkers : NonCopyable {
 public:
  static constexpr size_t WORKER_COUNT = 2;
  static constexpr size_t QUEUE_LIMIT = 4;

  // Gives the reply to a request (in memory or spooled); false when the request
  // is not one to answer (its connection is then closed unanswered).
  using Judge = std::function<bool(const IpcHandOff& request, std::string& reply)>;

  explicit RizezeRequestWorkers(Judge judge, size_t workers = WORKER_COUNT);
  // Stops: requests still queued are dropped unanswered, those being judged
  // are answered first.
  ~RizezeRequestWorkers();

  // Takes `request` (moving it out) when the queue has room; false otherwise.
  bool offer(std::unique_ptr<IpcHandOff>& request);

 private:
  void work();

  Judge judge_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<std::unique_ptr<IpcHandOff>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace qvp
