#pragma once

#include <chrono>
#include <mutex>

namespace qvp {

// A number of log lines allowed per interval, shared by the threads that write
// them: once it is spent, the lines of that kind go to a lower level until the
// interval ends, so that a flood of one kind of line cannot rotate the others
// out of the log.
class LineBudget {
 public:
  enum Outcome {
    WITHIN,      // the line is written as usual
    FIRST_OVER,  // the budget has just been spent: say so once, then lower the line
    OVER,        // the budget was spent earlier in this interval
  };

  LineBudget(unsigned long linesPerInterval, std::chrono::steady_clock::duration interval)
      : linesPerInterval_(linesPerInterval), interval_(interval) {}

  Outcome take(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now()) {
    std::lock_guard<std::mutex> guard(lock_);
    if (used_ == 0 || now - intervalStart_ >= interval_) {
      intervalStart_ = now;
      used_ = 0;
    }
    ++used_;
    if (used_ <= linesPerInterval_) return WITHIN;
    return used_ == linesPerInterval_ + 1 ? FIRST_OVER : OVER;
  }

 private:
  const unsigned long linesPerInterval_;
  const std::chrono::steady_clock::duration interval_;
  std::mutex lock_;
  std::chrono::steady_clock::time_point intervalStart_;
  unsigned long used_ = 0;
};

}  // namespace qvp
