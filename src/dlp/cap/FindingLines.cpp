#include "src/dlp/cap/FindingLines.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "src/dlp/cap/ScanContext.h"
#include "src/util/Logger.h"

namespace cf {

namespace {

using Clock = std::chrono::steady_clock;

const std::chrono::minutes REQUESTER_INTERVAL(1);
// Requesters are local users, few at a time; one past this many makes room by
// forgetting those whose minute is over.
const size_t REQUESTERS_REMEMBERED = 64;

// The lines each requester's scans wrote in its current minute.
class RequesterBudgets {
 public:
  bool take(const std::string& requester) {
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = budgets_.find(requester);
    if (found == budgets_.end()) {
      if (budgets_.size() >= REQUESTERS_REMEMBERED) forgetPast(now);
      found = budgets_.emplace(requester, Budget{now, 0}).first;
    }
    Budget& budget = found->second;
    if (now - budget.start >= REQUESTER_INTERVAL) budget = Budget{now, 0};
    if (budget.used >= FINDING_LINES_PER_REQUESTER) return false;
    ++budget.used;
    return true;
  }

  void reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    budgets_.clear();
  }

 private:
  struct Budget {
    Clock::time_point start;
    unsigned long used;
  };

  void forgetPast(Clock::time_point now) {
    for (auto entry = budgets_.begin(); entry != budgets_.end();) {
      entry = now - entry->second.start >= REQUESTER_INTERVAL ? budgets_.erase(entry) : std::next(entry);
    }
    // All within their minute: the oldest minute goes.
    if (budgets_.size() < REQUESTERS_REMEMBERED) return;
    auto oldest = budgets_.begin();
    for (auto entry = budgets_.begin(); entry != budgets_.end(); ++entry) {
      if (entry->second.start < oldest->second.start) oldest = entry;
    }
    budgets_.erase(oldest);
  }

  std::mutex mutex_;
  std::map<std::string, Budget> budgets_;
};

RequesterBudgets& requesterBudgets() {
  static RequesterBudgets budgets;
  return budgets;
}

}  // namespace

bool takeFindingLine(ScanContext& context) {
  if (!qvp::logIsWritten()) return false;
  if (!context.findingLines) context.findingLines = std::make_shared<ScanFindingLines>(context.path, context.requester);
  return context.findingLines->take();
}

ScanFindingLines::ScanFindingLines(std::string scanName, std::string requester)
    : scanName_(std::move(scanName)), requester_(std::move(requester)) {}

ScanFindingLines::~ScanFindingLines() {
  const unsigned long withheld = withheld_.load();
  if (withheld == 0) return;
  QLOG_INFO("lines about findings of the scan of '%s' not written: %lu (over %lu a scan, or %lu a minute for %s); "
            "each finding is stored as an event",
            scanName_.c_str(), withheld, FINDING_LINES_PER_SCAN, FINDING_LINES_PER_REQUESTER,
            requester_.empty() ? "the agent's own scans" : requester_.c_str());
}

bool ScanFindingLines::take() {
  // Past its own share the scan no longer asks the requester's.
  if (written_.load(std::memory_order_relaxed) >= FINDING_LINES_PER_SCAN || !requesterBudgets().take(requester_)) {
    withheld_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  written_.fetch_add(1, std::memory_order_relaxed);
  return true;
}

void resetFindingLineBudgetsForTesting() { requesterBudgets().reset(); }

}  // namespace cf
