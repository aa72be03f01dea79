#include "src/dlp/cap/ScannerConfig.h"

#include <sys/stat.h>
#include <tinyxml.h>
#include <unistd.h>

#include <boost/thread/locks.hpp>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <istream>
#include <streambuf>

#include "src/dlp/cap/ActivePolicies.h"
#include "src/dlp/cap/Dictionaries.h"
#include "src/dlp/cap/DlpAppServicesInterface.h"
#include "src/dlp/cap/FileBlacklist.h"
#include "src/dlp/cap/extract/FileMagic.h"
#include "src/dlp/cap/GlobalSettingsActions.h"
#include "src/dlp/cap/IgnoredMimeTypes.h"
#include "src/dlp/cap/LocationRules.h"
#include "src/dlp/cap/OutlookWhitelist.h"
#include "src/dlp/cap/RepeatedValues.h"
#include "src/dlp/cap/RizezeSettings.h"
#include "src/dlp/cap/detect/RegularExpressions.h"
#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/SearchContext.h"
#include "src/dlp/cap/SoapAdapter.h"
#include "src/dlp/cap/TextWindows.h"
#include "src/dlp/cap/detect/WhitelistedCapFile.h"
#include "src/dlp/cap/contextual_scan/RulePack.h"
#include "src/util/Base64.h"
#include "src/util/DefaultQvpEncryptedStream.h"
#include "src/util/Logger.h"
#include "src/util/OptionsStore.h"
#include "src/util/SafeOpen.h"
#include "src/util/trusted_devices/PolicyKinds.h"

namespace cf {

namespace {

using SharedLock = boost::shared_lock<boost::shared_mutex>;
using ExclusiveLock = boost::unique_lock<boost::shared_mutex>;

// Files up to this size are hashed whole when a white-listed file's MD5 is
// computed.
constexpr std::uint64_t WHITELIST_HASH_LIMIT = 4294967295u;

// A value of a stored reply whose content repeats an earlier one's is parsed
// once from this size on: below it the saving is too small to seek.
constexpr std::size_t REPEATED_VALUE_BYTES = 1024;
// A stored policy file holds one server reply (64 MiB at most) as encrypted,
// padding included.
constexpr std::size_t STORED_POLICY_LIMIT = (std::size_t{64} << 20) + 4096;
// The namespace prefix of the adapter that parses a stored reply.
constexpr char SOAP_PREFIX[] = "m";
constexpr char CONTENT_FAMILY[] = "ContentFilteringResponse";
constexpr char DATA_AT_REST_FAMILY[] = "DataRestResponse";
constexpr char KIND_KEY[] = "kind";
constexpr char SDR_ACTION_KEY[] = "sdr_action";
constexpr char SDR_SCAN_ID_KEY[] = "sdr_scan_id";
constexpr char DICTIONARIES_KEY[] = "dictionaries";
constexpr char FAMILY_MAP_MISSING[] = "ContentFilteringResponse/DataRestResponse map not found in database.";
constexpr char NEVER_LOADED[] = "reload called, but no policy was ever loaded!";

using soap_map::Entries;
using soap_map::Reader;
using soap_map::Value;

// How the damage names a stored reply's return map.
constexpr char REPLY_MAP[] = "the reply's map";

// The value of the family item of a stored reply's return map; null, with a
// DEBUG line, when it has none. `reader` tells whether the return map, named
// `what`, read whole.
Value familyValue(Reader& reader, Value returned, const char* family, const std::string& what) {
  const Value found = Reader::find(reader.map(returned, what), family);
  if (found == nullptr && reader.whole()) QLOG_DEBUG("%s", FAMILY_MAP_MISSING);
  return found;
}

// A part of a document that does not read whole, named for the damage line
// and the event: "the policy \"P\" (its \"word-list\": its entry 3 ...)".
std::string damagedPart(const std::string& part, const Reader& reader) {
  return reader.whole() ? part : part + " (" + reader.damage() + ")";
}

using GlobalActions = std::map<std::string, std::unique_ptr<const detail::ParseConfigAction>>;

// The kind of each policy item of the document, once each; a policy without a
// kind is of the default kind. A policy whose kind cannot be read counts for
// none: its load finds the damage again and names it.
std::set<std::string> collectKinds(const Entries& items, const GlobalActions& globals,
                                   const soap_map::Repeats& repeats) {
  std::set<std::string> kinds;
  for (const auto& [key, value] : items) {
    if (globals.count(key) != 0) continue;
    Reader reader(&repeats);
    const std::string kind = reader.textOrEmpty(Reader::find(reader.map(value, ""), KIND_KEY), "");
    if (!reader.whole()) continue;
    kinds.insert(!kind.empty() ? kind : qvp::kPolicyKindDefault);
  }
  return kinds;
}

// The kind whose policies apply now: a special kind only while its condition
// holds and the document has policies of that kind.
const char* selectKind(const qvp::OptionsStore* options, const std::set<std::string>& kinds) {
  if (options == nullptr) return qvp::kPolicyKindDefault;
  const auto holds = [options, &kinds](const char* setting, const char* kind) {
    std::string value;
    options->getVolatileOption(setting, value, "");
    return value == "1" && kinds.count(kind) != 0;
  };
  if (holds("is_outside_network", qvp::kPolicyKindOutsideNetwork)) return qvp::kPolicyKindOutsideNetwork;
  if (holds("is_outside_hours", qvp::kTimedPolicyKindPrefix)) return qvp::kTimedPolicyKindPrefix;
  if (holds("is_block_transfers", qvp::kPolicyKindDataTransfers)) return qvp::kPolicyKindDataTransfers;
  return qvp::kPolicyKindDefault;
}

// The first item of a parsed reply's ping map, else of its re-provisioning map
// (a reply that holds both maps is read from its ping map); null when it has
// neither.
TiXmlElement* firstReturnItem(const SoapAdapter& adapter) {
  TiXmlElement* firstItem = adapter.getReturnMapForFunction("Ping");
  return firstItem != nullptr ? firstItem : adapter.getReturnMapForFunction("Reprovision");
}

// Decrypts and parses a stored reply into `adapter` (with the key of the
// settings when there are any, else the built-in key) and returns its ping or
// re-provisioning return map (the "return" element); null on failure. The
// element lives as long as the adapter's document. Policies of one document
// often carry the same list, each its own copy, and a parsed copy costs many
// times its text: the reply is parsed without the content of each long value
// that repeats an earlier one, and `repeats` tells readers to read such a value
// as the one it repeats.
Value parseCapPolicyFile(const char* path, SoapAdapter& adapter, soap_map::Repeats& repeats,
                         const qvp::OptionsStore* options) {
  repeats.clear();
  if (path == nullptr) path = "";
  if (access(path, F_OK) != 0) {
    QLOG_DEBUG("File %s doesn't exist", path);
    return nullptr;
  }
  // Read as a regular file only: a FIFO in its place would hold the start for
  // good, and a link is none of the files the agent writes there.
  std::string stored;
  if (!qvp::file_util::readRegularFile(path, STORED_POLICY_LIMIT, stored)) {
    QLOG_ERROR("Failed to open XML file: %s", path);
    return nullptr;
  }
  qvp::DefaultQvpEncryptedStream::Key key = qvp::DefaultQvpEncryptedStream::builtInKey();
  if (options != nullptr && !qvp::DefaultQvpEncryptedStream::keyFromSettings(*options, key)) return nullptr;
  // Decrypted where it was read: a large document costs no second copy.
  std::string& text = stored;
  if (!qvp::DefaultQvpEncryptedStream::decryptInPlace(text, key)) {
    QLOG_ERROR("Failed to parse XML file: %s", path);
    return nullptr;
  }
  TiXmlElement* firstItem = nullptr;
  if (const std::optional<RepeatedValuesCut> cut = cutRepeatedValues(text, REPEATED_VALUE_BYTES)) {
    if (adapter.parse(cut->text)) firstItem = firstReturnItem(adapter);
    // Should the parsed cut not hold what the cut counted, the whole text is
    // parsed instead.
    if (firstItem != nullptr && !findRepeats(*firstItem->GetDocument(), *cut, repeats)) firstItem = nullptr;
  }
  if (firstItem == nullptr) {
    repeats.clear();
    if (!adapter.parse(text)) {
      QLOG_ERROR("Failed to parse XML file: %s", path);
      return nullptr;
    }
    firstItem = firstReturnItem(adapter);
  }
  if (firstItem == nullptr) {
    QLOG_ERROR("invalid database, ReprovisionResponse/PingResponse map not found!");
    return nullptr;
  }
  return firstItem->Parent()->ToElement();
}

}  // namespace

ScannerConfig::ScannerConfig(DlpAppServicesInterface* services)
    : loaded_(LoadedPolicies::create()), services_(services) {
  loaded_->installedIn = this;
  FileMagic::instance();
}

ScannerConfig::~ScannerConfig() = default;

std::shared_ptr<LoadedPolicies> ScannerConfig::loaded() const {
  std::lock_guard<std::mutex> lock(loadedLock_);
  return loaded_;
}

std::shared_ptr<LoadedPolicies> ScannerConfig::install(std::shared_ptr<LoadedPolicies> loaded) {
  loaded->installedIn = this;
  std::lock_guard<std::mutex> lock(loadedLock_);
  std::swap(loaded, loaded_);
  return loaded;
}

void ScannerConfig::reset() {
  // No policy, but the options of the last load stay, as its settings do.
  const std::shared_ptr<LoadedPolicies> empty = LoadedPolicies::create();
  const std::shared_ptr<const LoadedPolicies> current = loaded();
  empty->maxRecursionLevel = current->maxRecursionLevel;
  empty->metadataExtraction = current->metadataExtraction;
  install(empty);
}

void ScannerConfig::readLoadOptions(LoadedPolicies& building) const {
  const qvp::OptionsStore* options = services_ != nullptr ? services_->getOptionsStore() : nullptr;
  if (options == nullptr) return;
  building.metadataExtraction = options->getOptionInt("scan.metadata", 1) != 0;
  // A negative depth means "no depth given", as 0 does; cast as it stands it
  // would read as a huge one.
  const auto recursionLevel = options->getOptionInt("cap.text_extractor_max_recursion_level", 0);
  building.maxRecursionLevel = recursionLevel < 0 ? 0 : static_cast<std::uint32_t>(recursionLevel);
  building.appList.setEnabledChannels(options->getOptionInt("rizeze.enable", 0) == 1 ? CHANNELS_ALL
                                                                                      : CHANNEL_FILE_TRANSFER);
}

bool ScannerConfig::loadConfig(const char* path, bool isSdr, ProcessMonitor* monitor) {
  return loadConfig(path, isSdr, monitor, false);
}

bool ScannerConfig::loadConfig(const char* path, bool isSdr, ProcessMonitor* monitor, bool reloading) {
  std::lock_guard<std::mutex> load(loadMutex_);
  if (!reloading) policyPath_ = path != nullptr ? path : "";
  if (capPasswordActive_) {
    QLOG_INFO("Skipping policy load because a CAP password is in effect");
    reset();
    return true;
  }
  LoadDamage damage;
  if (loadDocument(policyPath_, isSdr, monitor, damage)) {
    unreadPoliciesReported_ = false;
    return true;
  }
  tellUnloaded("The policies in " + policyPath_, isSdr, damage);
  return false;
}

bool ScannerConfig::loadReceived(const std::string& receivedPath, const std::string& storedPath,
                                 const std::function<bool()>& store) {
  std::lock_guard<std::mutex> load(loadMutex_);
  LoadDamage damage;
  if (!loadDocument(receivedPath, false, nullptr, damage, !capPasswordActive_)) {
    // Told as damage even when the document cannot be read as a whole: unlike
    // a stored one that is missing, it came, and the server is to send it again.
    if (damage.part.empty()) damage.part = "the document";
    tellUnloaded("The policies received for " + storedPath, false, damage);
    return false;
  }
  if (!store()) {
    if (capPasswordActive_) {
      QLOG_ERROR("The policies received for %s could not be stored; the stored ones stay", storedPath.c_str());
    } else {
      QLOG_ERROR("The policies received for %s are in force but could not be stored; the next load of the stored "
                 "ones puts those back",
                 storedPath.c_str());
    }
    return false;
  }
  policyPath_ = storedPath;
  unreadPoliciesReported_ = false;
  return true;
}

bool ScannerConfig::documentLoadsWhole(const std::string& path, bool isSdr, std::string& damagedPart) {
  std::lock_guard<std::mutex> load(loadMutex_);
  LoadDamage damage;
  const bool whole = loadDocument(path, isSdr, nullptr, damage, false);
  damagedPart = damage.part;
  return whole;
}

void ScannerConfig::tellUnloaded(const std::string& source, bool isSdr, const LoadDamage& damage) {
  // During an offline password what the password suspended is what stays.
  const bool suspended = capPasswordActive_ && suspended_ != nullptr;
  const std::size_t inForce = suspended ? suspended_->policies.size() : loaded()->policies.size();
  const std::string kept = suspended ? "suspended by the offline password" : "in force";
  const std::string family = isSdr ? "Data-at-rest policies" : "Content policies";
  if (damage.restInstalled) {
    // With nothing in force to keep, the policies that could be read protect
    // more than none would.
    QLOG_ERROR("%s did not load whole (%s cannot be read); no policy was in force, so the %zu that could be read are",
               source.c_str(), damage.part.c_str(), inForce);
  } else if (inForce != 0 || !damage.part.empty()) {
    // A document that is missing or unreadable as a whole is told only when it
    // costs policies; a damaged part of a readable one always is.
    const std::string cause = damage.part.empty() ? "" : " (" + damage.part + " cannot be read)";
    QLOG_ERROR("%s did not load%s; the %zu policies loaded before stay %s", source.c_str(), cause.c_str(), inForce,
               kept.c_str());
  }
  if (!damage.part.empty()) {
    // What is in force is not the document the hash names: the server sends
    // it again, and the administrator is told, as the policies they changed
    // are not the ones in force.
    if (!isSdr) forgetContentPolicyHash();
    reportUnreadPoliciesOnce(family + "|" + damage.part + " cannot be read: the " + std::to_string(inForce) +
                             (damage.restInstalled ? " policies that could be read are in force"
                                                   : " policies " + kept + " stay"));
  } else if (!isSdr && (!loaded()->fromDocument || storedPolicyExists())) {
    // Nothing read from a document is in force (the start, or after an offline
    // password), or a stored document does not load (one just received, or the
    // one in force damaged since): either way the hash does not name what is
    // in force, and kept, the server would never send the policies again.
    forgetContentPolicyHash();
    if (storedPolicyExists()) {
      reportUnreadPoliciesOnce(
          loaded()->fromDocument
              ? family + "|The stored policies cannot be read: the " + std::to_string(inForce) +
                    " policies in force stay"
              : "Content policy|The stored policies cannot be read: none is in force until the server sends them again");
    }
  }
}

bool ScannerConfig::loadDocument(const std::string& path, bool isSdr, ProcessMonitor* monitor, LoadDamage& damage,
                                 bool putInForce) {
  // Let go last, once the parsed document and the staging configuration are
  // gone, so that the pages given back when no scan holds it include theirs.
  std::shared_ptr<LoadedPolicies> replaced;
  const qvp::OptionsStore* options = services_ != nullptr ? services_->getOptionsStore() : nullptr;
  SoapAdapter adapter(SOAP_PREFIX);
  soap_map::Repeats repeats;
  const Value returned = parseCapPolicyFile(path.c_str(), adapter, repeats, options);
  if (returned == nullptr) return false;
  const char* family = isSdr ? DATA_AT_REST_FAMILY : CONTENT_FAMILY;
  // The reply's maps are read whole or not at all: an item whose key is lost,
  // or text in place of the items, would read as a document without that part.
  Reader documentReader(&repeats);
  const Value familyItems = familyValue(documentReader, returned, family, "");
  if (!documentReader.whole()) {
    damage.part = damagedPart(REPLY_MAP, documentReader);
    return false;
  }
  if (familyItems == nullptr) return false;
  const Entries items = documentReader.namedMap(familyItems, "");
  if (!documentReader.whole()) {
    damage.part = damagedPart(std::string("the list of items of ") + family, documentReader);
    return false;
  }

  // The policies are loaded into a configuration of their own, which the
  // loaders and global actions fill as they would fill this one; scans go on
  // under the policies in force until it is complete.
  ScannerConfig staging(services_);
  {
    std::lock_guard<std::mutex> sdr(sdrLock_);
    staging.sdrAction_ = sdrAction_;
    staging.sdrScanId_ = sdrScanId_;
    staging.sdrScanLocations_ = sdrScanLocations_;
  }
  const std::shared_ptr<LoadedPolicies> building = staging.loaded();
  readLoadOptions(*building);
  building->wordList.setKeywordLimit(loadLimits_.keywords);
  const auto overLimit = [&path](const char* what, std::size_t limit) {
    QLOG_ERROR("The policies in %s hold more than %zu %s, the most one load takes; they are refused", path.c_str(),
               limit, what);
    return false;
  };

  const auto actions = makeGlobalSettingsActions(monitor);
  const char* kind = selectKind(options, collectKinds(items, actions, repeats));
  // The network-DLP settings list the applications of every policy, so their
  // item is acted on after the last policy wherever it stands; the policies
  // take the words of the dictionaries they name from their item, acted on
  // before the first policy.
  Value rizezeValue = nullptr;
  std::size_t policyItems = 0;
  // A damaged item fails the load: installing the rest would drop what the
  // item held (a policy, a list of blocked names) and report success. The
  // first one is named; the others are read on, for a load with nothing in
  // force to keep.
  const auto damagedItem = [&damage, &actions](const std::string& key, const Reader& reader) {
    if (damage.part.empty()) {
      damage.part = damagedPart((actions.count(key) != 0 ? "the item \"" : "the policy \"") + key + "\"", reader);
    }
  };
  const auto performAction = [&staging, &actions, &damagedItem, &repeats](const std::string& key, Value value) {
    Reader reader(&repeats);
    if (!actions.at(key)->doPerformAction(staging, reader, value)) damagedItem(key, reader);
  };
  if (const Value dictionaries = Reader::find(items, DICTIONARIES_KEY)) performAction(DICTIONARIES_KEY, dictionaries);
  for (const auto& [key, value] : items) {
    if (key == RIZEZE_GLOBAL_KEY) {
      rizezeValue = value;
    } else if (key == DICTIONARIES_KEY) {
      continue;
    } else if (actions.count(key) != 0) {
      performAction(key, value);
    } else {
      // Counted as read, so that policies of another kind count too.
      if (++policyItems > loadLimits_.policies) return overLimit("policies", loadLimits_.policies);
      auto policy = std::make_shared<ScannerPolicy>(key);
      const std::shared_ptr<const ScannerPolicy> self = policy;
      Reader reader(&repeats);
      switch (policy->load(reader, value, staging, self, kind)) {
        case ScannerPolicy::LoadOutcome::LOADED:
          building->policies.push_back(self);
          break;
        case ScannerPolicy::LoadOutcome::OTHER_KIND:
          QLOG_ERROR("Failed to load policy: %s from XML", key.c_str());
          break;
        case ScannerPolicy::LoadOutcome::UNREADABLE:
          damagedItem(key, reader);
          break;
      }
    }
  }
  if (building->wordList.limitReached()) return overLimit("keywords", loadLimits_.keywords);
  if (building->regExpMatcher->size() > loadLimits_.expressions) {
    return overLimit("regular expressions", loadLimits_.expressions);
  }
  if (!putInForce) {
    // The network-DLP settings are written only for a document put in force;
    // read aside, they are only read.
    if (rizezeValue != nullptr) {
      Reader reader(&repeats);
      if (!rizezeSettingsReadable(reader, rizezeValue)) damagedItem(RIZEZE_GLOBAL_KEY, reader);
    }
    return damage.part.empty();
  }
  // Policies in force are kept whole rather than changed in part, and a
  // damaged document without one readable policy changes nothing; nothing is
  // written for a load that is not put in force.
  const auto keepsWhatIsInForce = [this, &damage, &building] {
    return !damage.part.empty() && (!loaded()->policies.empty() || building->policies.empty());
  };
  if (keepsWhatIsInForce()) return false;
  if (rizezeValue != nullptr) performAction(RIZEZE_GLOBAL_KEY, rizezeValue);
  if (keepsWhatIsInForce()) return false;
  damage.restInstalled = !damage.part.empty();
  staging.buildIndexes();

  building->fromDocument = true;
  replaced = install(building);
  {
    std::lock_guard<std::mutex> sdr(sdrLock_);
    sdrAction_ = staging.sdrAction_;
    sdrScanId_ = staging.sdrScanId_;
    sdrScanLocations_ = std::move(staging.sdrScanLocations_);
  }
  onCapPolicyLoad(*this, services_);
  return !damage.restInstalled;
}

bool ScannerConfig::storedPolicyExists() const {
  struct stat status {};
  return lstat(policyPath_.c_str(), &status) == 0;
}

void ScannerConfig::forgetContentPolicyHash() {
  qvp::OptionsStore* options = services_ != nullptr ? services_->getOptionsStore() : nullptr;
  if (options != nullptr && options->removeOption(CONTENT_POLICY_HASH_OPTION, false)) {
    QLOG_WARN("The content policy hash is forgotten, so that the server sends the policies again");
  }
}

void ScannerConfig::reportUnreadPoliciesOnce(const std::string& itemAndDetail) {
  if (services_ == nullptr || unreadPoliciesReported_) return;
  unreadPoliciesReported_ = services_->reportIntegrityFailure(itemAndDetail);
}

bool ScannerConfig::reload() {
  bool everLoaded;
  {
    std::lock_guard<std::mutex> load(loadMutex_);
    everLoaded = !policyPath_.empty();
  }
  if (!everLoaded) {
    QLOG_ERROR("%s", NEVER_LOADED);
    return false;
  }
  return loadConfig(nullptr, false, nullptr, true);
}

bool ScannerConfig::setActivePwdForCAP(bool active) {
  QLOG_DEBUG("Setting active pwd for CAP %d", active ? 1 : 0);
  {
    // Under the load lock, so that a load under way cannot install its policies
    // after the password has emptied the configuration.
    std::lock_guard<std::mutex> load(loadMutex_);
    if (active) {
      // The password is set again while it lasts: only its start suspends.
      if (!capPasswordActive_) suspended_ = loaded();
      capPasswordActive_ = true;
      reset();
      return true;
    }
    capPasswordActive_ = false;
    // Back in force at once, and kept should the stored document not load.
    if (suspended_ != nullptr) install(std::move(suspended_));
  }
  return reload();
}

bool ScannerConfig::readSdrActionAndScanId(const char* path) {
  setSdrAction("");
  setSdrScanId("");
  SoapAdapter adapter(SOAP_PREFIX);
  const qvp::OptionsStore* options = services_ != nullptr ? services_->getOptionsStore() : nullptr;
  soap_map::Repeats repeats;
  const Value returned = parseCapPolicyFile(path, adapter, repeats, options);
  if (returned == nullptr) return false;
  Reader reader(&repeats);
  const Value familyItems = familyValue(reader, returned, DATA_AT_REST_FAMILY, REPLY_MAP);
  const Entries items = reader.namedMap(familyItems, std::string("the list of items of ") + DATA_AT_REST_FAMILY);
  std::string action = reader.textOrEmpty(Reader::find(items, SDR_ACTION_KEY), "its \"sdr_action\"");
  std::string scanId = reader.textOrEmpty(Reader::find(items, SDR_SCAN_ID_KEY), "its \"sdr_scan_id\"");
  // An order read in part could start or stop a job the server did not order.
  if (!reader.whole()) {
    QLOG_ERROR("The data-at-rest order in %s cannot be read (%s); none is taken", path, reader.damage().c_str());
    return false;
  }
  if (familyItems == nullptr) return false;
  setSdrAction(action);
  setSdrScanId(scanId);
  return true;
}

std::string ScannerConfig::getSdrAction() const {
  std::lock_guard<std::mutex> sdr(sdrLock_);
  return sdrAction_;
}

std::string ScannerConfig::getSdrScanId() const {
  std::lock_guard<std::mutex> sdr(sdrLock_);
  return sdrScanId_;
}

ScannerConfig::SdrScanLocations ScannerConfig::getSdrScanLocations() const {
  std::lock_guard<std::mutex> sdr(sdrLock_);
  return sdrScanLocations_;
}

bool ScannerConfig::hasSdrScanLocations() const {
  std::lock_guard<std::mutex> sdr(sdrLock_);
  return !sdrScanLocations_.empty();
}

void ScannerConfig::setSdrAction(const std::string& action) {
  std::lock_guard<std::mutex> sdr(sdrLock_);
  sdrAction_ = action;
}

void ScannerConfig::setSdrScanId(const std::string& scanId) {
  std::lock_guard<std::mutex> sdr(sdrLock_);
  sdrScanId_ = scanId;
}

void ScannerConfig::setSdrScanLocations(SdrScanLocations locations) {
  std::lock_guard<std::mutex> sdr(sdrLock_);
  sdrScanLocations_ = std::move(locations);
}

bool ScannerConfig::parseSdrDbFile(const char* path, const char* key, SoapAdapter& adapter,
                                   std::vector<std::map<std::string, std::string>>& out,
                                   const qvp::OptionsStore* options) {
  out.clear();
  soap_map::Repeats repeats;
  const Value returned = parseCapPolicyFile(path, adapter, repeats, options);
  if (returned == nullptr) return false;
  Reader reader(&repeats);
  const Value list = Reader::find(reader.map(returned, REPLY_MAP), key);
  // Each object is a map of texts; an entry with an empty value is left out,
  // and an object left empty too.
  const std::vector<Value> objects = reader.entries(list, std::string("the list \"") + key + "\"");
  for (std::size_t index = 0; index < objects.size() && reader.whole(); ++index) {
    const std::string objectName = Reader::entryName(std::string("the list \"") + key + "\"", index);
    std::map<std::string, std::string> fields;
    for (const soap_map::Entry& field : reader.entryMap(objects[index], objectName)) {
      std::string text = reader.textOrEmpty(field.value, objectName + ": its \"" + field.key + "\"");
      if (!text.empty()) fields.emplace(field.key, std::move(text));
    }
    if (!fields.empty()) out.push_back(std::move(fields));
  }
  // Orders read in part would act on some of the files named and not others.
  if (!reader.whole()) {
    QLOG_ERROR("The data-at-rest objects in %s cannot be read (%s); none is taken", path, reader.damage().c_str());
    out.clear();
    return false;
  }
  if (list != nullptr) return true;
  QLOG_DEBUG("%s", FAMILY_MAP_MISSING);
  return false;
}

bool ScannerConfig::loadContextualPolicy(const std::string& base64) {
  if (base64.empty()) return false;
  std::string document;
  qvp::base64::decode(base64.c_str(), base64.size(), document, false);
  // Function rules run the search context's detectors; it is built once, here
  // rather than on a scanning thread.
  SearchContext::Instance();
  return LoadBeingBuilt(*this).rulePack().parseRule(document);
}

std::vector<std::string> ScannerConfig::getAppsForChannel(TransferChannels mask) const {
  const auto current = loaded();
  ExclusiveLock lock(current->appLock);
  return current->appList.getAppsForChannel(mask);
}

void ScannerConfig::installPolicies(const std::vector<InstalledPolicy>& policies) {
  std::lock_guard<std::mutex> load(loadMutex_);
  ScannerConfig staging(services_);
  const std::shared_ptr<LoadedPolicies> building = staging.loaded();
  readLoadOptions(*building);
  for (const InstalledPolicy& installed : policies) {
    for (const InstalledApplication& application : installed.applications) {
      building->appList.add(application.name.c_str(), application.channels, installed.policy);
    }
  }
  for (const InstalledPolicy& installed : policies) {
    building->policies.push_back(installed.policy);
    building->wordList.loadText(installed.wordList, installed.policy, WORD_CATEGORY_WORD_LIST, "");
  }
  staging.buildIndexes();
  install(building);
}

void ScannerConfig::buildIndexes() {
  repeatedWordLists_.clear();
  const auto current = loaded();
  {
    ExclusiveLock lock(current->wordListLock);
    current->wordList.buildIndex();
  }
  {
    ExclusiveLock lock(current->mimeLock);
    current->mimeSearcher.buildIndex();
  }
}

bool ScannerConfig::hasActivePolicy(ConfigActionType (ScannerPolicy::*getter)() const) const {
  const auto current = loaded();
  SharedLock lock(current->policiesLock);
  PolicyActionList active;
  active_policy_for_threat2(current->policies, active, policy::SkipperByIgnoredProp(getter));
  return !active.empty();
}

bool ScannerConfig::shouldScanRemovableDevice() const {
  return hasActivePolicy(&ScannerPolicy::getScanRemovableDevice);
}

bool ScannerConfig::shouldScanNetworkShares() const { return hasActivePolicy(&ScannerPolicy::getScanNetworkShares); }

bool ScannerConfig::shouldScanNetworkTrafic() const { return hasActivePolicy(&ScannerPolicy::getScanNetworkTraffic); }

bool ScannerConfig::shouldScanClipboard() const { return hasActivePolicy(&ScannerPolicy::getScanClipboard); }

bool ScannerConfig::getPrintScreenPolicy(std::string* name, bool* hideNotifications) const {
  const auto current = loaded();
  SharedLock lock(current->policiesLock);
  PolicyActionList active;
  active_policy_for_threat2(current->policies, active, policy::SkipperByIgnoredProp(&ScannerPolicy::getPrintScreen));
  if (active.empty()) {
    return false;
  }
  const ScannerPolicy& first = *active.front().first;
  if (name != nullptr) *name = first.getName();
  if (hideNotifications != nullptr) *hideNotifications = first.getHideNotifications();
  return true;
}

namespace {

bool firstPolicyHidesNotifications(const LoadedPolicies& loaded) {
  SharedLock lock(loaded.policiesLock);
  return !loaded.policies.empty() && loaded.policies.front()->getHideNotifications();
}

}  // namespace

bool ScannerConfig::shouldHideNotifications() const { return firstPolicyHidesNotifications(*loaded()); }

bool ScannerConfig::shouldHideNotifications(const ScanContext& context) const {
  return firstPolicyHidesNotifications(*loadedPoliciesOf(context));
}

namespace {

std::optional<PolicySet> appPoliciesIn(const std::shared_ptr<const LoadedPolicies>& loaded, const char* appName,
                                       TransferChannels* channels) {
  SharedLock lock(loaded->appLock);
  const PolicySet* found = loaded->appList.search(appName, CHANNEL_FILE_TRANSFER, channels);
  if (found == nullptr) return std::nullopt;
  return LoadedPolicies::handOut(loaded, *found);
}

}  // namespace

std::optional<PolicySet> ScannerConfig::getAppPolicies(const char* appName, TransferChannels* channels) const {
  return appPoliciesIn(loaded(), appName, channels);
}

std::optional<PolicySet> ScannerConfig::getAppPolicies(const char* appName, TransferChannels* channels,
                                                       const std::shared_ptr<const ScannerPolicy>& handedOut) const {
  std::shared_ptr<const LoadedPolicies> from = LoadedPolicies::ownerOf(handedOut);
  return appPoliciesIn(from != nullptr ? from : loaded(), appName, channels);
}

void ScannerConfig::getPoliciesList(PolicySet& out) const {
  out.clear();
  const std::shared_ptr<const LoadedPolicies> current = loaded();
  SharedLock lock(current->policiesLock);
  out = LoadedPolicies::handOut(current, current->policies);
}

bool ScannerConfig::empty() const {
  const auto current = loaded();
  SharedLock lock(current->policiesLock);
  return current->policies.empty();
}

std::shared_ptr<const LoadedPolicies> ScannerConfig::loadedPolicies() const { return loaded(); }

std::shared_ptr<const LoadedPolicies> ScannerConfig::loadedPoliciesFor(const PolicySet& policies) const {
  if (!policies.empty()) {
    if (std::shared_ptr<const LoadedPolicies> owner = LoadedPolicies::ownerOf(policies.front())) return owner;
  }
  return loaded();
}

std::shared_ptr<const LoadedPolicies> ScannerConfig::loadedPoliciesOf(const ScanContext& context) const {
  if (context.loaded != nullptr && context.loaded->installedIn == this) return context.loaded;
  return loaded();
}

void ScannerConfig::holdLoadedPolicies(ScanContext& context) const {
  if (context.loaded == nullptr || context.loaded->installedIn != this) context.loaded = loaded();
}

ScannerConfig::LoadBeingBuilt::LoadBeingBuilt(ScannerConfig& config) : loaded_(config.loaded()) {}
RegularExpressions& ScannerConfig::LoadBeingBuilt::regularExpressions() const { return *loaded_->regExpMatcher; }
LocationRules& ScannerConfig::LoadBeingBuilt::locationRules() const { return *loaded_->locationRules; }
IgnoredMimeTypes& ScannerConfig::LoadBeingBuilt::ignoredMimes() const { return *loaded_->ignoredMimes; }
FileBlacklist& ScannerConfig::LoadBeingBuilt::fileBlacklist() const { return *loaded_->fileBlacklist; }
contextual::RulePack& ScannerConfig::LoadBeingBuilt::rulePack() const { return *loaded_->rulePack; }

namespace {

// `part` of `loaded`, owning `loaded` with it.
template <typename Part>
std::shared_ptr<const Part> partOf(const std::shared_ptr<const LoadedPolicies>& loaded,
                                   const std::unique_ptr<Part>& part) {
  return std::shared_ptr<const Part>(loaded, part.get());
}

}  // namespace

std::shared_ptr<const RegularExpressions> ScannerConfig::getRegExpMatcher(const ScanContext& context) const {
  const auto loaded = loadedPoliciesOf(context);
  return partOf(loaded, loaded->regExpMatcher);
}
std::shared_ptr<const LocationRules> ScannerConfig::getLocationRules(const ScanContext& context) const {
  const auto loaded = loadedPoliciesOf(context);
  return partOf(loaded, loaded->locationRules);
}
std::shared_ptr<const IgnoredMimeTypes> ScannerConfig::getIgnoredMimes(const ScanContext& context) const {
  const auto loaded = loadedPoliciesOf(context);
  return partOf(loaded, loaded->ignoredMimes);
}
std::shared_ptr<const contextual::RulePack> ScannerConfig::getRulePack(const ScanContext& context) const {
  const auto loaded = loadedPoliciesOf(context);
  return partOf(loaded, loaded->rulePack);
}

namespace {

// What a keyword window holds besides what it owns: more than the longest keyword
// (AC_PATTERN_MAX_LENGTH lower-cased bytes, from at most three times as many
// source bytes) and than any keyword's check reads around it.
constexpr std::size_t KEYWORD_WINDOW_MARGIN = 8 * 1024;
// Contextual rules read this far around a finding, or further: such a pack makes
// the keyword search take each buffer whole.
constexpr std::uint64_t WINDOWED_PROXIMITY_LIMIT = 256 * 1024;

// The windows of the keyword search of `context`: findings of the keyword stage
// have their context read from the window, so the margin reaches as far as the
// rule pack the findings go through reads (a lower-cased byte may stand for up to
// three source bytes).
TextWindowing keywordWindowing(const ScanContext& context, std::size_t window) {
  TextWindowing windowing{window, KEYWORD_WINDOW_MARGIN};
  const auto rulePack = context.config != nullptr ? context.config->getRulePack(context) : nullptr;
  if (window == 0 || rulePack == nullptr) return windowing;
  using Rules = contextual::RulePack::Rules;
  using Entities = contextual::RulePack::Entities;
  const std::uint64_t proximity = rulePack->read([](const Rules&, const Entities& entities) {
    std::uint64_t farthest = 0;
    for (const auto& entity : entities) farthest = std::max(farthest, entity->getPatternsProximity());
    return farthest;
  });
  if (proximity > WINDOWED_PROXIMITY_LIMIT) return TextWindowing{};
  windowing.margin += 3 * static_cast<std::size_t>(proximity);
  return windowing;
}

}  // namespace

int ScannerConfig::wordListSearch(const char* buffer, std::size_t length, ScanContext& context) const {
  const std::size_t window = keywordSearchWindow_;
  const TextWindowing windowing = length > 2 * window ? keywordWindowing(context, window) : TextWindowing{};
  const std::shared_ptr<const LoadedPolicies> loaded = loadedPoliciesOf(context);
  SharedLock lock(loaded->wordListLock);
  return loaded->wordList.searchBuffer(buffer, length, context, windowing);
}

bool ScannerConfig::recipientsAreAuthorized(const std::string& recipients, const ScannerPolicy* policy) const {
  return OutlookWhitelist::recipientsAreWhiteListed(recipients, policy);
}

bool ScannerConfig::isFileWhitelisted(const ScanContext& context, int descriptor) const {
  const std::shared_ptr<const LoadedPolicies> loaded = loadedPoliciesOf(context);
  if (!loaded->whitelistedFiles) {
    return false;
  }
  return loaded->whitelistedFiles->fileIsWhitelisted(context.path, WHITELIST_HASH_LIMIT, &context.contentHash, descriptor);
}

void ScannerConfig::getSettingsDir(std::string& dir) const {
  dir.clear();
  if (services_ != nullptr && services_->getOptionsStore() != nullptr) {
    services_->getOptionsStore()->getSettingsBase(dir);
  }
}

bool ScannerConfig::isOcrEnabled() const {
  if (services_ == nullptr || services_->getOptionsStore() == nullptr) {
    return false;
  }
  return services_->getOptionsStore()->getOptionInt("ocr.enable", 0) != 0;
}

}  // namespace cf
