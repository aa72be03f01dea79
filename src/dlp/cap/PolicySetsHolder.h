#pragma once

#include <cstddef>
#include <memory>

#include "src/dlp/cap/ScannerPolicy.h"
#include "src/dlp/cap/SetInterner.h"

namespace cf {

// Interns policy sets so that the many keywords or applications that received the
// same policies in the same order share one set, named by its index. Sets are
// ordered lists: the same policies added in another order make another set. Sets
// are only appended, so an index stays valid until clear. No lock of its own: the
// owner locks around it.
class PolicySetsHolder {
 public:
  // The index of the set made of set `index` (EMPTY_SET_INDEX for none) followed
  // by `policy`; `index` itself when that set already holds the non-null policy.
  // An index that names no set counts as the empty set.
  unsigned int assignPolicySetIndex(const std::shared_ptr<const ScannerPolicy>& policy, unsigned int index);

  // The set named by `index`; null for EMPTY_SET_INDEX or an unknown index.
  const PolicySet* getSet(unsigned int index) const { return sets_.getSet(index); }
  std::size_t size() const { return sets_.size(); }
  void clear() { sets_.clear(); }

 private:
  SetInterner<std::shared_ptr<const ScannerPolicy>, PolicySet> sets_;
};

}  // namespace cf
