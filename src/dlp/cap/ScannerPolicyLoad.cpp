// How one policy of the stored policy document becomes a ScannerPolicy.

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <string>

#include "src/dlp/cap/ConfigListReader.h"
#include "src/dlp/cap/Dictionaries.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/dlp/cap/ScannerPolicy.h"
#include "src/util/Logger.h"

namespace cf {
namespace {

using soap_map::Entries;
using soap_map::Reader;
using soap_map::Value;

// How the damage names the entry `key` of the policy's map.
std::string partName(const std::string& key) { return "its \"" + key + "\""; }

// The text of the entry `key` of `map`; nothing when the key is missing.
std::optional<std::string> textOf(Reader& reader, const Entries& map, const std::string& key,
                                  const std::string& what) {
  return reader.text(Reader::find(map, key), what);
}

// A decimal integer as the console writes it, held at the nearest bound beyond
// 32 bits; text that is no number is damage (0 then).
std::int32_t readInt32(Reader& reader, const std::string& text, const std::string& what) {
  if (!se_util::isDecimalNumber(text)) {
    reader.refuse(what, "is no number");
    return 0;
  }
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (value < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);
}

// One transfer action of the policy map: set from its text with a DEBUG line
// "<label> action: <text>", or left as it is with the INFO line `missingLine`.
void readTransferAction(Reader& reader, const Entries& policyMap, const char* key, ConfigActionType& field,
                        const char* label, const char* missingLine) {
  const std::optional<std::string> text = textOf(reader, policyMap, key, partName(key));
  if (text && !text->empty()) {
    field = parseConfigAction(text->c_str());
    QLOG_DEBUG("%s action: %s", label, text->c_str());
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

const HipaaList HIPAA_LISTS[] = {
    {"hipaa-drugs", WORD_CATEGORY_HIPAA_DRUGS, ScannerPolicy::HIPAA_DRUGS, "drugs"},
    {"hipaa-diseases", WORD_CATEGORY_HIPAA_DISEASES, ScannerPolicy::HIPAA_DISEASES, "diseases"},
    {"hipaa-companies", WORD_CATEGORY_HIPAA_COMPANIES, ScannerPolicy::HIPAA_COMPANIES, "companies"},
};

}  // namespace

ScannerPolicy::LoadOutcome ScannerPolicy::load(Reader& reader, Value value, ScannerConfig& config,
                                               const std::shared_ptr<const ScannerPolicy>& self,
                                               const char* requiredKind) {
  QLOG_INFO("Loading policy: %s", name_.c_str());
  const auto unreadable = [this, &reader] {
    QLOG_WARN("The policy %s cannot be read: %s", name_.c_str(), reader.damage().c_str());
    return LoadOutcome::UNREADABLE;
  };
  // A policy always carries entries: an empty one is a damaged one.
  const Entries policyMap = reader.map(value, "");
  if (reader.whole() && policyMap.empty()) reader.refuse("", "is no map of entries");
  if (!reader.whole()) return unreadable();
  // Each entry's text, "" when the entry is missing or damaged.
  const auto text = [&reader, &policyMap](const char* key) {
    return reader.textOrEmpty(Reader::find(policyMap, key), partName(key));
  };
  const auto element = [&policyMap](const char* key) { return Reader::find(policyMap, key); };

  const std::string policyType = text("policy-type");
  policyType_ = !policyType.empty() && policyType[0] == '2' ? 2 : 1;
  kind_ = text("kind");
  if (!reader.whole()) return unreadable();
  if (requiredKind != nullptr && !kind_.empty() && kind_ != requiredKind) {
    QLOG_DEBUG("Policy kind should be '%s', current policy kind is '%s', skip loading it", requiredKind,
               kind_.c_str());
    return LoadOutcome::OTHER_KIND;
  }

  const std::string policyId = text("policy-id");
  if (policyId.empty()) {
    policyId_ = 0;
  } else if (se_util::isDecimalNumber(policyId)) {
    policyId_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(std::strtoull(policyId.c_str(), nullptr, 10)));
  } else {
    reader.refuse(partName("policy-id"), "is no number");
  }
  const std::string action = text("policy-action");
  if (!action.empty()) {
    policyAction_ = parseConfigAction(action.c_str());
    QLOG_DEBUG("policy action: %s", action.c_str());
  } else {
    policyAction_ = CONFIG_ACTION_IGNORE;
    QLOG_DEBUG("policy action is missing, using default ignore");
  }
  if (!reader.whole()) return unreadable();

  config.loadAppList(reader, element("app-list"), self, false);
  config.loadUsers(reader, element("users"), users_);
  if (!users_.empty()) {
    QLOG_INFO("policy '%s' applies to %u users", name_.c_str(), static_cast<unsigned>(users_.size()));
  }
  // Applications watched on a network channel put the policy's network traffic
  // under its own action.
  std::size_t unnamedApplications = 0;
  const TransferChannels channels = config.loadAppList(reader, element("app-list-channel"), self, true,
                                                       &unnamedApplications);
  if (unnamedApplications != 0) reader.refuse(partName("app-list-channel"), "holds an entry that names no application");
  if (!reader.whole()) return unreadable();
  if ((channels & CHANNELS_NETWORK) != 0) transferInfo_.networkTraffic = policyAction_;

  if (Value content = element("content")) loadContentSettings(reader, content);

  readTransferAction(reader, policyMap, "removable-storage", transferInfo_.removableStorage, "removable device",
                     "removable device action policy is missing, using default ignore.");
  readTransferAction(reader, policyMap, "scan-network-share", transferInfo_.networkShares, "scan network shares",
                     "scan network shares is missing, using default ignore.");
  readTransferAction(reader, policyMap, "control-clipboard", transferInfo_.clipboard, "control clipboard",
                     "control clipboard policy is missing, using default ignore.");
  readTransferAction(reader, policyMap, "control-print-screen", transferInfo_.printScreen, "control print screen",
                     "control print screen policy is missing, using default ignore.");
  const std::string hide = text("hide-cap-notifications");
  if (!hide.empty()) {
    hideNotifications_ = parseConfigFlag(hide.c_str());
    QLOG_DEBUG("hide notifications: %s", hideNotifications_ ? "true" : "false");
  } else {
    QLOG_INFO("hide notifications is missing, using default false.");
  }
  if (!reader.whole()) return unreadable();

  if (Value settings = element("settings")) {
    const std::string settingsName = partName("settings");
    const Entries settingsMap = reader.map(settings, settingsName);
    if (Value threshold = Reader::find(settingsMap, "threshold")) {
      const std::string thresholdName = settingsName + " / \"threshold\"";
      const Entries thresholdMap = reader.map(threshold, thresholdName);
      const std::string valueName = thresholdName + " / \"value\"";
      const std::string number = reader.textOrEmpty(Reader::find(thresholdMap, "value"), valueName);
      if (!number.empty()) {
        threatThreshold_ = readInt32(reader, number, valueName);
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
      const std::string additional =
          reader.textOrEmpty(Reader::find(thresholdMap, "additional"), thresholdName + " / \"additional\"");
      if (additional == "is_global") {
        isGlobalThreshold_ = true;
        QLOG_DEBUG("The policy is using a global threshold");
      }
    }
    if (Value fileSize = Reader::find(settingsMap, "filesize_threshold")) {
      const std::string fileSizeName = settingsName + " / \"filesize_threshold\"";
      const Entries fileSizeMap = reader.map(fileSize, fileSizeName);
      const std::string valueName = fileSizeName + " / \"value\"";
      const std::string number = reader.textOrEmpty(Reader::find(fileSizeMap, "value"), valueName);
      if (!number.empty()) {
        fileSizeThreshold_ = readInt32(reader, number, valueName);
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
    if (!reader.whole()) return unreadable();
  }

  if (Value fileTypes = element("file-type")) {
    // A map of lists of types; every monitored type takes the action that the
    // content map gave file types.
    const std::string fileTypesName = partName("file-type");
    std::map<std::string, ConfigActionType> types;
    for (const soap_map::Entry& list : reader.map(fileTypes, fileTypesName)) {
      for (const std::string& type : reader.strings(list.value, fileTypesName + " / \"" + list.key + "\"")) {
        if (!type.empty()) types[type] = actions_[DETECT_CONTENT];
      }
    }
    if (!reader.whole()) return unreadable();
    config.loadContentTypeSettings(types, self);
  }

  config.loadWordList(reader, element("word-list"), self);

  if (Value dictionaryList = element("dictionary-list")) {
    actions_[USE_WORD_LIST] = policyAction_;
    config.loadDictionaryList(reader, dictionaryList, self, dictionaries_);
  }

  Value filesList = element("files-list");
  if (filesList != nullptr) actions_[USE_WORD_LIST] = policyAction_;
  config.loadFilesList(reader, filesList, self);
  if (!reader.whole()) return unreadable();

  loadHipaaPolicy(reader, policyMap, config, self);
  loadOutlookRecipientsWhiteList(reader, element("recipient-whitelist"));
  config.loadRegularExpressions(reader, element("regex-list"), self);
  config.loadWhitelistedCapFiles(reader, element("cap-whitelist"));
  if (!reader.whole()) return unreadable();

  QLOG_INFO("Finished loading policy: %s", name_.c_str());
  return LoadOutcome::LOADED;
}

void ScannerPolicy::loadHipaaPolicy(Reader& reader, const Entries& policyMap, ScannerConfig& config,
                                    const std::shared_ptr<const ScannerPolicy>& self) {
  for (const HipaaList& hipaa : HIPAA_LISTS) {
    const Value element = Reader::find(policyMap, hipaa.key);
    if (element == nullptr) continue;
    const std::string listName = partName(hipaa.key);
    const Entries listMap = reader.map(element, listName);
    const auto text = [&](const char* key) {
      return reader.textOrEmpty(Reader::find(listMap, key), listName + " / \"" + key + "\"");
    };
    const std::string action = text("action");
    const std::string hash = text("hash");
    const std::string link = text("link");
    // A list that does not read whole is neither fetched nor loaded.
    if (!reader.whole()) return;
    if (!action.empty()) {
      actions_[hipaa.field] = parseConfigAction(action.c_str());
      QLOG_DEBUG("Hipaa %s are %s", hipaa.label, configActionName(actions_[hipaa.field]));
    } else {
      actions_[hipaa.field] = CONFIG_ACTION_IGNORE;
      QLOG_INFO("Hipaa %s settings is missing, using default value 0", hipaa.label);
    }
    // The words of the list are found through the word list, under its action.
    actions_[USE_WORD_LIST] = actions_[hipaa.field];
    loadHipaaSettings(config, hipaa.category, hash, link, self);
  }
}

bool ScannerPolicy::loadOutlookRecipientsWhiteList(Reader& reader, Value list) {
  std::vector<std::string> recipients;
  detail::StringsAccumulator accumulator{recipients};
  se_util::parseStringArray(reader, list, partName("recipient-whitelist"), accumulator);
  setRecipientsWhiteList(recipients);
  QLOG_DEBUG("Loaded %d white-listed recipients (email recipients-whitelist) for policy: %s",
             static_cast<int>(recipientsWhiteList_.size()), name_.c_str());
  return reader.whole();
}

}  // namespace cf
