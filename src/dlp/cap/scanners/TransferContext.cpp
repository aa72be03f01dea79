#include "src/dlp/cap/scanners/TransferContext.h"

#include <strings.h>

#include <optional>

#include "src/dlp/cap/ScannerConfig.h"

namespace cf {

const char TOVMIRA_PLACEHOLDER[] = "Tovmira_Cap";

namespace tc {

namespace {

bool namesUser(const ScannerPolicy& policy, const std::string& user) {
  const std::vector<std::string>& users = policy.getUsersList();
  if (user.empty() || users.empty()) return true;
  for (const std::string& listed : users) {
    if (strcasecmp(listed.c_str(), user.c_str()) == 0) return true;
  }
  return false;
}

// A channel of the context that the policy watches; the storage-device channel
// only for the policy of the device the file lies on.
bool watchesChannel(const ScannerPolicy& policy, std::uint8_t flags, int devicePolicyId) {
  const ScannerPolicy::TransferInfo& transfer = policy.getTransferInfo();
  if ((flags & TRANSFER_NETWORK_SHARE) != 0 && transfer.networkShares != CONFIG_ACTION_IGNORE) return true;
  if ((flags & TRANSFER_STORAGE_DEVICE) != 0 && transfer.removableStorage != CONFIG_ACTION_IGNORE &&
      devicePolicyId == policy.getPolicyId()) {
    return true;
  }
  if ((flags & TRANSFER_CLIPBOARD) != 0 && transfer.clipboard != CONFIG_ACTION_IGNORE) return true;
  if ((flags & TRANSFER_PRINT_SCREEN) != 0 && transfer.printScreen != CONFIG_ACTION_IGNORE) return true;
  if ((flags & TRANSFER_NETWORK_TRAFFIC) != 0 && transfer.networkTraffic != CONFIG_ACTION_IGNORE) return true;
  return false;
}

}  // namespace

bool TransferContext::match(const std::shared_ptr<const ScannerPolicy>& policy, const ScannerConfig& config,
                            TransferChannels* channels) const {
  if (!namesUser(*policy, user)) return false;
  if (watchesChannel(*policy, flags, devicePolicyId)) return true;
  if (appName == nullptr) return false;
  const std::optional<PolicySet> appPolicies = config.getAppPolicies(appName, channels, policy);
  if (!appPolicies) return false;
  for (const std::shared_ptr<const ScannerPolicy>& listed : *appPolicies) {
    if (listed == policy) return true;
  }
  return false;
}

}  // namespace tc

void getTransferContextPolicies(const ScannerConfig& config, const tc::TransferContext& context, PolicySet& out,
                                TransferChannels* channels) {
  out.clear();
  // A copy, so that a reload while the policies are tested does not disturb them.
  PolicySet loaded;
  config.getPoliciesList(loaded);
  for (const std::shared_ptr<const ScannerPolicy>& policy : loaded) {
    if (context.match(policy, config, channels)) out.push_back(policy);
  }
}

}  // namespace cf
