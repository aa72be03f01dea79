#include "src/dlp/cap/PolicySetsHolder.h"

#include <algorithm>

namespace cf {

unsigned int PolicySetsHolder::assignPolicySetIndex(const std::shared_ptr<const ScannerPolicy>& policy,
                                                    unsigned int index) {
  PolicySet candidate;
  if (index < sets_.size()) {
    const PolicySet& base = sets_[index];
    if (policy && std::find(base.begin(), base.end(), policy) != base.end()) {
      return index;
    }
    candidate = base;
  }
  candidate.push_back(policy);

  // Shared pointers compare by the object they point to.
  for (std::size_t i = 0; i < sets_.size(); ++i) {
    if (sets_[i] == candidate) {
      return static_cast<unsigned int>(i);
    }
  }
  sets_.push_back(std::move(candidate));
  return static_cast<unsigned int>(sets_.size() - 1);
}

}  // namespace cf
