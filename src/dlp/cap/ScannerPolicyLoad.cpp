// How one policy of the stored policy document becomes a ScannerPolicy.

#include <tinyxml.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <string>

#include "src/dlp/cap/ConfigListReader.h"
#include "src/dlp/cap/Dictionaries.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/dlp/cap/ScannerPolicy.h"
#include "src/dlp/cap/SoapAdapter.h"
#include "src/dlp/cap/SoapMapWalk.h"
#include "src/util/Logger.h"

namespace cf {
namespace {

using ElementMap = std::map<std::string, TiXmlElement*>;

// The value element stored under `key`; null when the key is missing.
TiXmlElement* elementOf(const ElementMap& map, const char* key) {
  const auto found = map.find(key);
  return found != map.end() ? found->second : nullptr;
}

// The text stored under `key`; null when the key is missing or has no text.
const char* textOf(const ElementMap& map, const char* key) { return soap_map::textOf(elementOf(map, key)); }

// A decimal integer as the console writes it; text that is not a number reads as
// 0, and a number beyond 32 bits is held at the nearest bound.
std::int32_t readInt32(const char* text) {
  const long long value = std::strtoll(text, nullptr, 10);
  if (value < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);
}

// The item that holds `value` (its parent), from which the map readers find the
// item by its key.
TiXmlElement* holdingItem(TiXmlElement* value) {
  return value != nullptr && value->Parent() != nullptr ? value->Parent()->ToElement() : nullptr;
}

// One transfer action of the policy map: set from its text with a DEBUG line
// "<label> action: <text>", or left as it is with the INFO line `missingLine`.
void readTransferAction(const ElementMap& policyMap, const char* key, ConfigActionType& field, const char* label,
                        const char* missingLine) {
  if (const char* text = textOf(policyMap, key)) {
    field = parseConfigAction(text);
    QLOG_DEBUG("%s action: %s", label, text);
  } else {
    QLOG_INFO("%s", missingLine);
  }
}

struct HipaaList {
  const char* key;
  WordCategory category;
  ScannerPolicy::ActionField field;
  const char* label;
};

// The entries of the policy map whose value is itself a list or a map.
const char* const NESTED_KEYS[] = {
    "app-list",  "users",      "app-list-channel", "content",        "settings",        "file-type",
    "word-list", "dictionary-list", "files-list",  "hipaa-drugs",    "hipaa-diseases",  "hipaa-companies",
    "recipient-whitelist", "regex-list", "cap-whitelist",
};

// The nested values that are maps by name, whose entries each need their key.
const char* const KEYED_MAPS[] = {"content", "settings"};

const HipaaList HIPAA_LISTS[] = {
    {"hipaa-drugs", WORD_CATEGORY_HIPAA_DRUGS, ScannerPolicy::HIPAA_DRUGS, "drugs"},
    {"hipaa-diseases", WORD_CATEGORY_HIPAA_DISEASES, ScannerPolicy::HIPAA_DISEASES, "diseases"},
    {"hipaa-companies", WORD_CATEGORY_HIPAA_COMPANIES, ScannerPolicy::HIPAA_COMPANIES, "companies"},
};

}  // namespace

ScannerPolicy::LoadOutcome ScannerPolicy::load(SoapAdapter& /*adapter*/,
                                               std::vector<std::pair<std::string, TiXmlElement*>>& globalItems,
                                               TiXmlElement* value, ScannerConfig& config,
                                               const std::shared_ptr<const ScannerPolicy>& self,
                                               const char* requiredKind) {
  QLOG_INFO("Loading policy: %s", name_.c_str());
  const auto unreadable = [this](const char* part) {
    QLOG_WARN("The policy %s cannot be read: %s", name_.c_str(), part);
    return LoadOutcome::UNREADABLE;
  };
  // The map is read from the item that holds the value, which carries the name.
  // A policy always carries entries: an empty one is a damaged one.
  ElementMap policyMap;
  if (value == nullptr || !soap_map::isKeyedMap(value) ||
      !SoapAdapter::getMapItemMap(holdingItem(value), name_, policyMap) || policyMap.empty()) {
    return unreadable("its value is not a map");
  }
  for (const char* key : NESTED_KEYS) {
    if (!soap_map::holdsEntries(elementOf(policyMap, key))) {
      return unreadable((std::string("its \"") + key + "\" is not a list or a map").c_str());
    }
  }
  for (const char* key : KEYED_MAPS) {
    TiXmlElement* map = elementOf(policyMap, key);
    if (map != nullptr && !soap_map::isKeyedMap(map)) {
      return unreadable((std::string("its \"") + key + "\" holds an entry without its key or value").c_str());
    }
  }

  const char* policyType = textOf(policyMap, "policy-type");
  policyType_ = policyType != nullptr && policyType[0] == '2' ? 2 : 1;
  const char* kind = textOf(policyMap, "kind");
  kind_ = kind != nullptr ? kind : "";
  if (requiredKind != nullptr && !kind_.empty() && kind_ != requiredKind) {
    QLOG_DEBUG("Policy kind should be '%s', current policy kind is '%s', skip loading it", requiredKind,
               kind_.c_str());
    return LoadOutcome::OTHER_KIND;
  }

  const char* policyId = textOf(policyMap, "policy-id");
  policyId_ = policyId != nullptr
                  ? static_cast<std::int32_t>(static_cast<std::uint32_t>(std::strtoull(policyId, nullptr, 10)))
                  : 0;
  if (const char* action = textOf(policyMap, "policy-action")) {
    policyAction_ = parseConfigAction(action);
    QLOG_DEBUG("policy action: %s", action);
  } else {
    policyAction_ = CONFIG_ACTION_IGNORE;
    QLOG_DEBUG("policy action is missing, using default ignore");
  }

  config.loadAppList(elementOf(policyMap, "app-list"), self, false);
  config.loadUsers(elementOf(policyMap, "users"), users_);
  if (!users_.empty()) {
    QLOG_INFO("policy '%s' applies to %u users", name_.c_str(), static_cast<unsigned>(users_.size()));
  }
  // Applications watched on a network channel put the policy's network traffic
  // under its own action.
  std::size_t unnamedApplications = 0;
  const TransferChannels channels =
      config.loadAppList(elementOf(policyMap, "app-list-channel"), self, true, &unnamedApplications);
  if (unnamedApplications != 0) return unreadable("an entry of its \"app-list-channel\" names no application");
  if ((channels & CHANNELS_NETWORK) != 0) transferInfo_.networkTraffic = policyAction_;

  if (TiXmlElement* content = elementOf(policyMap, "content")) loadContentSettings(content);

  readTransferAction(policyMap, "removable-storage", transferInfo_.removableStorage, "removable device",
                     "removable device action policy is missing, using default ignore.");
  readTransferAction(policyMap, "scan-network-share", transferInfo_.networkShares, "scan network shares",
                     "scan network shares is missing, using default ignore.");
  readTransferAction(policyMap, "control-clipboard", transferInfo_.clipboard, "control clipboard",
                     "control clipboard policy is missing, using default ignore.");
  readTransferAction(policyMap, "control-print-screen", transferInfo_.printScreen, "control print screen",
                     "control print screen policy is missing, using default ignore.");
  if (const char* hide = textOf(policyMap, "hide-cap-notifications")) {
    hideNotifications_ = parseConfigFlag(hide);
    QLOG_DEBUG("hide notifications: %s", hideNotifications_ ? "true" : "false");
  } else {
    QLOG_INFO("hide notifications is missing, using default false.");
  }

  if (TiXmlElement* settings = elementOf(policyMap, "settings")) {
    ElementMap settingsMap;
    SoapAdapter::enumerateMapItems(settings, settingsMap);
    if (TiXmlElement* threshold = elementOf(settingsMap, "threshold")) {
      ElementMap thresholdMap;
      SoapAdapter::enumerateMapItems(threshold, thresholdMap);
      if (const char* text = textOf(thresholdMap, "value")) {
        threatThreshold_ = readInt32(text);
        if (threatThreshold_ < 1) {
          threatThreshold_ = 1;
          QLOG_DEBUG("CAP threat threshold has an invalid value, using default value 1");
        } else {
          QLOG_DEBUG("CAP threat threshold is %d", threatThreshold_);
        }
      } else {
        threatThreshold_ = 1;
        QLOG_DEBUG("CAP threat threshold is missing, using default value 1");
      }
      const char* additional = textOf(thresholdMap, "additional");
      if (additional != nullptr && std::string(additional) == "is_global") {
        isGlobalThreshold_ = true;
        QLOG_DEBUG("The policy is using a global threshold");
      }
    }
    if (TiXmlElement* fileSize = elementOf(settingsMap, "filesize_threshold")) {
      ElementMap fileSizeMap;
      SoapAdapter::enumerateMapItems(fileSize, fileSizeMap);
      if (const char* text = textOf(fileSizeMap, "value")) {
        fileSizeThreshold_ = readInt32(text);
        if (fileSizeThreshold_ < 0) {
          fileSizeThreshold_ = 0;
          QLOG_DEBUG("File size threshold has an invalid value, using default value 0");
        } else {
          QLOG_DEBUG("File size threshold is %d", fileSizeThreshold_);
        }
      } else {
        fileSizeThreshold_ = 0;
        QLOG_DEBUG("File size threshold is missing, using default value 0");
      }
    }
  }

  if (TiXmlElement* fileTypes = elementOf(policyMap, "file-type")) {
    // Every monitored type takes the action that the content map gave file types.
    std::map<std::string, ConfigActionType> types;
    TiXmlElement* first = fileTypes->FirstChildElement("item");
    TiXmlElement* list = first != nullptr ? first->FirstChildElement("value") : nullptr;
    for (TiXmlElement* type = list != nullptr ? list->FirstChildElement("item") : nullptr; type != nullptr;
         type = type->NextSiblingElement("item")) {
      if (const char* mime = soap_map::textOf(type)) types[mime] = actions_[DETECT_CONTENT];
    }
    config.loadContentTypeSettings(types, self);
  }

  config.loadWordList(elementOf(policyMap, "word-list"), self, "");

  if (TiXmlElement* dictionaryList = elementOf(policyMap, "dictionary-list")) {
    actions_[USE_WORD_LIST] = policyAction_;
    for (const auto& global : globalItems) {
      if (global.first != "dictionaries") continue;
      ElementMap dictionaries;
      if (SoapAdapter::getMapItemMap(holdingItem(global.second), "dictionaries", dictionaries)) {
        config.loadDictionaryList(dictionaryList, dictionaries, self, dictionaries_);
      }
    }
  }

  TiXmlElement* filesList = elementOf(policyMap, "files-list");
  if (filesList != nullptr) actions_[USE_WORD_LIST] = policyAction_;
  if (!config.loadFilesList(filesList, self)) return unreadable("an entry of its \"files-list\" is incomplete");

  loadHipaaPolicy(policyMap, config, self);
  loadOutlookRecipientsWhiteList(elementOf(policyMap, "recipient-whitelist"));
  config.loadRegularExpressions(elementOf(policyMap, "regex-list"), self);
  config.loadWhitelistedCapFiles(elementOf(policyMap, "cap-whitelist"));

  QLOG_INFO("Finished loading policy: %s", name_.c_str());
  return LoadOutcome::LOADED;
}

void ScannerPolicy::loadHipaaPolicy(std::map<std::string, TiXmlElement*>& policyMap, ScannerConfig& config,
                                    const std::shared_ptr<const ScannerPolicy>& self) {
  for (const HipaaList& hipaa : HIPAA_LISTS) {
    TiXmlElement* element = elementOf(policyMap, hipaa.key);
    if (element == nullptr) continue;
    ElementMap listMap;
    SoapAdapter::enumerateMapItems(element, listMap);
    if (const char* action = textOf(listMap, "action")) {
      actions_[hipaa.field] = parseConfigAction(action);
      QLOG_DEBUG("Hipaa %s are %s", hipaa.label, configActionName(actions_[hipaa.field]));
    } else {
      actions_[hipaa.field] = CONFIG_ACTION_IGNORE;
      QLOG_INFO("Hipaa %s settings is missing, using default value 0", hipaa.label);
    }
    const char* hash = textOf(listMap, "hash");
    const char* link = textOf(listMap, "link");
    // The words of the list are found through the word list, under its action.
    actions_[USE_WORD_LIST] = actions_[hipaa.field];
    loadHipaaSettings(config, hipaa.category, hash != nullptr ? hash : "", link != nullptr ? link : "", self);
  }
}

bool ScannerPolicy::loadOutlookRecipientsWhiteList(TiXmlElement* list) {
  std::vector<std::string> recipients;
  detail::StringsAccumulator accumulator{recipients};
  se_util::parseStringArray(list, accumulator);
  setRecipientsWhiteList(recipients);
  QLOG_DEBUG("Loaded %d white-listed recipients (email recipients-whitelist) for policy: %s",
             static_cast<int>(recipientsWhiteList_.size()), name_.c_str());
  return true;
}

}  // namespace cf
