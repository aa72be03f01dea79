#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

namespace cf {

// The decompressed bytes one scan may still produce. Every decompressing filter
// of the scan's chain draws on the same budget, at every depth, so that archives
// nested in archives cannot multiply it. Once it is spent, every later
// decompression of the scan is left undone.
class ExpansionBudget {
 public:
  explicit ExpansionBudget(uint64_t limit = 0) : limit_(limit), left_(limit) {}

  uint64_t limit() const { return limit_; }
  uint64_t left() const { return left_; }
  bool spent() const { return left_ == 0; }
  // At most `wanted`, and no more than is left.
  uint64_t allow(uint64_t wanted) const { return std::min(wanted, left_); }
  // Counts `produced` decompressed bytes; never below 0.
  void spend(uint64_t produced) { left_ -= std::min(produced, left_); }
  // True only the first time it is asked: the filter that finds the budget spent
  // first says so in the log, the others do not repeat it.
  bool firstToFindItSpent() {
    if (told_) return false;
    told_ = true;
    return true;
  }
  // For a filter that finds the budget spent: the first to find it logs
  // "Skipped <skipped>: the scan's expansion budget of N bytes is spent"; the
  // answer is the cause that marks the scan cut short, "<subject>: the expansion
  // budget of N bytes is spent".
  std::string reportSpent(const std::string& skipped, const std::string& subject);

 private:
  uint64_t limit_;
  uint64_t left_;
  bool told_ = false;
};

}  // namespace cf
