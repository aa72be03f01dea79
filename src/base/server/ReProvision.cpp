#include "src/base/server/ReProvision.h"

#include <tinyxml.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/TovmiraUrl.h"
#include "src/base/CapScanCallback.h"
#include "src/base/ipc/IpcServer.h"
#include "src/base/rights/OfflineTempPassword.h"
#include "src/base/QvpContext.h"
#include "src/base/server/ReplyRefusals.h"
#include "src/base/server/ReprovisionNotifier.h"
#include "src/base/server/ServerReply.h"
#include "src/base/server/ServerReplyLimits.h"
#include "src/base/server/ServerReplyMaps.h"
#include "src/dlp/cap/DlpAppServicesInterface.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/dlp/cap/data_at_rest/ScanJobManager.h"
#include "src/dlp/cap/SoapAdapter.h"
#include "src/util/DefaultQvpEncryptedStream.h"
#include "src/util/EncryptedFileWriter.h"
#include "src/util/Logger.h"
#include "src/util/OptionsStore.h"
#include "src/util/SecureWipe.h"
#include "src/util/SharedFolders.h"
#include "src/util/StringUtils.h"

namespace qvp {

namespace {

const char PING_FUNCTION[] = "Ping";
const char REPROVISION_FUNCTION[] = "Reprovision";
const long REPROVISION_TIMEOUT_SECONDS = 30;

const char CONTENT_POLICY_FILE[] = "reprovision.db";
const char SDR_POLICY_FILE[] = "sdr.db";
const char SDR_OBJECTS_FILE[] = "sdr_obj.db";

// Settings that describe the machine and its user to the notifier; a change of
// any of them is shown to the user.
const char* const INFORMATION_KEYS[] = {
    "machine.readableId", "machine.location", "department.code", "client.editable", "admin.email", "admin.name",
    "admin.phone",        "user.email",       "user.employeeId", "user.phone",      "user.team",
};

// Extension lists are compared with lower-cased file extensions.
const char* const EXTENSION_LIST_KEYS[] = {"exclude.cap.extensions", "exclude.extensions",
                                           "exclude.filetrace.extensions"};

const char OUTSIDE_HOURS_KEY[] = "use_outside_hours_policies";
const char NETWORK_SHARES_KEY[] = "exclude.network.shares";

// The main database's path, which a settings reply may change.
const char DATABASE_PATH_KEY[] = "db_path";

bool isInformationKey(const std::string& key) {
  for (const char* information : INFORMATION_KEYS) {
    if (key == information) return true;
  }
  return false;
}

std::string settingsFolder(const OptionsStore& options) {
  std::string folder;
  options.getSettingsBase(folder);
  return folder;
}

// Writes `content` encrypted beside the policy file `path`, which it is to
// replace (commit) only once it has been read whole from there (sealedPath):
// until then readers find the old file. Null, with the old file kept, when the
// key in the settings is unusable or the copy cannot be written; the copy is
// removed with the writer unless committed.
std::unique_ptr<EncryptedFileWriter> writePolicyFileAside(const std::string& path, const std::string& content,
                                                          const OptionsStore& options) {
  DefaultQvpEncryptedStream::Key key;
  std::unique_ptr<EncryptedFileWriter> writer;
  if (DefaultQvpEncryptedStream::keyFromSettings(options, key)) {
    writer = std::make_unique<EncryptedFileWriter>(path, key);
    if (writer->isOpen()) writer->stream().write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!writer->isOpen() || !writer->seal()) writer.reset();
  }
  if (!writer) QLOG_ERROR("Policy file not written, the previous one is kept: %s", path.c_str());
  return writer;
}

// Writes `reply` aside of the data-at-rest file `path` and puts it in place
// only when `readable` finds the copy whole (`damagedPart` names what is not);
// a refused copy is logged, told (tellRefusalOnce) and removed. Whether the file
// now holds the reply.
bool storeReadableSdrFile(const std::string& path, const std::string& reply, const std::string& hash,
                          cf::DlpAppServicesInterface& services, const char* item,
                          const std::function<bool(const std::string& written, std::string& damagedPart)>& readable) {
  const std::unique_ptr<EncryptedFileWriter> written = writePolicyFileAside(path, reply, *services.getOptionsStore());
  if (!written) return false;
  std::string damagedPart;
  if (readable(written->sealedPath(), damagedPart)) {
    refusalEnded(*services.getOptionsStore(), item);
    return written->commit();
  }
  if (damagedPart.empty()) damagedPart = "the document";
  QLOG_ERROR("%s received (hash %s) refused: %s cannot be read; %s and its hash are kept", item, hash.c_str(),
             damagedPart.c_str(), path.c_str());
  tellRefusalOnce(services, item,
                  damagedPart + " cannot be read: the ones received are refused, the stored ones stay until the " +
                      "server sends them again");
  return false;
}

// The entries of an array read as one text with `separator` after each but the
// last.
size_t entryCount(const std::string& joined, char separator) {
  return joined.empty() ? 0 : static_cast<size_t>(std::count(joined.begin(), joined.end(), separator)) + 1;
}

// How a part of the reply is named when it is refused: in the log, in the
// administrator's event (its item), and what stays in force.
struct PartNames {
  const char* log;
  const char* event;
  const char* kept;
};

const PartNames SETTINGS_PART = {"settings", "Settings", "the settings in force stay"};
const PartNames RIGHTS_PART = {"device rights", "Device rights", "the rules in force stay"};
const PartNames EVENT_FILTER_PART = {"events filter", "Events filter", "the filter in force stays"};
const PartNames FILE_LIST_PART = {"authorised files", "Authorized files", "the list in force stays"};
const PartNames SHARES_PART = {"network-share white list", "Network-share white list", "the list in force stays"};
const PartNames CONTENT_HASH_PART = {"content policy hash", "Content policies",
                                     "the hash of the policies in force stays"};
const PartNames SDR_HASH_PART = {"data-at-rest policy hash", "Data-at-rest policies",
                                 "the hash of the policies in force stays"};
const PartNames SDR_OBJECTS_HASH_PART = {"data-at-rest objects hash", "Data-at-rest objects",
                                         "the hash of the objects in force stays"};

// Applies the parts of one reply, whose return map is `map`, in their fixed
// order. Parts that are absent leave their settings, files and hashes untouched.
// A part that does not read whole, its hash included, or holds more than its
// limit (server_reply_limits) is refused whole: nothing of it is applied and its
// hash is not taken, so the next Ping reports the hash in force and the server
// sends the part again.
class ReplyParts {
 public:
  ReplyParts(ServerReply& reply, const ReplyReturnMap& map, QvpContext& context)
      : reply_(reply.text()),
        parsed_(reply),
        map_(map),
        context_(context),
        options_(context.options()),
        folder_(settingsFolder(context.options())) {}

  // The change count: how much of the reply was taken over.
  unsigned apply() {
    storeContentPolicy();
    applySettings();
    applyRights();
    if (reload_) reloadContentPolicies();
    applyQuickLogFilter();
    applyFileWhiteList();
    applyNetworkShareWhiteList();
    applyPolicyHashes();
    if (count_ != 0) options_.commit();
    return count_;
  }

 private:
  // Written aside here; the reload puts it in place once it has loaded whole.
  void storeContentPolicy() {
    if (map_.find("ContentFilteringResponse") == nullptr) return;
    contentPolicyReceived_ = true;
    receivedPolicy_ = writePolicyFileAside(folder_ + CONTENT_POLICY_FILE, reply_, options_);
    contentPolicyFailed_ = receivedPolicy_ == nullptr;
    // The loader would only read the old policy again.
    if (!contentPolicyFailed_) reload_ = true;
  }

  void applySettings() {
    cf::soap_map::Reader reader;
    SettingsPairs settings;
    if (!getMapItemMapKp(reader, map_.entries, "SettingsResponse", settings, nullptr)) return;
    withinReplyLimit(reader, settings.size(), server_reply_limits::SETTINGS, "\"SettingsResponse\"");
    const std::string hash = hashText(reader, "SettingsHash");
    // Nothing of a damaged part is applied: not even the removals below, which
    // assume the whole set came.
    if (!accepted(SETTINGS_PART, reader.damage())) return;

    context_.devicesList().invalidateFsMonDevFilter();
    const int oldFunctionality = options_.getOptionInt("mode.functionality", 2);
    const int oldSpecial = options_.getOptionInt("mode.special", 0);
    // The server sends the whole set of these each time; what it leaves out is gone.
    options_.removeOptionsMatching("notif.", false);
    options_.removeOption("ftp.url", false);
    options_.removeOption("ftp.port", false);
    options_.removeOption("ftp.credentials", false);
    options_.removeOption(OfflineTempPassword::TAG_KEY_OPTION, false);

    bool outsideHoursSent = false;
    bool informationChanged = false;
    for (const auto& setting : settings) {
      const std::string& key = setting.first;
      const std::string& value = setting.second;
      if (key == "tv.url") {
        handleTovmiraUrl(value, options_);
      } else if (key == OUTSIDE_HOURS_KEY) {
        outsideHoursSent = true;
        if (options_.setOptionString(key.c_str(), value.c_str(), false)) {
          QLOG_DEBUG("Rebuilding timed policy schedule");
          context_.appServices().buildTimePolSchedule();
          options_.setVolatileOption("outside_hours_changed", "1");
        }
      } else if (key == DATABASE_PATH_KEY) {
        acceptDatabasePath(value);
      } else if (key == "ftp.credentials" || key == OfflineTempPassword::TAG_KEY_OPTION) {
        options_.setSecretOption(key.c_str(), value, nullptr, false);
      } else if (key == "encryptionKey_sdr") {
        std::string fileKey;
        str::hexDecode(value, fileKey);
        options_.setSecretOption("sdr_fk", fileKey, nullptr, false);
        wipeString(fileKey);
      } else if (isInformationKey(key)) {
        if (options_.setOptionString(key.c_str(), value.c_str(), false)) informationChanged = true;
      } else {
        options_.setOptionString(key.c_str(), value.c_str(), false);
      }
    }

    context_.fsEventCallbacks().updateOptions();
    if (!outsideHoursSent) options_.removeOption(OUTSIDE_HOURS_KEY, false);
    if (informationChanged) sendNotifierRequest("sie_information_changed");

    applyTransferPolicies();
    lowerCaseExtensionLists();
    if (ScanCache* cache = context_.scanCache()) cache->invalidate();
    reloadIgnoredNetworkShares();

    options_.setOptionString("hash_settings", hash.c_str(), false);
    count_ += hash.empty() ? 1 : 2;
    QLOG_INFO("Received %zu new settings, MD5: %s", settings.size(), hash.c_str());

    const int functionality = options_.getOptionInt("mode.functionality", 2);
    const int special = options_.getOptionInt("mode.special", 0);
    if (functionality != oldFunctionality || special != oldSpecial) {
      QLOG_INFO("Mode changed! functionality: %d -> %d, special: %d -> %d", oldFunctionality, functionality, oldSpecial,
                special);
      modeChanged_ = true;
    }
    reload_ = true;
  }

  // The events database holds what users did: it is taken only inside a folder
  // that no other user can write to or swap, else another user could create the
  // file first and read every event. Otherwise the path in use stays.
  void acceptDatabasePath(const std::string& path) {
    std::string why;
    if (file_util::isInDaemonOnlyFolder(path, why)) {
      options_.setOptionString(DATABASE_PATH_KEY, path.c_str(), false);
      return;
    }
    std::string kept;
    options_.getOptionString(DATABASE_PATH_KEY, kept, "");
    QLOG_WARN("Setting db_path \"%s\" refused: %s; keeping \"%s\"", path.c_str(), why.c_str(), kept.c_str());
  }

  // Data-transfer and file-transfer policies exclude each other; with neither in
  // force nothing may stay counted or blocked.
  void applyTransferPolicies() {
    const int dataTransfer = options_.getOptionInt("use.datatransfer.pols", 0);
    const int fileTransfer = options_.getOptionInt("use.filetransfer.pols", 0);
    if (dataTransfer == 1 && fileTransfer == 1) {
      options_.setOptionString("use.filetransfer.pols", "0", false);
    } else if (dataTransfer == 0 && fileTransfer == 0) {
      // Clearing the quota marks transfers as not blocked, so whether they were
      // is read first: the scanners' block must be lifted with it.
      std::string blocked;
      options_.getVolatileOption("is_block_transfers", blocked, "");
      context_.transferQuota().clearTransferredData(true);
      options_.setVolatileOption("limit.reached.delivered", "0");
      if (blocked == "1") {
        options_.setVolatileOption("is_block_transfers", "0");
        context_.scannersPool().setBlockAllTransfers(false);
      }
    }
  }

  void lowerCaseExtensionLists() {
    for (const char* key : EXTENSION_LIST_KEYS) {
      std::string value;
      if (!options_.getOptionString(key, value, "")) continue;
      value = str::asciiLowerCase(std::move(value));
      options_.setOptionString(key, value.c_str(), false);
    }
  }

  void reloadIgnoredNetworkShares() {
    // The manager normalises its copy in place; the setting keeps the server's text.
    std::string shares;
    options_.getOptionString(NETWORK_SHARES_KEY, shares, "");
    context_.networkShares().refreshIgnoredNetShList(shares);
  }

  void applyRights() {
    std::vector<RightItem> rules;
    std::string damage;
    if (!parsed_.rights(rules, damage)) {
      if (modeChanged_) context_.rightsList().deployRights(RightsList::DEPLOY_NEW_RIGHTS);
      return;
    }
    cf::soap_map::Reader reader;
    withinReplyLimit(reader, rules.size(), server_reply_limits::DEVICE_RULES, "\"RightsResponse\"");
    const std::string hash = hashText(reader, "RightsHash");
    if (!accepted(RIGHTS_PART, !damage.empty() ? damage : reader.damage())) {
      if (modeChanged_) context_.rightsList().deployRights(RightsList::DEPLOY_NEW_RIGHTS);
      return;
    }
    const bool inForceAndStored = context_.rightsList().setRights(rules, true);
    context_.deviceChecker().setPolicyChanged();
    if (!inForceAndStored) {
      // The hash names the rules stored: rules not stored are asked for again.
      QLOG_ERROR("The reply's device rights were not stored whole; their hash is not taken, so that the server sends "
                 "them again");
      count_ += 1;
    } else if (hash.empty()) {
      count_ += 1;
    } else {
      options_.setOptionString("hash_rights", hash.c_str(), false);
      count_ += 2;
    }
    QLOG_INFO("Received %u new rights, MD5: '%s'", static_cast<unsigned>(rules.size()), hash.c_str());
    context_.rightsList().deployRights(RightsList::DEPLOY_NEW_RIGHTS);
  }

  void reloadContentPolicies() {
    const std::string path = folder_ + CONTENT_POLICY_FILE;
    cf::ScannerConfig& config = context_.scannerConfig();
    // The loader logs and tells its own failures; a document that did not load
    // whole is not what its hash names, and does not replace the stored one.
    const bool loaded =
        receivedPolicy_ != nullptr
            ? config.loadReceived(receivedPolicy_->sealedPath(), path, [this] { return receivedPolicy_->commit(); })
            : config.loadConfig(path.c_str(), false, nullptr);
    // A copy that was not stored goes now.
    receivedPolicy_.reset();
    if (!loaded) contentPolicyFailed_ = true;
    if (ScanCache* cache = context_.scanCache()) cache->invalidate();
    if (context_.rizezeEventQueue()) {
      RizezeEventData event;
      event.type = RizezeEventData::LoadPolicyEvent;
      context_.rizezeEventQueue()->addEvent(event);
    }
    ReprovisionNotifierWithContentAwarePolicy(context_.scannerConfig(), options_);
    context_.rightsList().deployRights(RightsList::DEPLOY_NEW_CONTENT_POLICIES);
  }

  void applyQuickLogFilter() {
    cf::soap_map::Reader reader;
    std::string filter;
    if (!getMapItemJoinedList(reader, map_.entries, "QLogListResponse", EVENT_TYPES, filter)) return;
    withinReplyLimit(reader, entryCount(filter, ','), server_reply_limits::LIST_ENTRIES, "\"QLogListResponse\"");
    const std::string hash = hashText(reader, "QLogListHash");
    if (!accepted(EVENT_FILTER_PART, reader.damage())) return;
    options_.setOptionString("filter_ql", filter.c_str(), false);
    context_.eventsLog().setEventLogFilters(filter);
    options_.setOptionString("hash_qlogs", hash.c_str(), false);
    count_ += hash.empty() ? 1 : 2;
    QLOG_INFO("Received new QuickLog filter, MD5: %s", hash.c_str());
  }

  void applyFileWhiteList() {
    cf::soap_map::Reader reader;
    SettingsPairs files;
    if (!getMapItemFileWhiteList(reader, map_.entries, "WhiteListResponse", files)) return;
    withinReplyLimit(reader, files.size(), server_reply_limits::AUTHORISED_FILES, "\"WhiteListResponse\"");
    const std::string hash = hashText(reader, "WhiteListHash");
    if (!accepted(FILE_LIST_PART, reader.damage())) return;
    FileWhiteList& whiteList = context_.fileWhiteList();
    FileWhiteList::Items received;
    for (const auto& file : files) received.emplace(file.first, file.second);
    whiteList.replace(std::move(received));
    std::string storedHash;
    const bool hadHash = options_.getOptionString("hash_wlist", storedHash, "");
    if (!takeNewListHash(hash, "hash_wlist", "file white list", "file white list")) return;
    if (whiteList.save()) return;
    // The hash names the list that is stored: a list that could not be stored is
    // asked for again at the next Ping.
    if (hadHash) {
      options_.setOptionString("hash_wlist", storedHash.c_str(), false);
    } else {
      options_.removeOption("hash_wlist", false);
    }
  }

  void applyNetworkShareWhiteList() {
    cf::soap_map::Reader reader;
    std::string shares;
    if (!getMapItemJoinedList(reader, map_.entries, "NetworkShareWhitelistResponse", SHARE_NAMES, shares)) {
      return;
    }
    withinReplyLimit(reader, entryCount(shares, ';'), server_reply_limits::LIST_ENTRIES,
                     "\"NetworkShareWhitelistResponse\"");
    const std::string hash = hashText(reader, "NetworkShareWhitelistHash");
    if (!accepted(SHARES_PART, reader.damage())) return;
    // Every share in the list ends with ';', the last one included.
    if (!shares.empty()) shares += ';';
    QLOG_DEBUG("Whitelisted network shares: %s", shares.c_str());
    if (!takeNewListHash(hash, "hash_network_share_whitelist", "network share file white list",
                         "network share white list")) {
      return;
    }
    std::replace(shares.begin(), shares.end(), '\\', '/');
    options_.setOptionString(NETWORK_SHARES_KEY, shares.c_str(), false);
    reloadIgnoredNetworkShares();
  }

  // Counts a white list and its hash (empty when the reply has none); whether
  // the hash differs from the one kept under `hashKey`, which it then replaces.
  // The log calls the list `unchangedName` or `newName`.
  bool takeNewListHash(const std::string& hash, const char* hashKey, const char* unchangedName,
                       const char* newName) {
    count_ += hash.empty() ? 1 : 2;
    std::string storedHash;
    options_.getOptionString(hashKey, storedHash, "");
    if (hash == storedHash) {
      QLOG_INFO("Received %s, but is has not changed, MD5: %s", unchangedName, hash.c_str());
      return false;
    }
    QLOG_INFO("Received new %s, MD5: %s", newName, hash.c_str());
    options_.setOptionString(hashKey, hash.c_str(), false);
    return true;
  }

  // A hash is kept only once its policy file holds the policy it names and
  // that policy is in force: a hash whose file could not be written stays old,
  // and one whose document did not load, or did not come, is not taken, so the
  // next Ping asks again.
  void applyPolicyHashes() {
    const std::string contentHash = policyHashText("ContentFilteringHashPolicies", CONTENT_HASH_PART);
    if (!contentHash.empty() && !contentPolicyReceived_ && !sameOption("cf_hash", contentHash)) {
      QLOG_WARN("The reply's content policy hash %s came without the policies it names; it is not taken",
                contentHash.c_str());
    } else if (!contentHash.empty() && !contentPolicyFailed_) {
      options_.setOptionString("cf_hash", contentHash.c_str(), false);
      refusalEnded(options_, CONTENT_HASH_PART.event);
      count_ += 1;
    }

    const std::string policyHash = policyHashText("DataRestHashPolicies", SDR_HASH_PART);
    const std::string objectsHash = policyHashText("DataRestHashObjects", SDR_OBJECTS_HASH_PART);
    if (policyHash.empty() && objectsHash.empty()) return;
    const SdrPolicyFiles files =
        processContentAwareSdrPoliciy(&reply_, policyHash, objectsHash, context_.appServices());
    if (files.policyWritten) {
      options_.setOptionString("sdr_hash", policyHash.c_str(), false);
      count_ += 1;
    }
    if (files.objectsWritten) {
      options_.setOptionString("sdr_obj_hash", objectsHash.c_str(), false);
      count_ += 1;
    }
    // The job manager reads the files as soon as it is woken, and only with
    // those stored: a file not stored is as if it had not come.
    if (!files.policyWritten && !files.objectsWritten) return;
    // false: not the start of the daemon.
    context_.wakeTheScanJobManager(folder_.c_str(), files.policyWritten ? policyHash.c_str() : "",
                                   cf::capScanCallback, files.objectsWritten, false, false);
  }

  // The text of the hash item `key` (empty when absent), read by the reader of
  // the part it names.
  std::string hashText(cf::soap_map::Reader& reader, const char* key) const {
    return reader.textOrEmpty(map_.find(key), "the hash " + cf::soap_map::Reader::quoted(key));
  }

  // Whether the setting `key` holds `value` already.
  bool sameOption(const char* key, const std::string& value) const {
    std::string stored;
    options_.getOptionString(key, stored, "");
    return stored == value;
  }

  // The hash of a stored policy; one that does not read whole is not taken, as
  // an absent one is not. One that does is not yet the part taken: the policy
  // it names is, once stored.
  std::string policyHashText(const char* key, const PartNames& part) {
    if (map_.find(key) == nullptr) return std::string();
    cf::soap_map::Reader reader;
    const std::string hash = hashText(reader, key);
    if (reader.whole()) return hash;
    refuse(part, reader.damage());
    return std::string();
  }

  // Whether the part read whole (`damage` empty), which ends a refusal of it.
  bool accepted(const PartNames& part, const std::string& damage) {
    if (damage.empty()) {
      refusalEnded(options_, part.event);
      return true;
    }
    refuse(part, damage);
    return false;
  }

  // A refused part is logged each time and told to the administrator (a
  // type-35 event) once, until the part is taken again.
  void refuse(const PartNames& part, const std::string& damage) {
    QLOG_ERROR("The reply's %s refused: %s; what is in force is kept", part.log, damage.c_str());
    tellRefusalOnce(context_.appServices(), part.event,
                    std::string("The server's ") + part.log + " cannot be read (" + damage + "): " + part.kept);
  }

  const std::string& reply_;
  ServerReply& parsed_;
  const ReplyReturnMap& map_;
  QvpContext& context_;
  OptionsStore& options_;
  const std::string folder_;

  unsigned count_ = 0;
  bool reload_ = false;
  bool modeChanged_ = false;
  // The reply carries a content policy.
  bool contentPolicyReceived_ = false;
  // The reply's content policy could not be stored, or did not load whole.
  bool contentPolicyFailed_ = false;
  // The reply's content policy, written aside until it has loaded whole.
  std::unique_ptr<EncryptedFileWriter> receivedPolicy_;
};

// Sends the Reprovision request for `actions`; the reply text, or false (logged).
bool requestReprovision(const std::string& actions, QvpContext& context, std::string& reply) {
  QvpServerClient* client = context.serverClient();
  if (client == nullptr) {
    QLOG_ERROR("Reprovision request not sent: no server client");
    return false;
  }
  cf::SoapAdapter request("m");
  TiXmlElement* call = request.addElement(REPROVISION_FUNCTION, nullptr, nullptr);
  request.addElement("request", actions.c_str(), call);
  std::string body;
  request.toString(body);
  long httpCode = 0;
  client->sendRequest(REPROVISION_FUNCTION, body, reply, httpCode, REPROVISION_TIMEOUT_SECONDS, false);
  if (httpCode != 200) {
    QLOG_ERROR("HTTP code %ld, not 200 ignoring reply", httpCode);
    return false;
  }
  return true;
}

}  // namespace

bool qvpReProvision(const std::string& actions, QvpContext& context, ServerReply* pingReply) {
  if (pingReply != nullptr) {
    if (!replyMapReadable(*pingReply, context.appServices(), PING_FUNCTION) ||
        pingReply->returnMap().status != ReplyReturnMap::FOUND) {
      QLOG_ERROR("Reprovision/Ping response map not found");
      return false;
    }
    return ReplyParts(*pingReply, pingReply->returnMap(), context).apply() != 0;
  }

  if (actions.empty()) return true;
  std::string replyText;
  if (!requestReprovision(actions, context, replyText)) return false;
  ServerReply parsed;
  const bool parsedWhole = parsed.parse(std::move(replyText), REPROVISION_FUNCTION);
  if (!replyMapReadable(parsed, context.appServices(), REPROVISION_FUNCTION) || !parsedWhole) {
    QLOG_ERROR("Failed to parse response XML");
    return false;
  }
  if (parsed.returnMap().status != ReplyReturnMap::FOUND) {
    QLOG_ERROR("Reprovision/Ping response map not found");
    return false;
  }
  ReplyParts(parsed, parsed.returnMap(), context).apply();
  return true;
}

SdrPolicyFiles processContentAwareSdrPoliciy(const std::string* reply, const std::string& sdrHash,
                                             const std::string& sdrObjHash, cf::DlpAppServicesInterface& services) {
  SdrPolicyFiles files;
  const bool policyAsked = !sdrHash.empty();
  const bool objectsAsked = !sdrObjHash.empty();
  if (!policyAsked && !objectsAsked) return files;
  if (reply == nullptr) {
    QLOG_ERROR("Data-at-rest policy files not written: no reply");
    files.failed = true;
    return files;
  }
  const std::string folder = settingsFolder(*services.getOptionsStore());
  if (policyAsked) {
    files.policyWritten = storeReadableSdrFile(
        folder + SDR_POLICY_FILE, *reply, sdrHash, services, SDR_HASH_PART.event,
        [&services](const std::string& written, std::string& damagedPart) {
          return ScanJobManager::orderFileReadable(written, &services, damagedPart);
        });
    if (!files.policyWritten) files.failed = true;
  }
  if (objectsAsked) {
    files.objectsWritten = storeReadableSdrFile(
        folder + SDR_OBJECTS_FILE, *reply, sdrObjHash, services, SDR_OBJECTS_HASH_PART.event,
        [&services](const std::string& written, std::string&) {
          return ScanJobManager::objectsFileReadable(written, services.getOptionsStore());
        });
    if (!files.objectsWritten) files.failed = true;
  }
  return files;
}

}  // namespace qvp
