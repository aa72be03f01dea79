#pragma once

#include <atomic>

namespace qvp {

class QvpContext;
class EventsLog;

// Periodic device enforcement. This build enforces nothing periodically: its
// thread body returns at once, and it checks no installation files.
class DeviceStatusChecker {
 public:
  int doCheck(QvpContext* context) {
    (void)context;
    return 0;
  }
  void stop() {}
  // True when an integrity event was recorded for a missing installation file.
  bool integrityCheck(EventsLog& eventsLog) {
    (void)eventsLog;
    return false;
  }
  // New rights were installed: the next check re-evaluates every device.
  void setPolicyChanged() { policyChanged_ = true; }
  bool policyChanged() const { return policyChanged_; }

 private:
  std::atomic<bool> policyChanged_{false};
};

}  // namespace qvp
