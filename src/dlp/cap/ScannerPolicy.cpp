#include "src/dlp/cap/ScannerPolicy.h"

#include <algorithm>

#include "src/dlp/cap/OutlookWhitelist.h"

namespace cf {
namespace {

void addKey(std::vector<ScannerPolicy::ActionKey>& keys, const char* contentKey, const char* entryKey,
            ScannerPolicy::ActionField field) {
  if (contentKey != nullptr) {
    keys.push_back(ScannerPolicy::ActionKey{contentKey, entryKey, field});
  }
}

}  // namespace

ScannerPolicy::ScannerPolicy(const std::string& name) : name_(name) { setDefaults(CONFIG_ACTION_IGNORE); }

void ScannerPolicy::reset(ConfigActionType action) { setDefaults(action); }

void ScannerPolicy::setThreatThreshold(std::int32_t threshold, bool global) {
  threatThreshold_ = threshold < 1 ? 1 : threshold;
  isGlobalThreshold_ = global;
}

void ScannerPolicy::setRecipientsWhiteList(const std::vector<std::string>& entries) {
  recipientsWhiteList_.clear();
  for (const std::string& entry : entries) {
    recipientsWhiteList_.push_back(OutlookWhitelist::comparableForm(entry));
  }
  std::sort(recipientsWhiteList_.begin(), recipientsWhiteList_.end());
  recipientsWhiteList_.erase(std::unique(recipientsWhiteList_.begin(), recipientsWhiteList_.end()),
                             recipientsWhiteList_.end());
}

void ScannerPolicy::setDefaults(ConfigActionType action) {
  policyType_ = 1;
  policyId_ = 0;
  kind_.clear();
  policyAction_ = action;
  // Transfer channels stay off whatever the detectors do: a reset policy is asked
  // about content, never about a channel.
  transferInfo_ = TransferInfo();
  ccFlags_ = 0;
  for (ConfigActionType& field : actions_) {
    field = action;
  }
  wordListIsCaseSensitive_ = false;
  wordListWholeWordsOnly_ = false;
  hideNotifications_ = false;
  isGlobalThreshold_ = false;
  fileSizeThreshold_ = 0;
  threatThreshold_ = 1;
}

const std::vector<ScannerPolicy::ActionKey>& ScannerPolicy::contentActionKeys() {
  static const std::vector<ActionKey> keys = [] {
    std::vector<ActionKey> all;
#define CF_POLICY_KEY(FIELD, contentKey, entryKey) addKey(all, contentKey, entryKey, FIELD);
#define CF_POLICY_SETTABLE_KEY(FIELD, getter, setter, contentKey, entryKey) CF_POLICY_KEY(FIELD, contentKey, entryKey)
#define CF_POLICY_LOADED_KEY(FIELD, getter, contentKey, entryKey) CF_POLICY_KEY(FIELD, contentKey, entryKey)
#define CF_POLICY_NO_KEY(FIELD)
    CF_SCANNER_POLICY_ACTIONS(CF_POLICY_SETTABLE_KEY, CF_POLICY_LOADED_KEY, CF_POLICY_NO_KEY, CF_POLICY_KEY)
#undef CF_POLICY_KEY
#undef CF_POLICY_SETTABLE_KEY
#undef CF_POLICY_LOADED_KEY
#undef CF_POLICY_NO_KEY
    return all;
  }();
  return keys;
}

void ScannerPolicy::applyContentActions(const ActionTextLookup& textOf) {
  for (const ActionKey& key : contentActionKeys()) {
    const char* text = textOf(key.contentKey, key.entryKey);
    if (text != nullptr && text[0] != '\0') {
      actions_[key.field] = parseConfigAction(text);
    }
  }
}

}  // namespace cf
