#pragma once

#include <mutex>
#include <utility>
#include <vector>

namespace qvp {

class OptionsStore;
class QvpContext;

// Server communication state machine. This build holds no conversation with the
// management server: it keeps its settings store, and its thread body returns
// at once. Wake-ups are recorded, so that their callers can be checked.
class StateMachine {
 public:
  // Bits of a wake-up's reasons.
  using WakeReason = int;
  static constexpr WakeReason WAKE_FULL_REPROVISIONING = 1;

  bool initialize(OptionsStore& options) {
    options_ = &options;
    return true;
  }
  int run(QvpContext* context) {
    (void)context;
    return 0;
  }
  void stop() {}

  // `count` new events are waiting for upload; `reasons` asks for more than an
  // upload round.
  void setEvents(int count, WakeReason reasons) {
    std::lock_guard<std::mutex> guard(lock_);
    if (wakeUps_.size() >= MAX_WAKE_UPS_KEPT) wakeUps_.erase(wakeUps_.begin());
    wakeUps_.emplace_back(count, reasons);
  }
  // The latest (count, reasons) pairs, oldest first.
  std::vector<std::pair<int, WakeReason>> wakeUps() const {
    std::lock_guard<std::mutex> guard(lock_);
    return wakeUps_;
  }

 private:
  // Only the latest wake-ups are kept, so a long run does not grow.
  static constexpr size_t MAX_WAKE_UPS_KEPT = 1000;

  OptionsStore* options_ = nullptr;
  mutable std::mutex lock_;
  std::vector<std::pair<int, WakeReason>> wakeUps_;
};

}  // namespace qvp
