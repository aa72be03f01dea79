#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/WaitUntil.h"

namespace qvp_test {

// Work run on a thread of its own that gets stuck in I/O (a FIFO nobody
// writes, a server that never answers) until `unblock` lets it go, so that a
// test can show what other threads still get meanwhile. However the test ends,
// the destructor keeps unblocking (for a bounded time) and joins every thread,
// so a failing test does not hang.
class StuckWork {
 public:
  StuckWork(std::function<void()> work, std::function<void()> unblock) : unblock_(std::move(unblock)) {
    thread_ = std::thread([this, work] {
      work();
      done_ = true;
    });
  }
  ~StuckWork() {
    release();
    thread_.join();
    // Threads still waiting in othersGetThrough end now that the work has.
    others_.clear();
  }
  StuckWork(const StuckWork&) = delete;
  StuckWork& operator=(const StuckWork&) = delete;

  bool done() const { return done_; }

  // Whether `action`, run on a thread of its own, ends within `limit`. A thread
  // still waiting then is joined once the work was let go.
  bool othersGetThrough(std::function<void()> action, std::chrono::milliseconds limit = std::chrono::seconds(1)) {
    others_.push_back(std::async(std::launch::async, std::move(action)));
    return others_.back().wait_for(limit) == std::future_status::ready;
  }

  // Unblocks until the work has ended, for at most 10 s; whether it ended.
  bool release() {
    return waitUntil(
        [this] {
          if (done_) return true;
          unblock_();
          return done_.load();
        },
        10000);
  }

 private:
  std::function<void()> unblock_;
  std::atomic<bool> done_{false};
  std::thread thread_;
  std::vector<std::future<void>> others_;
};

// Unblocks a reader of the FIFO `path`: opening it for writing meets a reader
// waiting in its open, and closing it gives that reader the end of the file.
// Without a reader waiting (or a FIFO) nothing happens.
inline void letFifoReaderGo(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) close(fd);
}

}  // namespace qvp_test
