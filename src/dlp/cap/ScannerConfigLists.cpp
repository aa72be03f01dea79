// The list loaders of the scanner configuration (how each list of a policy is
// filed into the shared structures) and the file-level checks that answer from
// those lists.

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

bool ScannerConfig::loadWordList(soap_map::Reader& reader, soap_map::Value list,
                                 const std::shared_ptr<const ScannerPolicy>& policy) {
  // In a document parsed with its repeated values left out, many policies read
  // the one list their copies repeat: it is read once, by the first of them.
  const soap_map::Value read = reader.resolved(list);
  const bool shared = reader.readsRepeats() && read != nullptr;
  const auto known = shared ? repeatedWordLists_.find(read) : repeatedWordLists_.end();
  std::string words;
  if (known == repeatedWordLists_.end()) {
    // Even an empty text loads the keywords of the policy's detectors.
    detail::TextAccumulator accumulator{words, '\n'};
    se_util::parseStringArray(reader, list, "its \"word-list\"", accumulator);
    if (shared && reader.whole()) repeatedWordLists_.emplace(read, words);
  }
  const std::string& text = known != repeatedWordLists_.end() ? known->second : words;
  // Policies of one document often carry the same list: its keywords are made once.
  return addWords([&](WordList& loading) { return loading.loadText(text, policy, WORD_CATEGORY_WORD_LIST, ""); });
}

bool ScannerConfig::loadDictionaryList(soap_map::Reader& reader, soap_map::Value list,
                                       const std::shared_ptr<const ScannerPolicy>& policy,
                                       std::vector<std::string>& names) {
  names.clear();
  std::vector<std::string> listed;
  detail::StringsAccumulator accumulator{listed};
  se_util::parseStringArray(reader, list, "its \"dictionary-list\"", accumulator);
  for (const std::string& name : listed) {
    // A name the document does not define is remembered with no words.
    const auto words = documentDictionaries_.find(name);
    if (words != documentDictionaries_.end()) {
      addWords([&](WordList& loading) {
        return loading.loadText(words->second, policy, WORD_CATEGORY_WORD_LIST, name);
      });
    }
    names.push_back(name);
  }
  return true;
}

bool ScannerConfig::loadFilesList(soap_map::Reader& reader, soap_map::Value list,
                                  const std::shared_ptr<const ScannerPolicy>& policy) {
  const std::string listName = "its \"files-list\"";
  const std::vector<soap_map::Value> entries = reader.entries(list, listName);
  for (std::size_t index = 0; index < entries.size(); ++index) {
    const std::string entryName = soap_map::Reader::entryName(listName, index);
    const soap_map::Entries fields = reader.entryMap(entries[index], entryName);
    DictionaryFileInfo info;
    const struct {
      const char* key;
      std::string& text;
    } parts[] = {{"name", info.name}, {"hash", info.hash}, {"link", info.link}};
    for (const auto& part : parts) {
      part.text =
          reader.textOrEmpty(soap_map::Reader::find(fields, part.key), entryName + ": its \"" + part.key + "\"");
      if (!reader.whole()) return false;
      // A dictionary without one of the three cannot be fetched or told apart.
      if (part.text.empty()) {
        reader.refuse(entryName, std::string("has no \"") + part.key + "\"");
        return false;
      }
    }
    QLOG_DEBUG("Trying to load dictionary %s, hash is %s", info.name.c_str(), info.hash.c_str());
    if (loadDictionaryFile(*this, info, policy)) {
      QLOG_DEBUG("Dictionary '%s' was loaded successfully", info.name.c_str());
    }
  }
  return reader.whole();
}

bool ScannerConfig::loadUsers(soap_map::Reader& reader, soap_map::Value list, std::vector<std::string>& users) {
  if (list == nullptr) return false;
  // An entry without text still takes its place, as an empty name.
  for (std::string& user : reader.strings(list, "its \"users\"")) users.push_back(std::move(user));
  return true;
}

TransferChannels ScannerConfig::loadAppList(soap_map::Reader& reader, soap_map::Value list,
                                            const std::shared_ptr<const ScannerPolicy>& policy, bool withChannels,
                                            std::size_t* unnamedEntries) {
  if (list == nullptr) return 0;
  const std::shared_ptr<LoadedPolicies> loading = loaded();
  ExclusiveLock lock(loading->appLock);
  AppList& appList = loading->appList;
  TransferChannels channels = CHANNEL_FILE_TRANSFER;
  if (!withChannels) {
    detail::AppListAccumulator accumulator{appList, policy};
    se_util::parseStringArray(reader, list, "its \"app-list\"", accumulator);
  } else {
    detail::ParseAppChannelListClosure closure{appList, policy};
    const std::string listName = "its \"app-list-channel\"";
    const std::vector<soap_map::Value> entries = reader.entries(list, listName);
    for (std::size_t index = 0; index < entries.size(); ++index) {
      closure(reader, entries[index], soap_map::Reader::entryName(listName, index));
    }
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

bool ScannerConfig::loadRegularExpressions(soap_map::Reader& reader, soap_map::Value list,
                                           const std::shared_ptr<const ScannerPolicy>& policy) {
  std::vector<std::pair<std::string, std::string>> expressions;
  detail::RegexListAccumulator accumulator{expressions};
  se_util::parseStringArray(reader, list, "its \"regex-list\"", accumulator);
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

bool ScannerConfig::loadWhitelistedCapFiles(soap_map::Reader& reader, soap_map::Value list) {
  std::vector<WhitelistedCapFile::FileHash> files;
  detail::WhiteListedFilesAccumulator accumulator{files};
  se_util::parseStringArray(reader, list, "its \"cap-whitelist\"", accumulator);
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
