#include "src/dlp/cap/LoadedPolicies.h"

#include <malloc/malloc.h>

#include <atomic>

#include "src/dlp/cap/FileBlacklist.h"
#include "src/dlp/cap/IgnoredMimeTypes.h"
#include "src/dlp/cap/LocationRules.h"
#include "src/dlp/cap/contextual_scan/RulePack.h"
#include "src/dlp/cap/detect/RegularExpressions.h"
#include "src/dlp/cap/detect/WhitelistedCapFile.h"

namespace cf {

namespace {

// The deleter every LoadedPolicies is made with. It knows the object it deletes,
// so any pointer that shares its ownership (a policy handed out from it) finds
// the object through std::get_deleter, without a registry or a lock.
struct LoadedPoliciesDeleter {
  LoadedPolicies* self;
  void operator()(LoadedPolicies* loaded) const {
    const bool heldPolicies = !loaded->policies.empty();
    delete loaded;
    // A large load is hundreds of thousands of small blocks, which the
    // allocator would keep: the next load would reuse them, but until then the
    // agent would stay about as large as two loads.
    if (heldPolicies) malloc_zone_pressure_relief(nullptr, 0);
  }
};

std::atomic<std::uint64_t> nextSerial{1};

}  // namespace

LoadedPolicies::LoadedPolicies()
    : regExpMatcher(std::make_unique<RegularExpressions>()),
      whitelistedFiles(std::make_unique<WhitelistedCapFile>()),
      ignoredMimes(std::make_unique<IgnoredMimeTypes>()),
      fileBlacklist(std::make_unique<FileBlacklist>()),
      locationRules(std::make_unique<LocationRules>()),
      rulePack(std::make_unique<contextual::RulePack>()),
      serial(nextSerial.fetch_add(1, std::memory_order_relaxed)) {}

LoadedPolicies::~LoadedPolicies() {
  // The policies go first: the structures below hold them too.
  policies.clear();
}

std::shared_ptr<LoadedPolicies> LoadedPolicies::create() {
  auto* loaded = new LoadedPolicies();
  return std::shared_ptr<LoadedPolicies>(loaded, LoadedPoliciesDeleter{loaded});
}

std::shared_ptr<const LoadedPolicies> LoadedPolicies::ownerOf(const std::shared_ptr<const ScannerPolicy>& policy) {
  const auto* deleter = std::get_deleter<LoadedPoliciesDeleter>(policy);
  if (deleter == nullptr) return nullptr;
  return std::shared_ptr<const LoadedPolicies>(policy, deleter->self);
}

std::shared_ptr<const ScannerPolicy> LoadedPolicies::handOut(const std::shared_ptr<const LoadedPolicies>& owner,
                                                             const std::shared_ptr<const ScannerPolicy>& policy) {
  return std::shared_ptr<const ScannerPolicy>(owner, policy.get());
}

PolicySet LoadedPolicies::handOut(const std::shared_ptr<const LoadedPolicies>& owner, const PolicySet& policies) {
  PolicySet out;
  out.reserve(policies.size());
  for (const auto& policy : policies) out.push_back(handOut(owner, policy));
  return out;
}

}  // namespace cf
