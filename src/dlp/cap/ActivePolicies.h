#pragma once

#include <llvm/ADT/SmallVector.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "src/dlp/cap/ConfigActionType.h"
#include "src/dlp/cap/ScannerPolicy.h"

namespace cf {

// The scan's policies that look for one kind of finding, each with its action for
// it, in the order of the scan's policies.
using PolicyActionList = llvm::SmallVector<std::pair<std::shared_ptr<const ScannerPolicy>, ConfigActionType>, 4>;

namespace policy {

// Selects policies by one detector's action: a policy whose action is ignore is
// skipped.
class SkipperByIgnoredProp {
 public:
  using Getter = ConfigActionType (ScannerPolicy::*)() const;

  explicit SkipperByIgnoredProp(Getter getter) : getter_(getter) {}

  ConfigActionType actionOf(const ScannerPolicy& policy) const { return (policy.*getter_)(); }

 private:
  Getter getter_;
};

}  // namespace policy

// Appends to `out`, in the scan's order, every policy of `scanPolicies` whose
// action for the selector is not ignore. Returns the first action appended, or
// ignore: the summary a detector uses to decide whether to run at all.
template <typename Selector>
ConfigActionType active_policy_for_threat2(const PolicySet& scanPolicies, PolicyActionList& out, Selector getter) {
  ConfigActionType first = CONFIG_ACTION_IGNORE;
  for (const auto& policy : scanPolicies) {
    const ConfigActionType action = getter.actionOf(*policy);
    if (action == CONFIG_ACTION_IGNORE) continue;
    if (first == CONFIG_ACTION_IGNORE) first = action;
    out.emplace_back(policy, action);
  }
  return first;
}

// The same over `candidates` (the policies that own a matched item), in their
// order: a candidate that is not one of the scan's policies is skipped.
template <typename Selector>
ConfigActionType active_policy_for_threat(const PolicySet& scanPolicies, const PolicySet& candidates,
                                          PolicyActionList& out, Selector getter) {
  ConfigActionType first = CONFIG_ACTION_IGNORE;
  for (const auto& candidate : candidates) {
    if (candidate == nullptr ||
        std::find(scanPolicies.begin(), scanPolicies.end(), candidate) == scanPolicies.end()) {
      continue;
    }
    const ConfigActionType action = getter.actionOf(*candidate);
    if (action == CONFIG_ACTION_IGNORE) continue;
    if (first == CONFIG_ACTION_IGNORE) first = action;
    out.emplace_back(candidate, action);
  }
  return first;
}

}  // namespace cf
