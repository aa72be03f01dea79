#pragma once

#include <llvm/ADT/SmallVector.h>

#include <algorithm>
#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "src/dlp/cap/ConfigActionType.h"
#include "src/dlp/cap/ScannerPolicy.h"
#include "src/dlp/cap/ThreatType.h"

namespace cf {

// The scan's policies that look for one kind of finding, each with its action for
// it, in the order of the scan's policies.
using PolicyActionList = llvm::SmallVector<std::pair<std::shared_ptr<const ScannerPolicy>, ConfigActionType>, 4>;

// What the findings reported to one list of policies left behind, kept beside
// the list by whoever reports many findings to it (threatDetected reads and
// writes it); the list then holds no null policy. Once every policy of the
// list but the first has reached its threshold and holds findings back, and
// the first hands each finding out as it comes, a finding of the same type
// changes the first policy's count and nothing else: while no policy's
// collected findings changed, the next such finding costs the first policy
// alone, however many policies share the keyword.
struct ListAccounting {
  // The last finding left the list so.
  bool settled = false;
  ThreatType type = ThreatType{};
  // The scan's ScanContext::collectedVersion then.
  std::uint64_t collectedVersion = 0;
  // Whether a policy of the list has dictionaries, whose words the contextual
  // rules confirm policy by policy: 0 not asked yet, 1 none, 2 some.
  std::uint8_t dictionaries = 0;
};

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

// The scan's active policies among each interned policy set, for each detector,
// worked out the first time a search needs them: a keyword hit then costs one
// lookup however many policies list the keyword, and working a set out costs
// its size, not its size times the scan's policies.
class ActivePoliciesBySet {
 public:
  using Getter = policy::SkipperByIgnoredProp::Getter;

  // `scanPolicies` must outlive this.
  explicit ActivePoliciesBySet(const PolicySet& scanPolicies) : scanPolicies_(scanPolicies) {}

  // What active_policy_for_threat gives for the set `setIndex` (whose policies
  // are `candidates`) and `getter`. The list stays valid as long as this.
  const PolicyActionList& get(unsigned int setIndex, const PolicySet& candidates, Getter getter) {
    std::list<Entry>& entries = bySet_[setIndex];
    for (const Entry& entry : entries) {
      if (entry.getter == getter) return entry.active;
    }
    entries.push_back({getter, {}, {}});
    PolicyActionList& active = entries.back().active;
    accountingOf_.emplace(&active, &entries.back().accounting);
    const policy::SkipperByIgnoredProp selector(getter);
    for (const auto& candidate : candidates) {
      if (candidate == nullptr || !inScan(candidate.get())) continue;
      const ConfigActionType action = selector.actionOf(*candidate);
      if (action != CONFIG_ACTION_IGNORE) active.emplace_back(candidate, action);
    }
    return active;
  }

  // The accounting kept beside `list` when get() handed it out, else null.
  ListAccounting* accountingFor(const PolicyActionList& list) {
    const auto found = accountingOf_.find(&list);
    return found != accountingOf_.end() ? found->second : nullptr;
  }

  // Whether every policy of the set `setIndex` (`candidates`) holds `test`;
  // false for an empty set. Asked once per set.
  template <typename Test>
  bool all(unsigned int setIndex, const PolicySet& candidates, Test test) {
    const auto known = allOf_.find(setIndex);
    if (known != allOf_.end()) return known->second;
    bool holds = !candidates.empty();
    for (const auto& candidate : candidates) {
      if (candidate == nullptr || !test(*candidate)) {
        holds = false;
        break;
      }
    }
    allOf_.emplace(setIndex, holds);
    return holds;
  }

 private:
  struct Entry {
    Getter getter;
    PolicyActionList active;
    ListAccounting accounting;
  };

  bool inScan(const ScannerPolicy* policy) {
    // A few policies are searched as they stand; more are put in a table once.
    constexpr std::size_t SEARCHED_IN_PLACE = 8;
    if (scanPolicies_.size() <= SEARCHED_IN_PLACE) {
      return std::any_of(scanPolicies_.begin(), scanPolicies_.end(),
                         [policy](const auto& scanned) { return scanned.get() == policy; });
    }
    if (scanSet_.empty()) {
      for (const auto& scanned : scanPolicies_) scanSet_.insert(scanned.get());
    }
    return scanSet_.count(policy) != 0;
  }

  const PolicySet& scanPolicies_;
  std::unordered_set<const ScannerPolicy*> scanSet_;
  // A list per set, so that a list handed out stays where it is as others join.
  std::unordered_map<unsigned int, std::list<Entry>> bySet_;
  std::unordered_map<unsigned int, bool> allOf_;
  std::unordered_map<const PolicyActionList*, ListAccounting*> accountingOf_;
};

}  // namespace cf
