#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "src/db/DbConnection.h"
#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/data_at_rest/ActionRecord.h"
#include "src/dlp/cap/data_at_rest/DbFile.h"
#include "src/dlp/cap/data_at_rest/EcFileCrypt.h"
#include "src/dlp/cap/data_at_rest/ScanJobFolders.h"
#include "src/dlp/cap/data_at_rest/ScanJobsDatabase.h"
#include "src/dlp/cap/data_at_rest/SdrCommand.h"
#include "src/util/NonCopyable.h"

namespace cf {
class DlpAppServicesInterface;
class ScannerConfig;
}

namespace qvp {

class OptionsStore;

// Progress of the data-at-rest job in hand, in percent: 100 at rest and after
// every processing phase, 1 while a job starts and discovers, then the share of
// its records processed. Written by the job thread, read by the ping.
struct SdrInfo {
  std::atomic<double> progressPercent{100.0};
};

// Carries out the management server's data-at-rest orders: discovers every file
// under the scan locations, scans new and changed ones with the data-at-rest
// policies, records files and findings in "scan_jobs.db" in the settings folder
// and reports each finding through the threat callback; then carries out the
// file actions the server orders for the files found (encrypt, decrypt, delete,
// quarantine) and reports each outcome the same way. The work runs on one job
// thread at a time.
//
// Orders arrive through loadPolicy on the server-communication thread. While a
// job runs only a stop is taken at once; any other order is kept, and the job
// thread carries out the newest one itself when its job ends (reload, then the
// job it selects), so a stop or the destructor still joins whatever runs. A
// running job's configuration, policies and scan id never change under it: an
// order is read into a configuration of its own, and a stop joins the thread
// before anything is reloaded.
class ScanJobManager : NonCopyable {
 public:
  // One distinct finding of the file being scanned.
  struct FoundFileThreatInfo1 {
    std::string threatName;
    // Exactly the matched bytes.
    std::string matchedText;
    std::string ruleName;
    // The scan's item, with " (Metadata)" for a finding in its metadata.
    std::string itemName;
    std::string policyName;
    int64_t position1 = -1;
    int64_t position2 = -1;
  };

  // The state of one job thread's job; owned by that thread.
  struct ThreadParam {
    ScanJobManager* manager = nullptr;
    // 0: the thread only runs the file actions.
    uint64_t jobId = 0;
    int32_t status = SCAN_JOB_NEW;
    // Distinct findings of the file being scanned.
    int32_t threatCount = 0;
    DbFile* currentFile = nullptr;
    uint64_t totalRecords = 0;
    uint64_t processedRecords = 0;
    // Files whose scan could not read them whole: stored as not scanned.
    uint64_t unreadRecords = 0;
    // Folders below the job's roots (or roots) that discovery could not open,
    // or did not enter as they lie too deep: the files in them were not found.
    uint64_t foldersNotWalked = 0;
    std::vector<FoundFileThreatInfo1> findings;
    // The hash and scan id of the policy the job was ordered under, and the
    // identity of the order file it was read from.
    std::string policyHash;
    std::string scanId;
    std::string orderFile;
    // The folders the job walked: each file is opened below its own, level by
    // level, so that a folder swapped for a link after discovery is refused.
    std::vector<std::string> roots;
    // Those folders and the folder of the files being read, opened once.
    ScanJobFolders folders;
  };

  // A started job thread. It is listed until it has been joined; `finished` is
  // set, under the thread lock, as the thread's last touch of the manager.
  struct Thread {
    std::thread handle;
    bool finished = false;
  };

  // The pauses that keep a job light on the machine: the database lock is
  // yielded for `lockYield` every 1000 discovered files and after every processed
  // record, and each scan waits `waitBeforeScan` first. Zero: no pause.
  struct Pacing {
    std::chrono::milliseconds lockYield{1};
    std::chrono::milliseconds waitBeforeScan{10};
  };
  // Processing commits its records in batches: a batch ends after `records`
  // records or once `interval` has passed since it began, whichever comes first.
  // A crash loses at most the batch under way, whose files the next run scans
  // again.
  struct Batching {
    uint32_t records = 300;
    std::chrono::milliseconds interval{1000};
  };
  // Starts `body` on `thread`; false when no thread could be created.
  using ThreadStarter = std::function<bool(std::thread& thread, std::function<void()> body)>;
  // The current time in seconds since 1970, for the file actions' time stamps.
  using Clock = std::function<time_t()>;
  struct Settings {
    Pacing pacing;
    Batching batching;
    // Null: a plain std::thread.
    ThreadStarter startThread;
    // Null: the system's clock.
    Clock clock;
    // Runs between the blocks of an encryption or decryption. For tests.
    ec_crypt::EcFileCrypt::BlockHook cryptBlockHook;
    // Runs between the blocks of a copy into the quarantine. For tests.
    std::function<void(uint64_t done)> quarantineCopyHook;
    // How long the job thread waits before it tries again the actions it left
    // pending because their files were in use.
    std::chrono::milliseconds inUseRetryDelay{std::chrono::minutes(2)};
  };

  // Opens (creating or repairing) "scan_jobs.db" in `folder` (a damaged one is
  // moved aside and created anew), removes what interrupted file actions left
  // beside their files and takes up the stored order of `policyHash`;
  // `startFlag` is set when the agent resumes a stored order at start-up.
  // Findings and action results go to `callback` with `userData`.
  ScanJobManager(const char* folder, const char* policyHash, cf::ThreatCallback callback, void* userData,
                 bool startFlag, cf::DlpAppServicesInterface* services);
  ScanJobManager(const char* folder, const char* policyHash, cf::ThreatCallback callback, void* userData,
                 bool startFlag, cf::DlpAppServicesInterface* services, Settings settings);
  // Stops and joins the job thread before anything goes away.
  ~ScanJobManager();

  // Reads the order stored in "sdr.db" and carries it out. True when an order was
  // carried out; false for an empty order, for an order whose policies do not
  // load (no job is made for it), and for an order other than a stop while a job
  // runs, which is then kept for the job thread.
  bool loadPolicy(const char* policyHash, bool startFlag);
  // Copies the file actions of the object-actions reply "sdr_obj.db" into
  // dr_action and deletes the file (with `skipList` the file is not read). When
  // actions were added, or with `skipList`, a thread runs the pending actions:
  // a new one, or the running job's thread when its job ends. False, with the
  // file kept, when it cannot be read.
  bool queueFileActions(bool skipList);
  const SdrInfo& getSdrInfo() const { return sdrInfo_; }

  // Whether a data-at-rest policy reply stored at `path` reads whole as
  // loadPolicy reads "sdr.db": its order and its policies (a configuration of
  // its own, with `services`, is loaded and dropped). `damagedPart` receives
  // the first part that cannot be read, empty when the reply as a whole cannot.
  static bool orderFileReadable(const std::string& path, cf::DlpAppServicesInterface* services,
                                std::string& damagedPart);
  // Whether an object-actions reply stored at `path` reads as queueFileActions
  // reads "sdr_obj.db": it decrypts with the key of `options` and holds its list
  // of objects.
  static bool objectsFileReadable(const std::string& path, const OptionsStore* options);

  // True while a job thread works (not while it only waits to try again the
  // actions whose files were in use).
  bool isBusy();
  // The path of "sdr.db" and of "scan_jobs.db".
  std::string sdrPolicyPath() const { return folder_ + "sdr.db"; }
  std::string databasePath() const { return folder_ + "scan_jobs.db"; }
  std::string objectsPath() const { return folder_ + "sdr_obj.db"; }

  // The engine's threat callback of a data-at-rest file scan: collects the
  // distinct findings of the file in the thread's block (`userData`) and stops
  // the file's scan at the 1000th.
  static bool scanCallback(cf::ScanContext& context, cf::ThreatType type, const char* threatName,
                           const char* matched, unsigned long matchedLength, const char* ruleName,
                           ActionType action, const char* policyName, void* userData, bool hideNotifications,
                           unsigned long long count, const cf::ThreatLocation& location,
                           const contextual::MatchInfo& matchInfo);
  // Whether `a` goes before `b`: by the place of their policies in the policy
  // list; equal names, and names not listed, keep no order.
  bool policyCompare(const FoundFileThreatInfo1& a, const FoundFileThreatInfo1& b) const;

  // Walks `root` and records its files for the block's job; with `patternFilter`
  // only the files that a scan location's pattern keeps. The number recorded.
  uint32_t discoverFiles(const std::string& root, ThreadParam& param, bool patternFilter);
  // The discovered records of the block's job: reuses what earlier jobs learned
  // and scans new, changed, foreign and never-scanned files. The number scanned.
  uint32_t processDiscoveredFiles(ThreadParam& param);

 private:
  // An order refused while a job ran, for the job thread to carry out.
  struct KeptOrder {
    std::string policyHash;
    bool startFlag = false;
  };
  // A job the order selected, ready for a thread.
  struct ReadyJob {
    uint64_t jobId = 0;
    int32_t status = SCAN_JOB_NEW;
  };

  // An order as read from "sdr.db".
  struct Order {
    SdrCommand command = SDR_COMMAND_RESUME;
    std::string scanId;
    // The file's identity when it was read.
    std::string orderFile;
  };

  // Reads the order in "sdr.db" into a configuration of its own, logs it and
  // remembers its text for the next one's log line. Nothing for an empty order.
  std::optional<Order> readOrder(const std::string& policyHash, bool startFlag);
  // Device, inode, size and modification time of "sdr.db"; empty when it is
  // missing. A replaced order file has another.
  std::string orderFileIdentity() const;
  // Loads the data-at-rest policies of "sdr.db" into a new configuration, which
  // replaces the manager's when it loads; otherwise the previous one stays and
  // the result is false.
  bool reloadPolicies();
  // The job `command` selects: reuses, adds or clears, and reports a clearing.
  // 0 for none.
  uint64_t createJob(SdrCommand command, const std::string& policyHash);
  uint64_t addJob(const std::string& policyHash);
  // Empties every table; the files, findings and actions are forgotten.
  void clearDatabase();
  // Tells the events log that the data-at-rest events go.
  void reportClearing();
  bool hasPendingFileActions();
  // The status a job resumes in, written back as started; nothing for a job
  // that does not exist or cannot be started.
  std::optional<ReadyJob> prepareJob(uint64_t jobId);
  // The block of a thread for `jobId` (0: file actions only), the job's status
  // written back as started; none when the job cannot start.
  std::unique_ptr<ThreadParam> makeThreadParam(uint64_t jobId, const std::string& policyHash,
                                               const std::string& scanId, const std::string& orderFile);
  // Starts a job thread for `jobId` (0: file actions only). False when one runs,
  // the job cannot start or no thread could be made.
  bool startJob(uint64_t jobId, const std::string& policyHash, const std::string& scanId,
                const std::string& orderFile);
  bool setJobStatus(uint64_t jobId, int32_t status);
  bool removeOldFiles(uint64_t jobId);
  // Sets the stop flag, joins every job thread, clears the flag. True when a
  // thread was waited for.
  bool stopAndWait();
  bool waitThreads();
  // The listed threads that have ended, taken off the list (the caller joins
  // them, without the lock).
  std::vector<std::shared_ptr<Thread>> takeFinishedThreadsLocked();
  bool busyLocked() const;

  void scanJobThread(std::unique_ptr<ThreadParam> param, const std::shared_ptr<Thread>& self);
  void runJob(ThreadParam& param);
  // Under the thread lock, the kept order, taken; none after a stop.
  std::optional<KeptOrder> takeKeptOrder();
  // Carries out a kept order on the job thread; the job it selected, if any.
  std::unique_ptr<ThreadParam> carryOutKeptOrder(const KeptOrder& kept);

  // File actions (ScanJobFileActions.cpp). Each action is carried out on the
  // file's open folder, reached from "/" through links that root owns only.
  bool addFileAction(const std::string& objectId, const std::string& action, SdrActionOrigin origin,
                     const std::string& objectName, int32_t revertInterval, const char* startAt,
                     const char* parameters);
  // Runs the pending actions in row order until a stop.
  bool processFileActions();
  // Removes the temporary outputs that interrupted encryptions and decryptions
  // of the pending actions left beside their files.
  void removeActionLeftovers();
  // The path of the record `objectId` when it holds findings; empty otherwise.
  std::string recordedPath(uint64_t objectId);
  // The file a pending action works on: its record's path, else the name the
  // server sent; empty when neither exists.
  std::string actionPath(uint64_t objectId, const std::string& objectName);
  // What the action of row `rowId` keeps between its runs, saved in the row.
  ActionRecord actionRecord(int64_t rowId, const std::string& parameters);
  // Leaves the action of row `rowId` pending (false): a stop (empty result)
  // silently; a file in use reported once, and tried again after a while.
  bool leftPending(int64_t rowId, uint64_t objectId, const std::string& action, const std::string& path,
                   const std::string& result);
  // The result of a delete or quarantine of a file that has another link.
  std::string otherNameResult(const std::string& path);
  // True when the entry is done with (carried out, failed or given up), false
  // when it waits for a later run. An encryption keeps what it did so far in
  // the row's parameters (`parameters`, of the row `rowId`).
  bool doFileAction(uint64_t objectId, const std::string& action, const std::string& objectName,
                    const std::string& received, int32_t revertInterval, const std::string& startAt, int64_t rowId,
                    const std::string& parameters);
  // Whether an action was done with (carried out or failed) or stays pending.
  enum class ActionState { DONE, PENDING };
  // Moves the file into the quarantine folder, with `record` kept with the
  // action; its result text in `result`.
  ActionState quarantineAction(const std::string& path, ActionRecord& record, std::string& result);
  void reportSdrAction(uint64_t objectId, cf::FileOperation operation, const std::string& action,
                       const std::string& path, const std::string& result);
  // Completed actions whose start time has passed go.
  bool deleteOldFileActions();
  time_t now() const;

  // Discovery and processing steps.
  static bool ignoreFileCallback(const char* path, void* manager);
  bool findPrevFile(uint64_t jobId, const std::string& path, int64_t hashKey, DbFile& record);
  void cleanDuplicates(int64_t recordId, uint64_t jobId, const std::string& path, int64_t hashKey);
  bool getJobsCompatibleWithCurrentJobPolicy(uint64_t jobId, std::set<int64_t>& jobs);
  bool saveCapFile(const DbFile& record);
  bool deleteRecord(int64_t recordId);
  // The statement for `sql`: while processing keeps them, the kept one, reset
  // (the caller binds every parameter again); otherwise a new one in `local`.
  DbStatement& statementFor(const char* sql, std::optional<DbStatement>& local);
  void closeKeptStatements();
  // What became of one file's scan.
  enum class ScanOutcome {
    // Read whole: stored as scanned, with its findings.
    SCANNED,
    // Not opened, content left unread, or changed while it was read: its
    // findings reported and stored, the record kept as not scanned so that
    // the next job scans it again.
    LEFT_UNREAD,
    // A stop cut the scan short: the record left as it was.
    STOPPED,
  };
  ScanOutcome scanFile(DbFile& record, ThreadParam& param);
  // Opens the record's file below the job root that holds it, the root reached
  // from "/" through links that root owns only and no link followed below it;
  // -1 (logged) otherwise.
  int openBelowRoot(const std::string& path, ThreadParam& param, struct stat& status) const;
  // The roots a job walks: the scan locations, or "/Users"; `patternFilter` is
  // set when the locations are patterns to filter "/Users" with.
  std::vector<std::string> jobRoots(bool& patternFilter) const;
  bool addThreatForFile(const DbFile& record, const FoundFileThreatInfo1& finding, uint64_t jobId);
  // Deletes "sdr.db" when the stored policy hash is still the job's and the
  // file is the one its order was read from: a newer order written meanwhile
  // stays for the job thread to carry out.
  void removeFinishedOrder(const ThreadParam& param);
  void pause(std::chrono::milliseconds length);
  void setProgress(double percent) { sdrInfo_.progressPercent.store(percent); }

  std::string folder_;
  // The platform root without its trailing '/': empty on a real system.
  std::string platformRoot_;
  DbConnection database_;
  std::atomic<bool> stopFlag_{false};
  // Guards threads_, keptOrder_, actionsWaiting_, waitingToRetry_ and commandText_.
  std::mutex threadLock_;
  std::vector<std::shared_ptr<Thread>> threads_;
  std::optional<KeptOrder> keptOrder_;
  // Actions were queued while a job thread ran: it runs them before it ends.
  bool actionsWaiting_ = false;
  // The job thread waits to try again the actions whose files were in use;
  // a kept order, queued actions and a stop wake it through retryWake_.
  bool waitingToRetry_ = false;
  std::condition_variable retryWake_;
  // The text of the last order read, for the log line of the next.
  std::string commandText_;
  // Orders are carried out one at a time.
  std::mutex commandLock_;
  // Read by the job thread; replaced only while no job thread runs.
  std::unique_ptr<cf::ScannerConfig> config_;
  cf::PolicySet policies_;
  cf::ThreatCallback callback_;
  void* userData_;
  cf::DlpAppServicesInterface* services_;
  // Made at the first encryption or decryption; job thread only.
  std::unique_ptr<ec_crypt::EcFileCrypt> fileCrypt_;
  // The last run of the file actions left one pending for a file in use; job
  // thread only.
  bool inUseRetryDue_ = false;
  // The action rows whose file in use was reported already; job thread only.
  std::set<int64_t> reportedInUse_;
  SdrInfo sdrInfo_;
  Settings settings_;
  // Processing's prepared statements, by their text's address; job thread only.
  bool keepStatements_ = false;
  std::vector<std::pair<const char*, std::unique_ptr<DbStatement>>> keptStatements_;
};

// Empties `directories` and puts the single root "/Users" in it (under the
// platform root).
void getDirectoriesToScan(std::vector<std::string>& directories);

}  // namespace qvp
