#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "src/dlp/cap/PolicySetsHolder.h"
#include "src/dlp/cap/ScannerPolicy.h"
#include "src/dlp/cap/TransferChannels.h"

namespace cf {

// One application named by content policies.
struct AppInfo {
  // The process name in the case of its first mention.
  std::string name;
  unsigned int policySetIndex;
  // The union of the channels of all its mentions.
  TransferChannels channels;
};

// The applications that content policies name, each with the set of those
// policies and the channels on which they apply. Application names compare
// without regard to case. No lock of its own: the scanner configuration's
// application-list lock guards it.
class AppList {
 public:
  AppList() = default;

  // The channels in use: every channel while network DLP is enabled, else only
  // file transfers.
  void setEnabledChannels(TransferChannels channels) { enabledChannels_ = channels; }
  TransferChannels getEnabledChannels() const { return enabledChannels_; }

  // Records that `policy` applies to the application `name` on `channels`. A
  // second mention of the name, in any case, adds the policy to its set and the
  // channels to its channels.
  void add(const char* name, TransferChannels channels, const std::shared_ptr<const ScannerPolicy>& policy);

  // The policy set of the application `name` for a transfer on `channels`, or
  // null. Null also when the application is listed on a network-DLP channel while
  // network DLP is enabled: its traffic belongs to the proxy. When the
  // application is listed and `appChannels` is not null, `*appChannels` receives
  // its channels. The set stays valid until the list is next changed.
  const PolicySet* search(const char* name, TransferChannels channels, TransferChannels* appChannels) const;

  // The names of the applications listed on at least one channel of `mask`, in
  // list order.
  std::vector<std::string> getAppsForChannel(TransferChannels mask) const;

  std::size_t size() const { return apps_.size(); }
  // Removes every application and policy set; the enabled channels stay.
  void clear();

 private:
  // The first entry whose name is not less than `name`, ignoring case.
  std::vector<AppInfo>::const_iterator lowerBound(const char* name) const;

  // Ascending by name, ignoring case; no two names equal ignoring case.
  std::vector<AppInfo> apps_;
  PolicySetsHolder policySets_;
  TransferChannels enabledChannels_ = CHANNEL_FILE_TRANSFER;
};

}  // namespace cf
