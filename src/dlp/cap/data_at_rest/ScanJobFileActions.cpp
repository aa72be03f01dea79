#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "src/dlp/cap/DlpAppServicesInterface.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/dlp/cap/SoapAdapter.h"
#include "src/dlp/cap/contextual_scan/MatchInfo.h"
#include "src/dlp/cap/data_at_rest/ContainerOutput.h"
#include "src/dlp/cap/data_at_rest/EcError.h"
#include "src/dlp/cap/data_at_rest/FileDelete.h"
#include "src/dlp/cap/data_at_rest/FileQuarantine.h"
#include "src/dlp/cap/data_at_rest/ScanJobManager.h"
#include "src/dlp/cap/data_at_rest/SdrFileAction.h"
#include "src/util/DateTime.h"
#include "src/util/FileDescriptor.h"
#include "src/util/Logger.h"
#include "src/util/SafeOpen.h"
#include "src/util/SecureWipe.h"
#include "src/util/SharedFolders.h"
#include "src/util/StringUtils.h"

namespace qvp {

namespace {

const char OBJECTS_MAP[] = "DataRestObjectsResponse";
const char SOAP_PREFIX[] = "m";
const char CLIENT_KEY_OPTION[] = "sdr_fk";
const char KEY_MISSING_RESULT[] = "0&&The encryptionKey is not present or has an incorrect length";
// The text of an action whose file is neither recorded with findings nor named.
const char NOT_FOUND_TEXT[] = "File with threats was not found";
// A start time at most this far ahead is due now.
const time_t START_TOLERANCE_SECONDS = 30;

std::string timeText(time_t seconds) {
  timeval time{};
  time.tv_sec = seconds;
  std::string text;
  return DateTime(time).toString(text, false, '-', ':');
}

std::string fieldOf(const std::map<std::string, std::string>& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() ? found->second : std::string();
}

bool hasContainerSuffix(const std::string& path) {
  return path.size() >= ec_crypt::EC_SUFFIX_LENGTH &&
         path.compare(path.size() - ec_crypt::EC_SUFFIX_LENGTH, ec_crypt::EC_SUFFIX_LENGTH,
                      ec_crypt::EC_ENCRYPTED_SUFFIX) == 0;
}

// Opens the folder of the file that `path` names, reached from "/" through
// links that root owns only, and checks that the file there, when it exists,
// is a regular file. -1 with errno otherwise (ELOOP for another link or kind of
// file), logged. A missing file is left for the action to find.
int openFolderOfFile(const std::string& path, std::string& name) {
  int folder = file_util::openParentFolderByLevels(path, file_util::LinkPolicy::FOLLOW_ROOT_OWNED, name);
  struct stat entry;
  if (folder >= 0 && fstatat(folder, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(entry.st_mode)) {
    close(folder);
    folder = -1;
    errno = ELOOP;
  }
  if (folder >= 0) return folder;
  const int error = errno;
  QLOG_ERROR("File action refused on %s, errno: %d, %s", path.c_str(), error, strerror(error));
  errno = error;
  return -1;
}

}  // namespace

time_t ScanJobManager::now() const { return settings_.clock ? settings_.clock() : time(nullptr); }

bool ScanJobManager::objectsFileReadable(const std::string& path, const OptionsStore* options) {
  cf::SoapAdapter adapter(SOAP_PREFIX);
  std::vector<std::map<std::string, std::string>> objects;
  return cf::ScannerConfig::parseSdrDbFile(path.c_str(), OBJECTS_MAP, adapter, objects, options);
}

bool ScanJobManager::queueFileActions(bool skipList) {
  std::lock_guard<std::mutex> command(commandLock_);
  int added = 0;
  if (!skipList) {
    cf::SoapAdapter adapter(SOAP_PREFIX);
    std::vector<std::map<std::string, std::string>> objects;
    // The reply is stored under the settings' key when the server gave one.
    const OptionsStore* options = services_ != nullptr ? services_->getOptionsStore() : nullptr;
    if (!cf::ScannerConfig::parseSdrDbFile(objectsPath().c_str(), OBJECTS_MAP, adapter, objects, options)) {
      QLOG_INFO("No file actions read from: %s", objectsPath().c_str());
      return false;
    }
    for (const auto& object : objects) {
      const std::string objectId = fieldOf(object, "objId");
      const std::string action = fieldOf(object, "action");
      const std::string objectName = fieldOf(object, "objName");
      const std::string labelId = fieldOf(object, "labelId");
      if (!isQueuedSdrObject(objectId, action, objectName, labelId)) continue;
      QLOG_INFO("Action '%s' received for object: '%s' '%s' revert: %d", action.c_str(), objectId.c_str(),
                objectName.c_str(), 0);
      if (addFileAction(objectId, action, SDR_ACTION_ORIGIN_SERVER, objectName, 0, nullptr,
                        labelId.empty() ? nullptr : labelId.c_str())) {
        ++added;
      }
    }
  }
  if (added > 0 || skipList) {
    bool start = false;
    {
      std::lock_guard<std::mutex> guard(threadLock_);
      // A running job's thread runs them before it ends; see scanJobThread.
      if (busyLocked()) {
        actionsWaiting_ = true;
        retryWake_.notify_all();
      } else {
        start = true;
      }
    }
    if (start) startJob(0, std::string(), std::string(), std::string());
  }
  if (!skipList && unlink(objectsPath().c_str()) != 0) {
    const int error = errno;
    QLOG_ERROR("Failed to remove sdrPolDb file: %s, errno is: %d, %s", objectsPath().c_str(), error, strerror(error));
  }
  return true;
}

bool ScanJobManager::addFileAction(const std::string& objectId, const std::string& action, SdrActionOrigin origin,
                                   const std::string& objectName, int32_t revertInterval, const char* startAt,
                                   const char* parameters) {
  const std::string received = timeText(now());
  DbStatement insert = database_.createStatement(
      "insert or replace into dr_action (obj_id, action, date_received, origin, obj_name,  revert_interval, start_at, "
      "parameters)  values (?,?,?,?,?,?,?,?)");
  insert.setText(1, objectId.c_str(), static_cast<int>(objectId.size()));
  insert.setText(2, action.c_str(), static_cast<int>(action.size()));
  insert.setText(3, received.c_str());
  insert.setInt(4, origin);
  insert.setText(5, objectName.c_str(), static_cast<int>(objectName.size()));
  insert.setInt(6, revertInterval);
  insert.setText(7, startAt != nullptr ? startAt : "");
  insert.setText(8, parameters != nullptr ? parameters : "");
  if (insert.execute()) return true;
  QLOG_ERROR("Failed to add new DR action!");
  return false;
}

bool ScanJobManager::processFileActions() {
  struct PendingAction {
    int64_t id = 0;
    uint64_t objectId = 0;
    std::string action;
    std::string received;
    std::string objectName;
    int32_t revertInterval = 0;
    std::string startAt;
    std::string parameters;
  };
  // Read first: an open statement would hold the database through every action.
  std::vector<PendingAction> pending;
  {
    DbStatement select = database_.createStatement(
        "select  id, obj_id, action, date_received, obj_name,  revert_interval, start_at, parameters from dr_action  "
        "where completed=0");
    for (auto row = select.iterate(); row != select.end(); ++row) {
      const auto text = [&](int column) {
        const char* value = (*row).getText(column);
        return std::string(value != nullptr ? value : "");
      };
      PendingAction entry;
      entry.id = (*row).getInt64(0);
      entry.objectId = static_cast<uint64_t>((*row).getInt64(1));
      entry.action = text(2);
      entry.received = text(3);
      entry.objectName = text(4);
      entry.revertInterval = (*row).getInt(5);
      entry.startAt = text(6);
      entry.parameters = text(7);
      pending.push_back(std::move(entry));
    }
  }
  inUseRetryDue_ = false;
  for (const PendingAction& entry : pending) {
    if (stopFlag_) {
      QLOG_INFO("Stop requested. Exiting process file actions loop.");
      return true;
    }
    if (doFileAction(entry.objectId, entry.action, entry.objectName, entry.received, entry.revertInterval,
                     entry.startAt, entry.id, entry.parameters)) {
      DbStatement complete = database_.createStatement("update dr_action set completed=1 where id=?");
      complete.setInt64(1, entry.id);
      complete.execute();
      reportedInUse_.erase(entry.id);
    }
    pause(settings_.pacing.lockYield);
  }
  return true;
}

bool ScanJobManager::doFileAction(uint64_t objectId, const std::string& action, const std::string& objectName,
                                  const std::string& received, int32_t revertInterval, const std::string& startAt,
                                  int64_t rowId, const std::string& parameters) {
  const char* logName = sdrFileActionLogName(action);
  const unsigned long long shownId = objectId;
  QLOG_DEBUG("start file action: '%s' on '%llu' ", logName, shownId);
  std::string path = recordedPath(objectId);
  if (path.empty()) {
    if (objectName.empty()) {
      // Nothing was done: the server is told, never left to take silence
      // for success.
      QLOG_ERROR("File: '%llu' with threats was not found!", shownId);
      reportSdrAction(objectId, cf::FILE_OPERATION_DISCOVERY_REPORT, action, objectName,
                      sdrActionResult(ENOENT, NOT_FOUND_TEXT));
      return true;
    }
    QLOG_WARN("File: '%llu' not found, using received object name: %s", shownId, objectName.c_str());
    path = objectName;
  }
  if (!isCarriedOutSdrFileAction(action)) {
    QLOG_ERROR("action: '%s' is unknown!", logName);
    return true;
  }
  if (!startAt.empty() && DateTime(startAt.c_str()).getTimeVal().tv_sec - now() > START_TOLERANCE_SECONDS) {
    QLOG_INFO("skipping delayed action: '%llu' '%s' '%s' '%d' '%s' ", shownId, action.c_str(), objectName.c_str(),
              revertInterval, startAt.c_str());
    return false;
  }

  ActionRecord record = actionRecord(rowId, parameters);
  if (action == SDR_ACTION_QUARANTINE) {
    std::string result;
    if (path.find('/') == std::string::npos) {
      // A bare name names no file of the disk.
      QLOG_ERROR("File: '%llu' names no file to quarantine: %s", shownId, path.c_str());
      result = sdrActionResult(ENOENT, NOT_FOUND_TEXT);
    } else if (quarantineAction(path, record, result) == ActionState::PENDING) {
      return leftPending(rowId, objectId, action, path, result);
    }
    reportSdrAction(objectId, cf::FILE_OPERATION_DISCOVERY_REPORT, action, path, result);
    return true;
  }

  ec_crypt::EcKey key;
  if (action != SDR_ACTION_DELETE) {
    if (!fileCrypt_) {
      fileCrypt_ = std::make_unique<ec_crypt::EcFileCrypt>();
      // A stop reaches the file in progress between two blocks.
      fileCrypt_->setStopFlag(&stopFlag_);
      if (settings_.cryptBlockHook) fileCrypt_->setBlockHookForTesting(settings_.cryptBlockHook);
    }
    std::string keyText;
    if (services_ != nullptr) services_->getSecretOption(CLIENT_KEY_OPTION, keyText, nullptr);
    const size_t keyLength = keyText.size();
    if (keyLength == key.size()) key = ec_crypt::EcKey(keyText.data(), keyText.size());
    wipeString(keyText);
    if (keyLength != key.size()) {
      QLOG_ERROR("the encryptionKey is not present or has an incorrect length: %u", static_cast<unsigned>(keyLength));
      reportSdrAction(objectId, cf::FILE_OPERATION_DISCOVERY_REPORT, "", path, KEY_MISSING_RESULT);
      return true;
    }
  }

  // Decryption works on the container beside the file.
  const std::string target =
      action == SDR_ACTION_DECRYPT && !hasContainerSuffix(path) ? path + ec_crypt::EC_ENCRYPTED_SUFFIX : path;
  std::string name;
  const FileDescriptor folder(openFolderOfFile(target, name));
  std::string result;
  bool succeeded = false;
  // A file in use and a stop leave the action pending for the next run.
  bool retryLater = false;
  const auto failed = [&](const ec_crypt::EcError& error, const char* line) {
    if (error.getCode() == ec_crypt::EC_STOPPED) {
      QLOG_INFO("Stopped before the end of %s: the action stays pending", path.c_str());
      retryLater = true;
      return;
    }
    QLOG_ERROR(line, path.c_str(), error.what());
    result = sdrActionResult(error.getCode(), error.what());
    retryLater = error.getCode() == ec_crypt::EC_FILE_IN_USE;
  };
  if (!folder.valid()) {
    result = sdrActionErrnoResult(errno);
  } else if (action == SDR_ACTION_ENCRYPT) {
    // The record lets a later run take only the container this action made,
    // and finish a wipe it began.
    try {
      fileCrypt_->encryptFile(folder.get(), name, key, nullptr, &record);
      succeeded = true;
    } catch (const ec_crypt::EcError& error) {
      failed(error, "failed to encrypt file: %s exception: %s");
    }
  } else if (action == SDR_ACTION_DECRYPT) {
    // The restored file takes the container's owner and permission bits, which
    // were the plaintext's; the process's file-creation mask plays no part.
    QLOG_INFO("decrypting file: %s", path.c_str());
    try {
      const auto outcome = fileCrypt_->decryptFile(folder.get(), name, key, false);
      succeeded = true;
      QLOG_INFO("decrypted file: %s", path.c_str());
      // Restored, but from a container anyone could have written: the server
      // is told, never silently.
      if (outcome == ec_crypt::EcFileCrypt::DecryptOutcome::UNVERIFIED_FORMAT) {
        QLOG_WARN("decrypted file: %s from an unverified format", path.c_str());
        result = sdrActionResult(ec_crypt::EC_UNVERIFIED_FORMAT, ec_crypt::EC_UNVERIFIED_FORMAT_TEXT);
      }
    } catch (const ec_crypt::EcError& error) {
      failed(error, "failed to decrypt file: %s exception: %s");
    }
    if (succeeded && revertInterval > 0) {
      const time_t revertAt = DateTime(received.c_str()).getTimeVal().tv_sec + static_cast<time_t>(revertInterval) * 60;
      addFileAction(std::to_string(objectId), SDR_ACTION_ENCRYPT_ON_TARGET, SDR_ACTION_ORIGIN_INTERNAL, path, 0,
                    timeText(revertAt).c_str(), nullptr);
    }
  } else {
    bool otherNameRemains = false;
    const int error = deleteFileEntry(folder.get(), name, path, &record, otherNameRemains);
    if (error == EBUSY) {
      QLOG_WARN("Not deleting %s: file in use, the action stays pending", path.c_str());
      result = sdrActionResult(ec_crypt::EC_FILE_IN_USE, ec_crypt::EC_FILE_IN_USE_TEXT);
      retryLater = true;
    } else if (error != 0) {
      QLOG_ERROR("Failed to delete file: %s, errno is: %d, %s", path.c_str(), error, strerror(error));
      result = sdrActionErrnoResult(error);
    } else {
      succeeded = true;
      if (otherNameRemains) result = otherNameResult(path);
    }
  }
  if (retryLater) return leftPending(rowId, objectId, action, objectName, result);
  reportSdrAction(objectId, cf::FILE_OPERATION_DISCOVERY_REPORT, action, objectName, result);
  if (!succeeded) return true;

  if (action == SDR_ACTION_ENCRYPT) {
    const std::string container = path + ec_crypt::EC_ENCRYPTED_SUFFIX;
    std::unique_ptr<ec_crypt::EcFileHeaderBase> header;
    try {
      header = fileCrypt_->getEncryptionInfo(folder.get(), name + ec_crypt::EC_ENCRYPTED_SUFFIX);
    } catch (const ec_crypt::EcError& error) {
      QLOG_ERROR("IsFileEncrypted() for file '%s' failed, exception: %s", container.c_str(), error.what());
    }
    if (header) {
      std::string digest;
      str::hexEncode(header->md5, sizeof header->md5, digest);
      DbStatement insert = database_.createStatement(
          "insert or replace into file_actions (obj_id, action, obj_name, header_hmac, parameters)  values "
          "(?,?,?,?,?)");
      insert.setInt64(1, static_cast<int64_t>(objectId));
      insert.setText(2, action.c_str(), static_cast<int>(action.size()));
      insert.setText(3, container.c_str(), static_cast<int>(container.size()));
      insert.setText(4, digest.c_str(), static_cast<int>(digest.size()));
      insert.setText(5, "");
      if (!insert.execute()) QLOG_ERROR("Failed to insert entry into dr_files");
    }
  } else {
    DbStatement remove = database_.createStatement("delete from file_actions where obj_id=?");
    remove.setInt64(1, static_cast<int64_t>(objectId));
    if (!remove.execute()) QLOG_ERROR("Failed to delete entry from dr_files");
  }
  return true;
}

std::string ScanJobManager::recordedPath(uint64_t objectId) {
  // A file read only in part, or changed while it was read, is stored as not
  // scanned so that the next job reads it again; the findings it showed are
  // acted on all the same.
  DbStatement select = database_.createStatement("select file_name from cap_file where id=? and threat_count>0");
  select.setInt64(1, static_cast<int64_t>(objectId));
  const DbRowProxy row = select.uniqueResult();
  if (!row.isInvalid() && row.getText(0) != nullptr) return row.getText(0);
  return std::string();
}

std::string ScanJobManager::actionPath(uint64_t objectId, const std::string& objectName) {
  const std::string path = recordedPath(objectId);
  return path.empty() ? objectName : path;
}

ActionRecord ScanJobManager::actionRecord(int64_t rowId, const std::string& parameters) {
  ActionRecord record;
  record.text = parameters;
  record.save = [this, rowId](const std::string& text) {
    DbStatement update = database_.createStatement("update dr_action set parameters=? where id=?");
    update.setText(1, text.c_str(), static_cast<int>(text.size()));
    update.setInt64(2, rowId);
    if (!update.execute()) {
      QLOG_ERROR("Failed to record the progress of the file action %lld", static_cast<long long>(rowId));
    }
  };
  return record;
}

bool ScanJobManager::leftPending(int64_t rowId, uint64_t objectId, const std::string& action, const std::string& path,
                                 const std::string& result) {
  // A stop leaves nothing to tell. A file in use is told once, and the action
  // tried again after a while by this thread.
  if (result.empty()) return false;
  inUseRetryDue_ = true;
  if (reportedInUse_.insert(rowId).second) {
    reportSdrAction(objectId, cf::FILE_OPERATION_DISCOVERY_REPORT, action, path, result);
  }
  return false;
}

std::string ScanJobManager::otherNameResult(const std::string& path) {
  QLOG_WARN("%s has another link, which still holds its content", path.c_str());
  return sdrActionResult(SDR_OTHER_NAME_REMAINS, SDR_OTHER_NAME_REMAINS_TEXT);
}

void ScanJobManager::removeActionLeftovers() {
  struct Target {
    uint64_t objectId;
    std::string action;
    std::string objectName;
  };
  std::vector<Target> pending;
  {
    DbStatement select = database_.createStatement(
        "select obj_id, action, obj_name from dr_action where completed=0 and action in ('1','2')");
    for (auto row = select.iterate(); row != select.end(); ++row) {
      const char* action = (*row).getText(1);
      const char* objectName = (*row).getText(2);
      pending.push_back({static_cast<uint64_t>((*row).getInt64(0)), action != nullptr ? action : "",
                         objectName != nullptr ? objectName : ""});
    }
  }
  for (const Target& target : pending) {
    std::string path = actionPath(target.objectId, target.objectName);
    if (path.empty()) continue;
    // An encryption writes the container beside the file; a decryption the
    // file beside its container.
    if (target.action == SDR_ACTION_ENCRYPT) {
      path += ec_crypt::EC_ENCRYPTED_SUFFIX;
    } else if (hasContainerSuffix(path)) {
      path.resize(path.size() - ec_crypt::EC_SUFFIX_LENGTH);
    }
    std::string name;
    const FileDescriptor folder(
        file_util::openParentFolderByLevels(path, file_util::LinkPolicy::FOLLOW_ROOT_OWNED, name));
    if (folder.valid()) ec_crypt_util::removeTemporaryLeftovers(folder.get(), name);
  }
  // Copies into the quarantine that a stop or a kill cut short: only root
  // makes entries there.
  const FileDescriptor quarantine(openExistingQuarantineFolder());
  if (quarantine.valid()) ec_crypt_util::removeTemporaryLeftovers(quarantine.get(), std::string());
}

ScanJobManager::ActionState ScanJobManager::quarantineAction(const std::string& path, ActionRecord& record,
                                                             std::string& result) {
  std::string quarantinePath = file_util::sharedFolder() + "/QVP/QuarantinedFiles";
  const std::string shownDestination = quarantinePath + "/" + path.substr(path.rfind('/') + 1);
  std::string name;
  const FileDescriptor folder(openFolderOfFile(path, name));
  if (!folder.valid()) {
    result = sdrActionErrnoResult(errno);
    return ActionState::DONE;
  }
  const FileDescriptor quarantine(openQuarantineFolder(quarantinePath));
  int error = quarantine.valid() ? 0 : errno;
  std::string destination = shownDestination;
  bool otherNameRemains = false;
  if (error == 0) {
    QuarantineControl control;
    control.stop = &stopFlag_;
    control.record = &record;
    control.copyHook = settings_.quarantineCopyHook;
    control.shownPath = path;
    error = moveIntoQuarantine(folder.get(), name, quarantine.get(), quarantinePath, destination, otherNameRemains,
                               control);
  }
  if (error == ECANCELED) {
    QLOG_INFO("Stopped before the end of %s: the action stays pending", path.c_str());
    return ActionState::PENDING;
  }
  if (error == EBUSY) {
    QLOG_WARN("Not quarantining %s: file in use, the action stays pending", path.c_str());
    result = sdrActionResult(ec_crypt::EC_FILE_IN_USE, ec_crypt::EC_FILE_IN_USE_TEXT);
    return ActionState::PENDING;
  }
  if (error == 0) {
    if (otherNameRemains) result = otherNameResult(path);
    return ActionState::DONE;
  }
  QLOG_ERROR("Failed to copy file: %s -> %s, errno: %d, %s", path.c_str(), destination.c_str(), error, strerror(error));
  result = sdrActionErrnoResult(error);
  return ActionState::DONE;
}

void ScanJobManager::reportSdrAction(uint64_t objectId, cf::FileOperation operation, const std::string& action,
                                     const std::string& path, const std::string& result) {
  if (callback_ == nullptr) return;
  cf::ScanContext context(path, cf::PolicySet(), nullptr, operation, nullptr, nullptr, services_,
                          cf::ProcessInfo(nullptr), nullptr, nullptr);
  callback_(context, cf::THREAT_FILE_LEVEL, action.c_str(), result.empty() ? "1" : "0", 1, result.c_str(),
            ACTION_TYPE_REPORT, "", userData_, true, objectId, cf::NullThreatLocation, contextual::MatchInfo());
}

bool ScanJobManager::deleteOldFileActions() {
  const std::string current = timeText(now());
  DbStatement remove =
      database_.createStatement("delete from dr_action where (start_at<? or start_at is NULL) AND completed=1");
  remove.setText(1, current.c_str());
  remove.execute();
  return true;
}

}  // namespace qvp
