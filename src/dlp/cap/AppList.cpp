#include "src/dlp/cap/AppList.h"

#include <strings.h>

#include <algorithm>

namespace cf {

std::vector<AppInfo>::const_iterator AppList::lowerBound(const char* name) const {
  return std::lower_bound(apps_.begin(), apps_.end(), name, [](const AppInfo& app, const char* wanted) {
    return strcasecmp(app.name.c_str(), wanted) < 0;
  });
}

void AppList::add(const char* name, TransferChannels channels, const std::shared_ptr<const ScannerPolicy>& policy) {
  if (name == nullptr) {
    return;
  }
  auto found = lowerBound(name);
  if (found != apps_.end() && strcasecmp(found->name.c_str(), name) == 0) {
    AppInfo& app = apps_[found - apps_.begin()];
    app.policySetIndex = policySets_.assignPolicySetIndex(policy, app.policySetIndex);
    app.channels |= channels;
    return;
  }
  AppInfo app{name, policySets_.assignPolicySetIndex(policy, EMPTY_SET_INDEX), channels};
  apps_.insert(found, std::move(app));
}

const PolicySet* AppList::search(const char* name, TransferChannels channels, TransferChannels* appChannels) const {
  if (name == nullptr) {
    return nullptr;
  }
  auto found = lowerBound(name);
  if (found == apps_.end() || strcasecmp(found->name.c_str(), name) != 0) {
    return nullptr;
  }
  if (appChannels != nullptr) {
    *appChannels = found->channels;
  }
  if ((found->channels & channels) == 0 || (found->channels & enabledChannels_ & CHANNELS_NETWORK) != 0) {
    return nullptr;
  }
  return policySets_.getSet(found->policySetIndex);
}

std::vector<std::string> AppList::getAppsForChannel(TransferChannels mask) const {
  std::vector<std::string> names;
  for (const AppInfo& app : apps_) {
    if ((app.channels & mask) != 0) {
      names.push_back(app.name);
    }
  }
  return names;
}

void AppList::clear() {
  apps_.clear();
  policySets_.clear();
}

}  // namespace cf
