// The two working phases of a data-at-rest job, on its thread: discovery records
// every file under the job's roots, processing scans what is new or changed.

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>

#include "src/dlp/cap/FindingMask.h"
#include "src/dlp/cap/DlpAppServicesInterface.h"
#include "src/dlp/cap/data_at_rest/IgnoredPath.h"
#include "src/dlp/cap/ScanPipeline.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/dlp/cap/contextual_scan/MatchInfo.h"
#include "src/dlp/cap/data_at_rest/DirIterator.h"
#include "src/dlp/cap/data_at_rest/FileInUse.h"
#include "src/dlp/cap/data_at_rest/ScanJobManager.h"
#include "src/dlp/cap/data_at_rest/ScanLocationFilter.h"
#include "src/util/DateTime.h"
#include "src/util/FileHash.h"
#include "src/util/Logger.h"
#include "src/util/OptionsStore.h"
#include "src/util/FileDescriptor.h"
#include "src/util/PlatformRoot.h"
#include "src/util/SafeOpen.h"
#include "src/util/SharedFolders.h"
#include "src/util/StringUtils.h"

namespace qvp {

namespace {

// The agent's quarantine, below the shared folder.
constexpr char QUARANTINE_FOLDER[] = "/QVP/QuarantinedFiles";
// Discovery lets other threads at the database this often.
constexpr uint32_t DISCOVERY_YIELD_EVERY = 1000;
// The distinct findings after which the scan of a file ends.
constexpr int32_t MAX_FINDINGS_PER_FILE = 999;

#define CAP_FILE_COLUMNS                                                                                         \
  "id, hash_key, file_name, last_write_time, file_size, device_number, file_attributes, owner, content_hash, " \
  "scan_count, scan_job_id, threat_count, scan_date"

constexpr char SELECT_EARLIER_RECORD[] =
    "select " CAP_FILE_COLUMNS " from cap_file where hash_key=? and scan_job_id<>? and file_name=?";
constexpr char SELECT_DUPLICATES[] =
    "select id from cap_file where id<>? and hash_key=? and scan_job_id=? and file_name=?";
constexpr char DELETE_RECORD[] = "delete from cap_file where id=?";
constexpr char UPDATE_RECORD[] =
    "update cap_file set hash_key=?, file_name=?, last_write_time=?, file_size=?, device_number=?, "
    "file_attributes=?, owner=?, content_hash=?, scan_count=?, scan_job_id=?, threat_count=?, scan_date=? where id=?";

std::string utcNow() {
  std::string text;
  return DateTime(true).toString(text, false, '-', ':');
}

void bindText(DbStatement& statement, int index, const std::string& text) {
  statement.setText(index, text.c_str(), static_cast<int>(text.size()), false);
}

// `path` as the walk's exclusions know it: without `root`, the platform root
// that tests and private installations place the tree under.
const char* pathBelowRoot(const char* path, const std::string& root) {
  if (!root.empty() && std::strncmp(path, root.c_str(), root.size()) == 0 && path[root.size()] == '/') {
    return path + root.size();
  }
  return path;
}

// The agent's own quarantine, as a folder (device and inode): the one that
// root owns at its place, reached through links that root owns only. None
// when there is no such folder.
std::optional<struct stat> quarantineFolder() {
  const FileDescriptor folder(file_util::openFolderByLevels(file_util::sharedFolder() + QUARANTINE_FOLDER,
                                                            file_util::LinkPolicy::FOLLOW_ROOT_OWNED));
  struct stat status;
  if (!folder.valid() || fstat(folder.get(), &status) != 0 || status.st_uid != geteuid()) return std::nullopt;
  return status;
}

}  // namespace

bool ScanJobManager::ignoreFileCallback(const char* path, void* manager) {
  const auto* self = static_cast<const ScanJobManager*>(manager);
  if (self == nullptr || path == nullptr) return false;
  // Locations the server named are walked whole.
  if (self->config_->hasSdrScanLocations()) return false;
  return cf::isIgnoredPath(pathBelowRoot(path, self->platformRoot_));
}

uint32_t ScanJobManager::discoverFiles(const std::string& root, ThreadParam& param, bool patternFilter) {
  QLOG_INFO("file discovery on directory: '%s' started", root.c_str());
  // Rebuilt once after the mass insert, which is far cheaper than keeping it.
  database_.executeUpdate(DROP_HASH_KEY_INDEX);
  const cf::ScannerConfig::SdrScanLocations locations = config_->getSdrScanLocations();
  uint32_t count = 0;
  {
    DbStatement insert = database_.createStatement(
        "insert into cap_file (hash_key, file_name, last_write_time, file_size, device_number, file_attributes, "
        "scan_job_id) values (?,?,?,?,?,?,?)");
    // The agent's own quarantine holds files it already found and acted on:
    // no job reports them again, whatever path its locations reach it by.
    const std::optional<struct stat> quarantine = quarantineFolder();
    const auto isQuarantine = [&quarantine](const struct stat& folder) {
      return quarantine && folder.st_dev == quarantine->st_dev && folder.st_ino == quarantine->st_ino;
    };
    // The location as the server named it, reached from "/" through links
    // that root owns only: a user who swapped a folder of theirs for a link
    // cannot send the walk elsewhere. One refused is logged by the walk.
    const int folder = file_util::openFolderByLevels(root, file_util::LinkPolicy::FOLLOW_ROOT_OWNED);
    DirIterator walk(folder, root.c_str(), &ScanJobManager::ignoreFileCallback, this, true, isQuarantine);
    database_.beginTransaction();
    std::string lowerPath;
    while (walk.hasNext()) {
      if (stopFlag_) {
        QLOG_INFO("Stop requested. Exiting file discovery loop.");
        break;
      }
      const DbFile* file = walk.next();
      if (patternFilter && !scanLocationsKeep(locations, str::asciiLowerCase(file->fileName()))) continue;
      insert.setInt64(1, file->hashKey());
      bindText(insert, 2, file->fileName());
      bindText(insert, 3, file->lastWriteTime());
      insert.setInt64(4, file->fileSize());
      insert.setInt(5, file->device());
      insert.setInt64(6, file->attributes());
      insert.setInt64(7, static_cast<int64_t>(param.jobId));
      if (!insert.execute()) QLOG_ERROR("failed to add scan job: %s", file->fileName().c_str());
      ++count;
      if (count % DISCOVERY_YIELD_EVERY == 0 && settings_.pacing.lockYield.count() > 0) {
        insert.yieldLock(static_cast<int>(settings_.pacing.lockYield.count()));
      }
      insert.reset();
    }
    insert.close();
    database_.commitTransaction();
    param.foldersNotWalked += walk.foldersNotWalked();
  }
  database_.executeUpdate(CREATE_HASH_KEY_INDEX);
  return count;
}

bool ScanJobManager::getJobsCompatibleWithCurrentJobPolicy(uint64_t jobId, std::set<int64_t>& jobs) {
  std::string policyHash;
  {
    DbStatement select = database_.createStatement("select policy_hash from scan_job where id=?");
    select.setInt64(1, static_cast<int64_t>(jobId));
    const DbRowProxy row = select.uniqueResult();
    if (row.isInvalid()) return false;
    policyHash = row.getText(0);
  }
  DbStatement select = database_.createStatement("select id from scan_job where policy_hash=?");
  bindText(select, 1, policyHash);
  for (auto row = select.iterate(); row != select.end(); ++row) {
    const int64_t id = (*row).getInt64(0);
    if (id != static_cast<int64_t>(jobId)) jobs.insert(id);
  }
  return true;
}

DbStatement& ScanJobManager::statementFor(const char* sql, std::optional<DbStatement>& local) {
  if (!keepStatements_) {
    local.emplace(database_.createStatement(sql));
    return *local;
  }
  for (auto& [text, statement] : keptStatements_) {
    if (text == sql) {
      statement->reset();
      return *statement;
    }
  }
  keptStatements_.emplace_back(sql, std::make_unique<DbStatement>(database_.createStatement(sql)));
  return *keptStatements_.back().second;
}

void ScanJobManager::closeKeptStatements() { keptStatements_.clear(); }

bool ScanJobManager::findPrevFile(uint64_t jobId, const std::string& path, int64_t hashKey, DbFile& record) {
  if (hashKey == 0) hashKey = pathHashKey(path);
  std::optional<DbStatement> local;
  DbStatement& select = statementFor(SELECT_EARLIER_RECORD, local);
  select.setInt64(1, hashKey);
  select.setInt64(2, static_cast<int64_t>(jobId));
  bindText(select, 3, path);
  int rows = 0;
  for (auto row = select.iterate(); row != select.end(); ++row) {
    if (rows++ == 0) record.updateFromDbRow(*row);
  }
  if (rows > 1) QLOG_ERROR("Database is inconsistent %d cached items found for file: %s", rows, path.c_str());
  return rows > 0;
}

void ScanJobManager::cleanDuplicates(int64_t recordId, uint64_t jobId, const std::string& path, int64_t hashKey) {
  if (hashKey == 0) hashKey = pathHashKey(path);
  std::vector<int64_t> duplicates;
  {
    std::optional<DbStatement> local;
    DbStatement& select = statementFor(SELECT_DUPLICATES, local);
    select.setInt64(1, recordId);
    select.setInt64(2, hashKey);
    select.setInt64(3, static_cast<int64_t>(jobId));
    bindText(select, 4, path);
    for (auto row = select.iterate(); row != select.end(); ++row) duplicates.push_back((*row).getInt64(0));
  }
  for (const int64_t id : duplicates) {
    QLOG_DEBUG("Deleting duplicate, file: %s, objId='%llu'", path.c_str(), static_cast<unsigned long long>(id));
    deleteRecord(id);
  }
}

bool ScanJobManager::deleteRecord(int64_t recordId) {
  std::optional<DbStatement> local;
  DbStatement& remove = statementFor(DELETE_RECORD, local);
  remove.setInt64(1, recordId);
  return remove.execute();
}

bool ScanJobManager::saveCapFile(const DbFile& record) {
  if (record.rowId() == 0) return false;
  std::optional<DbStatement> local;
  DbStatement& update = statementFor(UPDATE_RECORD, local);
  update.setInt64(1, record.hashKey());
  bindText(update, 2, record.fileName());
  bindText(update, 3, record.lastWriteTime());
  update.setInt64(4, record.fileSize());
  update.setInt(5, record.device());
  update.setInt64(6, record.attributes());
  bindText(update, 7, record.owner());
  bindText(update, 8, record.contentHash());
  update.setInt(9, record.scanCount());
  update.setInt64(10, record.scanJobId());
  update.setInt(11, record.threatCount());
  bindText(update, 12, record.scanDate());
  update.setInt64(13, record.rowId());
  return update.execute();
}

uint32_t ScanJobManager::processDiscoveredFiles(ThreadParam& param) {
  const int64_t job = static_cast<int64_t>(param.jobId);
  std::set<int64_t> compatible;
  getJobsCompatibleWithCurrentJobPolicy(param.jobId, compatible);
  QLOG_INFO("Start processing discovered files. job #%u compatible with: %u other jobs.",
            static_cast<unsigned>(job), static_cast<unsigned>(compatible.size()));
  {
    DbStatement count = database_.createStatement("select count(*) from cap_file where scan_job_id=?");
    if (count.isNull()) return 0;
    count.setInt64(1, job);
    const DbRowProxy row = count.uniqueResult();
    param.totalRecords = row.isInvalid() ? 0 : static_cast<uint64_t>(row.getInt64(0));
  }
  param.processedRecords = 0;
  setProgress(1.0);

  uint32_t scanned = 0;
  uint32_t scannedSinceCommit = 0;
  uint32_t recordsSinceCommit = 0;
  bool stopped = false;
  database_.beginTransaction();
  auto batchStart = std::chrono::steady_clock::now();
  // The same few statements run for every record: prepared once per commit.
  keepStatements_ = true;
  {
    DbStatement records = database_.createStatement("select " CAP_FILE_COLUMNS " from cap_file where scan_job_id=?");
    records.setInt64(1, job);
    for (auto row = records.iterate(); row != records.end(); ++row) {
      if (stopFlag_) {
        QLOG_INFO("Stop requested. Exiting scan files loop.");
        stopped = true;
        break;
      }
      ++param.processedRecords;
      const auto now = std::chrono::steady_clock::now();
      if (recordsSinceCommit > 0 && (recordsSinceCommit >= settings_.batching.records ||
                                     now - batchStart >= settings_.batching.interval)) {
        QLOG_INFO("commiting changes to the DB: %u records processed, %u (%u) items scanned",
                  static_cast<unsigned>(param.processedRecords), scannedSinceCommit, scanned);
        closeKeptStatements();
        database_.commitTransaction();
        database_.beginTransaction();
        scannedSinceCommit = 0;
        recordsSinceCommit = 0;
        batchStart = now;
      }
      ++recordsSinceCommit;
      if (settings_.pacing.lockYield.count() > 0) {
        records.yieldLock(static_cast<int>(settings_.pacing.lockYield.count()));
      }
      if (param.totalRecords > 0) {
        setProgress(std::max(1.0, static_cast<double>(param.processedRecords) * 100.0 /
                                      static_cast<double>(param.totalRecords)));
      }

      DbFile discovered;
      discovered.updateFromDbRow(*row);
      const std::string& path = discovered.fileName();
      cleanDuplicates(discovered.rowId(), param.jobId, path, discovered.hashKey());

      DbFile earlier;
      DbFile* standing = &discovered;
      bool scan = discovered.scanCount() == 0;
      if (findPrevFile(param.jobId, path, discovered.hashKey(), earlier)) {
        standing = &earlier;
        const bool changed = earlier.fileSize() != discovered.fileSize() ||
                             earlier.lastWriteTime() != discovered.lastWriteTime() ||
                             earlier.attributes() != discovered.attributes();
        const bool foreign = compatible.count(earlier.scanJobId()) == 0;
        earlier.setScanJobId(job);
        if (changed) {
          QLOG_INFO("File: '%s' has changed since the last scan, checking file hash", path.c_str());
          std::string hash;
          struct stat status {};
          const FileDescriptor file(openBelowRoot(path, param, status));
          if (file.valid()) md5OfOpenFile(file.get(), static_cast<uint64_t>(status.st_size), hash);
          const bool sameHash = !hash.empty() && hash == earlier.contentHash();
          if (sameHash) QLOG_INFO("File: '%s' has same hash, update record", path.c_str());
          earlier.setFileSize(discovered.fileSize());
          earlier.setLastWriteTime(discovered.lastWriteTime());
          earlier.setAttributes(discovered.attributes());
          scan = foreign || !sameHash || earlier.scanCount() == 0;
        } else {
          QLOG_DEBUG("File has not changed, update the jobId: %d and id is %d", static_cast<int>(job),
                     static_cast<int>(earlier.rowId()));
          scan = foreign || earlier.scanCount() == 0;
        }
        // A record to be scanned is saved by its scan, so that a stop in the
        // middle of it leaves both records as they were and the next run
        // decides again.
        if (!scan) saveCapFile(earlier);
      }
      if (scan) {
        pause(settings_.pacing.waitBeforeScan);
        const ScanOutcome outcome = scanFile(*standing, param);
        if (outcome == ScanOutcome::STOPPED) {
          stopped = true;
          break;
        }
        if (outcome == ScanOutcome::SCANNED) ++scanned;
        if (outcome == ScanOutcome::LEFT_UNREAD) ++param.unreadRecords;
        ++scannedSinceCommit;
      }
      // The earlier record, now carrying this job, stands for the file.
      if (standing == &earlier) deleteRecord(discovered.rowId());
    }
  }
  closeKeptStatements();
  keepStatements_ = false;
  database_.commitTransaction();

  if (!stopped && !stopFlag_) {
    param.status = SCAN_JOB_FINISHED_DONE;
    removeFinishedOrder(param);
  }
  QLOG_INFO("Finished processing discovered files. job #%u %u files scanned of %u records processed",
            static_cast<unsigned>(job), scanned, static_cast<unsigned>(param.processedRecords));
  if (param.unreadRecords > 0) {
    QLOG_WARN("job #%u: %llu of %llu files left unread or read in part; the next job scans them again",
              static_cast<unsigned>(job), static_cast<unsigned long long>(param.unreadRecords),
              static_cast<unsigned long long>(param.processedRecords));
  }
  if (param.foldersNotWalked > 0) {
    QLOG_WARN("job #%u: %llu folders could not be opened or lie too deep; the files in them were not found",
              static_cast<unsigned>(job), static_cast<unsigned long long>(param.foldersNotWalked));
  }
  setProgress(100.0);
  return scanned;
}

void ScanJobManager::removeFinishedOrder(const ThreadParam& param) {
  qvp::OptionsStore* options = services_ != nullptr ? services_->getOptionsStore() : nullptr;
  if (options != nullptr) {
    std::string stored;
    options->getOptionString("sdr_hash", stored, "");
    if (stored != param.policyHash) {
      QLOG_INFO("Kept %s: it holds the newer policy %s", sdrPolicyPath().c_str(), stored.c_str());
      return;
    }
  }
  // Re-provisioning writes the file before it stores the hash.
  if (orderFileIdentity() != param.orderFile) {
    QLOG_INFO("Kept %s: a newer order replaced it", sdrPolicyPath().c_str());
    return;
  }
  if (unlink(sdrPolicyPath().c_str()) == 0) {
    QLOG_DEBUG("Successfully removed sdr.db file");
  } else {
    const int error = errno;
    QLOG_DEBUG("Unlink failed with error: %u, %s", static_cast<unsigned>(error), strerror(error));
  }
}

namespace {

// Rewritten since `status` was taken (in place, at the same size, as well):
// what the scan and the hash saw is then no one state of the file.
bool fileChangedSince(int descriptor, const struct stat& status) {
  struct stat after;
  return fstat(descriptor, &after) != 0 || !unchangedSince(status, after);
}

}  // namespace

int ScanJobManager::openBelowRoot(const std::string& path, ThreadParam& param, struct stat& status) const {
  return param.folders.openFile(path, param.roots, status);
}

ScanJobManager::ScanOutcome ScanJobManager::scanFile(DbFile& record, ThreadParam& param) {
  record.setThreatCount(0);
  param.threatCount = 0;
  param.currentFile = &record;
  cf::ScanContext context(record.fileName(), policies_, config_.get(), cf::FILE_OPERATION_DISCOVERY_SCAN,
                          &ScanJobManager::scanCallback, &param, services_, cf::ProcessInfo(nullptr), nullptr,
                          nullptr);
  context.stopOrder = &stopFlag_;
  // Opened once, below its root, level by level: a folder a user swapped for a
  // link after discovery sends the scan nowhere else.
  struct stat status {};
  const FileDescriptor file(openBelowRoot(record.fileName(), param, status));
  const int openError = file.valid() ? 0 : errno;
  if (file.valid()) cf::scanFileByDescriptor(context, *config_, file.get());
  param.currentFile = nullptr;
  if (stopFlag_) {
    // Reported and stored only whole: the next run scans the file again.
    param.findings.clear();
    return ScanOutcome::STOPPED;
  }

  // Read whole, the file is hashed before its findings are reported, so that
  // their events carry the hash of what was read and no file is hashed again
  // by its path when they are stored.
  std::string unreadReason;
  std::string hash = record.contentHash();
  if (!file.valid()) {
    unreadReason = strerror(openError);
  } else if (context.incomplete) {
    unreadReason = context.incompleteReason;
  } else {
    md5OfOpenFile(file.get(), static_cast<uint64_t>(status.st_size), hash);
    if (fileChangedSince(file.get(), status)) {
      unreadReason = "it changed while it was read";
    } else {
      context.contentHash = hash;
    }
  }
  context.contentHashTried = true;

  std::stable_sort(param.findings.begin(), param.findings.end(),
                   [this](const FoundFileThreatInfo1& a, const FoundFileThreatInfo1& b) { return policyCompare(a, b); });
  if (callback_ != nullptr) {
    for (const FoundFileThreatInfo1& finding : param.findings) {
      context.itemName = finding.itemName;
      const std::string ruleName = finding.ruleName + "|" + param.scanId;
      const cf::ThreatLocation location{nullptr, nullptr, nullptr, 0, finding.position1, finding.position2, -1};
      callback_(context, cf::THREAT_FILE_LEVEL, finding.threatName.c_str(), finding.matchedText.data(),
                finding.matchedText.size(), ruleName.c_str(), ACTION_TYPE_REPORT, finding.policyName.c_str(),
                userData_, false, static_cast<unsigned long long>(record.rowId()), location, contextual::MatchInfo());
      addThreatForFile(record, finding, param.jobId);
    }
  }
  param.findings.clear();

  record.setThreatCount(param.threatCount);
  record.setScanJobId(static_cast<int64_t>(param.jobId));
  if (unreadReason.empty() && file.valid() && fileChangedSince(file.get(), status)) {
    unreadReason = "it changed while it was read";
  }
  if (!unreadReason.empty()) {
    // What was not read may hold what the policies look for: the file counts
    // as never scanned, so every later job, incremental ones included, reads
    // it again, while its last whole scan's date and hash stay. Its findings
    // stand, and actions on them are carried out.
    QLOG_WARN("File: '%s' left unread (%s): stored as not scanned, the next job scans it again",
              record.fileName().c_str(), unreadReason.c_str());
    record.setScanCount(0);
    saveCapFile(record);
    return ScanOutcome::LEFT_UNREAD;
  }
  record.setScanDate(utcNow());
  record.setScanCount(record.scanCount() + 1);
  record.setContentHash(hash);
  saveCapFile(record);
  return ScanOutcome::SCANNED;
}

bool ScanJobManager::scanCallback(cf::ScanContext& context, cf::ThreatType type, const char* threatName,
                                  const char* matched, unsigned long matchedLength, const char* ruleName,
                                  ActionType action, const char* policyName, void* userData,
                                  bool hideNotifications, unsigned long long count,
                                  const cf::ThreatLocation& location, const contextual::MatchInfo& matchInfo) {
  (void)type;
  (void)action;
  (void)hideNotifications;
  (void)count;
  (void)matchInfo;
  auto* param = static_cast<ThreadParam*>(userData);
  if (param == nullptr || param->currentFile == nullptr) {
    QLOG_ERROR("invalid parameters: current file is null.");
    return true;
  }
  FoundFileThreatInfo1 finding;
  finding.threatName = threatName != nullptr ? threatName : "";
  if (matched != nullptr) finding.matchedText.assign(matched, matchedLength);
  finding.ruleName = ruleName != nullptr ? ruleName : "";
  finding.itemName = context.inMetadata ? context.itemName + " (Metadata)" : context.itemName;
  finding.policyName = policyName != nullptr ? policyName : "";
  finding.position1 = location.filePosition1;
  finding.position2 = location.filePosition2;
  const bool known = std::any_of(param->findings.begin(), param->findings.end(), [&](const FoundFileThreatInfo1& f) {
    return f.matchedText == finding.matchedText && f.threatName == finding.threatName &&
           f.ruleName == finding.ruleName && f.itemName == finding.itemName;
  });
  if (!known) {
    param->findings.push_back(std::move(finding));
    ++param->threatCount;
  }
  if (param->threatCount > MAX_FINDINGS_PER_FILE) context.stopRequested = true;
  return true;
}

bool ScanJobManager::policyCompare(const FoundFileThreatInfo1& a, const FoundFileThreatInfo1& b) const {
  if (a.policyName == b.policyName) return false;
  for (const auto& policy : policies_) {
    if (a.policyName == policy->getName()) return true;
    if (b.policyName == policy->getName()) return false;
  }
  return false;
}

bool ScanJobManager::addThreatForFile(const DbFile& record, const FoundFileThreatInfo1& finding, uint64_t jobId) {
  DbStatement insert = database_.createStatement(
      "insert into cap_threat (file_id, threat_name, matched_text, policy_name, scan_job_id) values (?,?,?,?,?)");
  insert.setInt64(1, record.rowId());
  bindText(insert, 2, finding.threatName);
  // Stored masked, as every other stored finding is; kept until the statement ran.
  const std::string masked =
      cf::maskedByFamily(finding.threatName.c_str(), finding.matchedText.data(), finding.matchedText.size());
  bindText(insert, 3, masked);
  bindText(insert, 4, finding.policyName);
  insert.setInt64(5, static_cast<int64_t>(jobId));
  return insert.execute();
}

}  // namespace qvp
