#include "src/base/ipc/RizezeRequestWorkers.h"

#include <utility>

#include "src/util/Logger.h"

namespace qvp {

RizezeRequestWorkers::RizezeRequestWorkers(Judge judge, size_t workers) : judge_(std::move(judge)) {
  for (size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
}

RizezeRequestWorkers::~RizezeRequestWorkers() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  queued_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  queue_.clear();
}

bool RizezeRequestWorkers::offer(std::unique_ptr<IpcHandOff>& request) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ || queue_.size() >= QUEUE_LIMIT) return false;
    queue_.push_back(std::move(request));
  }
  queued_.notify_one();
  return true;
}

void RizezeRequestWorkers::work() {
  for (;;) {
    std::unique_ptr<IpcHandOff> request;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      request = std::move(queue_.front());
      queue_.pop_front();
    }
    std::string reply;
    const bool answer = judge_(*request, reply);
    request->releaseRequest();
    if (answer && !reply.empty()) request->answer(reply);
  }
}

}  // namespace qvp
