#include "src/dlp/cap/PolicySetsHolder.h"

namespace cf {

unsigned int PolicySetsHolder::assignPolicySetIndex(const std::shared_ptr<const ScannerPolicy>& policy,
                                                    unsigned int index) {
  // Shared pointers compare by the object they point to; the null policy is
  // never found, so it is appended again.
  return sets_.assign(policy, index, policy != nullptr);
}

}  // namespace cf
