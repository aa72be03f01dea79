// The list loaders of the scanner configuration (how each list of a policy is
// filed into the shared structures) and the file-level checks that answer from
// those lists.

#include <tinyxml.h>

#include <algorithm>
#include <boost/thread/locks.hpp>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "src/dlp/cap/ActivePolicies.h"
#include "src/dlp/cap/ConfigListReader.h"
#include "src/dlp/cap/Dictionaries.h"
#include "src/dlp/cap/DlpAppServicesInterface.h"
#include "src/dlp/cap/FileBlacklist.h"
#include "src/dlp/cap/IgnoredMimeTypes.h"
#include "src/dlp/cap/ProgrammingTypes.h"
#include "src/dlp/cap/contextual_scan/RulePack.h"
#include "src/dlp/cap/detect/RegularExpressions.h"
#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/dlp/cap/SoapAdapter.h"
#include "src/dlp/cap/SoapMapWalk.h"
#include "src/dlp/cap/ThreatReporting.h"
#include "src/dlp/cap/detect/WhitelistedCapFile.h"
#include "src/util/BrowserAppNames.h"
#include "src/util/DefaultQvpEncryptedStream.h"
#include "src/util/FileHash.h"
#include "src/util/Logger.h"
#include "src/util/StringUtils.h"

namespace cf {

namespace {

using SharedLock = boost::shared_lock<boost::shared_mutex>;
using ExclusiveLock = boost::unique_lock<boost::shared_mutex>;

bool isComplianceList(WordCategory category) {
  return category == WORD_CATEGORY_HIPAA_DRUGS || category == WORD_CATEGORY_HIPAA_DISEASES ||
         category == WORD_CATEGORY_HIPAA_COMPANIES;
}

std::string baseName(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(slash + 1);
}

// Reports of blocked names belong to no loaded policy.
constexpr char BLACKLISTED_FILES_POLICY[] = "Blacklisted Files";
// Policies give their size limits in MiB.
constexpr std::uint64_t MIB = 1048576;

bool isBlockAction(ConfigActionType action) {
  return action == CONFIG_ACTION_BLOCK || action == CONFIG_ACTION_BLOCK_ONLY;
}

}  // namespace

bool ScannerConfig::loadWordListStream(std::istream& in, const std::shared_ptr<const ScannerPolicy>& policy,
                                       WordCategory category, const std::string& dictionaryName) {
  return addWords([&](WordList& words) { return words.load(in, policy, category, dictionaryName); });
}

bool ScannerConfig::addWords(const std::function<int(WordList&)>& load) {
  const std::shared_ptr<LoadedPolicies> loading = loaded();
  ExclusiveLock lock(loading->wordListLock);
  const int added = load(loading->wordList);
  QLOG_DEBUG("Loaded %d words from the word list.", added);
  return added > 0;
}

bool ScannerConfig::loadDictionaryItems(const char* path, WordCategory category,
                                        std::shared_ptr<const ScannerPolicy> policy,
                                        const std::string& dictionaryName) {
  std::ifstream file(path, std::ios::binary);
  std::string md5;
  qvp::md5OfFile(path, md5, true, 0);
  if (!file.is_open()) QLOG_ERROR("Could not open file %s for reading", path);
  if (isComplianceList(category) || md5 == baseName(path)) {
    return loadWordListStream(file, policy, category, dictionaryName);
  }
  // Downloaded dictionaries are stored encrypted with the key of the settings.
  qvp::DefaultQvpEncryptedStream::Key key = qvp::DefaultQvpEncryptedStream::builtInKey();
  qvp::OptionsStore* options = services_ != nullptr ? services_->getOptionsStore() : nullptr;
  if (options != nullptr && !qvp::DefaultQvpEncryptedStream::keyFromSettings(*options, key)) return false;
  qvp::DefaultQvpEncryptedStream decrypted(file, key);
  return loadWordListStream(decrypted, policy, category, dictionaryName);
}

bool ScannerConfig::loadWordList(TiXmlElement* list, const std::shared_ptr<const ScannerPolicy>& policy,
                                 const std::string& dictionaryName) {
  // Even an empty text loads the keywords of the policy's detectors.
  std::string words;
  detail::TextAccumulator accumulator{words, '\n'};
  se_util::parseStringArray(list, accumulator);
  // Policies of one document often carry the same list: it is read once.
  return addWords([&](WordList& loading) {
    return loading.loadText(words, policy, WORD_CATEGORY_WORD_LIST, dictionaryName);
  });
}

bool ScannerConfig::loadDictionaryList(TiXmlElement* list, std::map<std::string, TiXmlElement*>& dictionaries,
                                       const std::shared_ptr<const ScannerPolicy>& policy,
                                       std::vector<std::string>& names) {
  names.clear();
  std::vector<std::string> listed;
  detail::StringsAccumulator accumulator{listed};
  se_util::parseStringArray(list, accumulator);
  for (const std::string& name : listed) {
    // A name the document does not define is remembered with no words.
    TiXmlElement* words = dictionaries[name];
    if (words != nullptr) loadWordList(words, policy, name);
    names.push_back(name);
  }
  return true;
}

bool ScannerConfig::loadFilesList(TiXmlElement* list, const std::shared_ptr<const ScannerPolicy>& policy) {
  if (list == nullptr) return true;
  bool complete = true;
  soap_map::forEachEntry(list, [&](TiXmlElement* entry) {
    if (!complete) return;
    std::map<std::string, TiXmlElement*> fields;
    SoapAdapter::enumerateMapItems(entry->FirstChildElement("value"), fields);
    const auto textOf = [&fields](const char* key) -> const char* {
      const auto found = fields.find(key);
      return found == fields.end() ? nullptr : soap_map::textOf(found->second);
    };
    const char* name = textOf("name");
    if (name == nullptr) {
      QLOG_DEBUG("Dictionary name missing, returning...");
      complete = false;
      return;
    }
    const char* hash = textOf("hash");
    if (hash == nullptr) {
      QLOG_DEBUG("Dictionary file hash is missing, returning...");
      complete = false;
      return;
    }
    const char* link = textOf("link");
    if (link == nullptr) {
      QLOG_DEBUG("Dictionary file link is missing, returning...");
      complete = false;
      return;
    }
    const DictionaryFileInfo info{name, hash, link};
    QLOG_DEBUG("Trying to load dictionary %s, hash is %s", info.name.c_str(), info.hash.c_str());
    if (loadDictionaryFile(*this, info, policy)) {
      QLOG_DEBUG("Dictionary '%s' was loaded successfully", info.name.c_str());
    }
  });
  return complete;
}

bool ScannerConfig::loadUsers(TiXmlElement* list, std::vector<std::string>& users) {
  if (list == nullptr) return false;
  // An entry without text still takes its place, as an empty name.
  soap_map::forEachEntry(list, [&users](TiXmlElement* entry) {
    const char* text = soap_map::entryText(entry);
    users.emplace_back(text != nullptr ? text : "");
  });
  return true;
}

TransferChannels ScannerConfig::loadAppList(TiXmlElement* list, const std::shared_ptr<const ScannerPolicy>& policy,
                                            bool withChannels, std::size_t* unnamedEntries) {
  if (list == nullptr) return 0;
  const std::shared_ptr<LoadedPolicies> loading = loaded();
  ExclusiveLock lock(loading->appLock);
  AppList& appList = loading->appList;
  TransferChannels channels = CHANNEL_FILE_TRANSFER;
  if (!withChannels) {
    detail::AppListAccumulator accumulator{appList, policy};
    se_util::parseStringArray(list, accumulator);
  } else {
    detail::ParseAppChannelListClosure closure{appList, policy};
    soap_map::forEachEntry(list, [&closure](TiXmlElement* entry) { closure(entry); });
    channels = closure.channels & appList.getEnabledChannels();
    if (unnamedEntries != nullptr) *unnamedEntries = closure.unnamed;
    if ((channels & CHANNEL_NETWORK_FIRST) != 0) {
      // Uploads through a local web proxy carry the browser's traffic.
      for (const std::string& name : qvp::getWebProxyAppNames()) {
        appList.add(name.c_str(), CHANNEL_NETWORK_FIRST, policy);
      }
    }
  }
  QLOG_DEBUG("Loaded %u apps from the apps list. (channels: x%x)", static_cast<unsigned>(appList.size()),
             static_cast<unsigned>(channels));
  return channels;
}

bool ScannerConfig::loadRegularExpressions(TiXmlElement* list, const std::shared_ptr<const ScannerPolicy>& policy) {
  std::vector<std::pair<std::string, std::string>> expressions;
  detail::RegexListAccumulator accumulator{expressions};
  se_util::parseStringArray(list, accumulator);
  addRegexList(expressions, policy);
  return true;
}

void ScannerConfig::addRegexList(std::vector<std::pair<std::string, std::string>>& expressions,
                                 const std::shared_ptr<const ScannerPolicy>& policy) {
  std::sort(expressions.begin(), expressions.end());
  expressions.erase(std::unique(expressions.begin(), expressions.end()), expressions.end());
  loaded()->regExpMatcher->setRegExpContainer(expressions, policy);
  QLOG_DEBUG("Loaded %d regular expressions", static_cast<int>(expressions.size()));
}

bool ScannerConfig::loadWhitelistedCapFiles(TiXmlElement* list) {
  std::vector<WhitelistedCapFile::FileHash> files;
  detail::WhiteListedFilesAccumulator accumulator{files};
  se_util::parseStringArray(list, accumulator);
  loaded()->whitelistedFiles->setWhitelistContainer(files);
  return true;
}

void ScannerConfig::loadContentTypeSettings(const std::map<std::string, ConfigActionType>& types,
                                            const std::shared_ptr<const ScannerPolicy>& policy) {
  // Only the types are registered; a match reads the policy's own file-type action.
  const std::shared_ptr<LoadedPolicies> loading = loaded();
  ExclusiveLock lock(loading->mimeLock);
  for (const auto& entry : types) {
    std::string type = entry.first;
    if (!type.empty() && type[0] == '/') type.erase(0, 1);
    if (type.empty()) continue;
    // "image/*" monitors the whole major type "image"; "*" alone becomes "".
    qvp::str::trimString(type, "/*");
    loading->mimeSearcher.addString(type, policy);
  }
}

TextCategories ScannerConfig::textCategories() const { return textCategories(*loaded()); }

TextCategories ScannerConfig::textCategories(const ScanContext& context) const {
  return textCategories(*loadedPoliciesOf(context));
}

TextCategories ScannerConfig::textCategories(const LoadedPolicies& loaded) {
  {
    SharedLock lock(loaded.mimeLock);
    if (loaded.mimeSearcher.namesTextTypes()) return TextCategories::CLASSIFY;
  }
  if (loaded.ignoredMimes && loaded.ignoredMimes->namesTextTypes()) return TextCategories::CLASSIFY;
  if (anyFileTypeRuleTerm(loaded, isTextFamilyType)) return TextCategories::CLASSIFY;
  const FileMagic& magic = FileMagic::instance();
  if (rulesNameAnyOf(loaded, magic.unreadTextSearchTypes())) return TextCategories::SKIP;
  return rulesNameAnyOf(loaded, magic.unscreenedTextTypes()) ? TextCategories::READ_TYPES_ONLY
                                                             : TextCategories::PLAIN_UNLESS_MARKED;
}

bool ScannerConfig::anyFileTypeRuleTerm(const LoadedPolicies& loaded,
                                        const std::function<bool(const std::string&)>& holds) {
  if (!loaded.rulePack) return false;
  using Rules = contextual::RulePack::Rules;
  using Entities = contextual::RulePack::Entities;
  return loaded.rulePack->read([&holds](const Rules& rules, const Entities&) {
    for (const auto& rule : rules) {
      const auto* fileTypes = dynamic_cast<const contextual::FileTypeRule*>(rule.get());
      if (fileTypes == nullptr) continue;
      for (const auto& term : fileTypes->terms()) {
        if (holds(term.first)) return true;
      }
    }
    return false;
  });
}

bool ScannerConfig::rulesNameAnyOf(const LoadedPolicies& loaded, const std::vector<std::string>& types) {
  if (types.empty()) return false;
  {
    SharedLock lock(loaded.mimeLock);
    for (const std::string& type : types) {
      if (loaded.mimeSearcher.matchMimeType(type) != nullptr) return true;
    }
  }
  if (loaded.ignoredMimes && loaded.ignoredMimes->listsAnyOf(types)) return true;
  return anyFileTypeRuleTerm(
      loaded, [&types](const std::string& term) { return std::binary_search(types.begin(), types.end(), term); });
}

bool ScannerConfig::checkFileType(ScanContext& context) const {
  PolicyActionList monitoring;
  ConfigActionType action = CONFIG_ACTION_IGNORE;
  {
    const std::shared_ptr<const LoadedPolicies> loaded = loadedPoliciesOf(context);
    SharedLock lock(loaded->mimeLock);
    const PolicySet* policies = loaded->mimeSearcher.matchMimeType(context.mimeType);
    if (policies != nullptr) {
      action = active_policy_for_threat(context.policies, *policies, monitoring,
                                        policy::SkipperByIgnoredProp(&ScannerPolicy::getDetectContent));
    }
  }
  if (action == CONFIG_ACTION_IGNORE) return false;
  if (threatDetected(context, "file-type", context.mimeType.c_str(), context.mimeType.size(), monitoring,
                     THREAT_FILE_LEVEL, NullThreatLocation, "") == 0) {
    return false;
  }
  return isBlockAction(action);
}

bool ScannerConfig::shouldBlockMimeType(ScanContext& context) const {
  PolicyActionList detecting;
  active_policy_for_threat2(context.policies, detecting,
                            policy::SkipperByIgnoredProp(&ScannerPolicy::getDetectContent));
  return !detecting.empty() && checkFileType(context);
}

bool ScannerConfig::checkFileSize(ScanContext& context) const {
  const std::string name = baseName(context.path);
  // A member of an archive or an embedded item is not the file on disk.
  if (!context.itemName.empty() && context.itemName != name) return false;
  // A negative size is an unknown one, which exceeds no limit.
  if (context.fileSize < 0) return false;
  const std::uint64_t size = static_cast<std::uint64_t>(context.fileSize);
  for (const auto& policy : context.policies) {
    const std::int32_t threshold = policy->getFileSizeThreshold();
    if (threshold <= 0 || size < static_cast<std::uint64_t>(threshold) * MIB) continue;
    PolicyActionList over;
    over.emplace_back(policy, policy->getPolicyAction());
    const int reported =
        threatDetected(context, "file-size/threat", name.c_str(), name.size(), over, THREAT_FILE_LEVEL,
                       NullThreatLocation, "");
    return reported != 0 && isBlockAction(policy->getPolicyAction());
  }
  return false;
}

bool ScannerConfig::checkBlacklistedFilenames(ScanContext& context) const {
  const std::string& name = context.itemName.empty() ? context.path : context.itemName;
  std::string matched;
  const std::shared_ptr<const LoadedPolicies> loaded = loadedPoliciesOf(context);
  if (!loaded->fileBlacklist || !loaded->fileBlacklist->shouldBlockFile(name, matched)) return false;
  auto blacklisted = std::make_shared<ScannerPolicy>(BLACKLISTED_FILES_POLICY);
  blacklisted->setHideNotifications(shouldHideNotifications(context));
  PolicyActionList pairs;
  pairs.emplace_back(std::move(blacklisted), CONFIG_ACTION_BLOCK);
  return threatDetected(context, "blocked-file/blacklist", matched.c_str(), matched.size(), pairs, THREAT_FILE_LEVEL,
                        NullThreatLocation, "blocked-file") != 0;
}

}  // namespace cf
