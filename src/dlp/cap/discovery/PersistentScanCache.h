#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "src/db/DbConnection.h"
#include "src/dlp/cap/discovery/FileInfo.h"
#include "src/dlp/cap/ocr/OcrEngine.h"
#include "src/util/NonCopyable.h"

namespace qvp {
class ScanCache;
}

namespace cf {
class RizEzeEmailTransferInfo;
class ScanContext;
}  // namespace cf

namespace scan_persist {

// The discovery cache as a store of file records.
class IPersistentScanCache {
 public:
  virtual ~IPersistentScanCache() = default;
  // The record of the file as last cached, or none.
  virtual std::unique_ptr<IFileInfo> getInfo(const std::string& path) const = 0;
  virtual void setInfo(const IFileInfo& info) = 0;
  // Queues the file to be hashed ahead of background work; its record then
  // carries the hash. False when nothing was queued (no service runs).
  virtual bool priorityHashJob(const std::string& path) = 0;
};

// What a cache runs in the background.
class IPersistentScanJob {
 public:
  virtual ~IPersistentScanJob() = default;
  virtual bool start() = 0;
  virtual void stop() = 0;
};

enum PriorityScanKind : int32_t {
  PRIORITY_SCAN_OCR = 0,
  PRIORITY_SCAN_HASH = 1,
};

// One queued job of the service.
struct PriorityScan {
  int32_t kind = PRIORITY_SCAN_OCR;
  std::string path;
  // The requests that asked for it; no id twice.
  std::vector<uint64_t> sessionIds;
  // A copy of a report-only scan's context, whose findings in the text are
  // reported when the text is in; may be empty.
  std::shared_ptr<cf::ScanContext> scanContext;
  // The copy's own e-mail envelope: the request's one is gone by then.
  std::shared_ptr<cf::RizEzeEmailTransferInfo> scanContextEnvelope;
  // A scan that waits for the text asked for it: the notifier hears when it is in.
  bool awaited = false;
};

// Reads the text of an image for the service; one thread at a time.
class ImageTextReader {
 public:
  virtual ~ImageTextReader() = default;
  // The text of the image whose file holds `content`, the bytes the service
  // read and hashed from the one descriptor whose status it stores (`path`
  // only names it in logs: opening it again could reach another file). Tells
  // whether the image was read at all and whether all of it was;
  // `stopRequested` abandons the read (no answer) when it turns true.
  virtual ocr_core::ImageText readImage(const std::string& path, std::string content,
                                        const ocr_core::StopCheck& stopRequested) = 0;
};

// The reader over the OCR engine; null when the engine cannot be made (logged).
std::unique_ptr<ImageTextReader> makeOcrEngineReader();
// The same over the language data in `dataFolder`.
std::unique_ptr<ImageTextReader> makeOcrEngineReader(const std::string& dataFolder);
using ImageTextReaderFactory = std::function<std::unique_ptr<ImageTextReader>()>;

// The process-wide discovery cache: what reading a file once has taught (time,
// size, change time and inode then, MIME type, MD5 of the content, OCR text of
// an image), kept in "discovery.db" in its folder, one `file_obj` row per path
// with the OCR text, change time and inode in `file_obj_value` rows. The database is opened when the cache is made; a
// database that cannot be opened makes every lookup find none and every write
// be lost (the database layer logs why). Lookups and writes may come from any
// thread: each statement holds the connection's lock.
//
// Its service (two threads, from start() until stopAndWait() or deletion) reads
// files and stores what it learns. Priority jobs come first: OCR jobs of scans
// that need an image's text, hash jobs of callers that need a file's MD5, one
// job per path. Then come the files of the folders of the files those jobs
// handled, which a background walk hands over one at a time, so that neighbours
// of a file a user works with are known before they are asked for; after each
// walk, records not refreshed for 7 days go.
class PersistentScanCache : public IPersistentScanCache, public IPersistentScanJob, qvp::NonCopyable {
 public:
  // What the service has just finished, for observers.
  enum class Served { PRIORITY_JOB, BACKGROUND_FILE, BACKGROUND_PASS };
  using ServedObserver = std::function<void(Served what, const std::string& path)>;

  // A cache over "discovery.db" in `folder`. The process's own is instance().
  // `ocrReader` makes the service's image reader when the service starts (by
  // default the OCR engine's), so that a cache never started loads no OCR data.
  explicit PersistentScanCache(const std::string& folder, ImageTextReaderFactory ocrReader = nullptr);
  // Stops the service and waits for its threads.
  ~PersistentScanCache() override;

  // The one cache over the settings folder, made at the first call and deleted
  // at process exit; never null.
  static PersistentScanCache* instance();
  // Asks the service of the cache to stop, when the cache was ever made.
  static void stopPersistentCacheService();
  // Stops the service of the cache, when it was ever made, and waits for its
  // threads: nothing of it runs afterwards.
  static void stopAndWaitPersistentCacheService();
  // The process's cache when it was made and its service runs, else null.
  static PersistentScanCache* runningInstance();
  // Makes the cache, when it was ever made, forget `cache` if it holds it: the
  // verdict cache's owner is going away.
  static void releaseScanCache(qvp::ScanCache* cache);

  // The record of `path` with what its value rows hold (OCR text, change time,
  // inode); paths compare exactly (case too).
  // Two rows of one path are logged, and the first is used.
  std::unique_ptr<IFileInfo> getInfo(const std::string& path) const override;
  // A record whose content has the MD5 `contentHash` (hexadecimal text), without
  // its OCR text; with several, the first (logged).
  std::unique_ptr<FileInfo> getBasicInfoByHash(const std::string& contentHash) const;
  // What one content hash found: the first record, and how many there are.
  struct HashLookup {
    std::unique_ptr<FileInfo> info;
    int count = 0;
  };
  // getBasicInfoByHash for many hashes at once, in their order, read in one
  // transaction: a lookup costs a fraction of one on its own, whose file locking
  // dominates. Nothing is logged; the caller tells of several records.
  std::vector<HashLookup> getBasicInfoByHashes(const std::vector<std::string>& contentHashes) const;
  // Stores a FileInfo (any other record is refused, logged): its row by row id,
  // or a new row when it has none, then its value rows (OCR text, change time,
  // inode): each replaced when it changed, deleted when it became empty, added
  // when there was none.
  void setInfo(const IFileInfo& info) override;
  // The row writes of setInfo. addRecord returns the new row id, 0 when the row
  // could not be added; updateRecord whether the statement completed. The hash
  // key written is the record's, or the file name's when the record has none.
  int64_t addRecord(const FileInfo& info);
  bool updateRecord(const FileInfo& info);
  // Deletes the records not scanned in the 7 days before `passStart` (UTC
  // "YYYY-MM-DD hh:mm:ss"), records never scanned included, with their value
  // rows. False, logged, when the records could not be deleted.
  bool removeStaleRecords(const std::string& passStart);

  // Starts the service thread; false (logged) when one was started before. A
  // cache is not restarted after a stop: its thread then ends at once.
  bool start() override;
  // Asks both threads to stop at their next check, without waiting; queued work
  // is not served and nothing more is queued.
  void stop() override;
  // stop, then waits for both threads; the service no longer runs afterwards.
  // Never called on the service's own threads.
  void stopAndWait();
  // The service runs: from start until its threads have been waited for.
  bool isStarted() const { return running_; }
  bool isStopRequested() const { return stopRequested_; }
  // True once instance() has made the cache (and until it is deleted at exit).
  static bool exists();
  // Deletes the cache so that the next instance() makes a new one. For tests
  // that observe whether the cache gets made; nobody may hold the old one.
  static void deleteInstanceForTesting();
  // Makes `cache` (owned from now on) the process's cache, deleting the old one.
  static void installInstanceForTesting(PersistentScanCache* cache);

  // Queues an OCR job for the image at `path` for the request `sessionId`. With
  // `context` (a report-only scan) a copy of it scans the text when it is in and
  // reports what it finds. A path queued already gets the id added (and the
  // context, when its job has none, which makes it an OCR job). False, nothing
  // queued, while no service runs.
  bool priorityOcrScan(const std::string& path, uint64_t sessionId, const cf::ScanContext* context);
  bool priorityHashJob(const std::string& path) override;
  // Tells the notifier that OCR of `path` is in progress ("OCR_in_progress"); the
  // service answers with "OCR_done" when it has the text of an awaited image.
  // `sessionId` is not used.
  void notifyScanInProgress(const std::string& path, uint64_t sessionId);
  // In-progress notices not yet answered.
  int noticesOutstanding() const { return noticesOutstanding_; }
  // A job for `path` is queued or being served: its record may still change.
  bool isPending(const std::string& path) const;
  // The service found no OCR engine to make (no language data): images are not
  // read. False until the service has tried.
  bool isOcrUnavailable() const { return ocrState_ == OcrState::UNAVAILABLE; }
  // Queues `folder` for the background walk, and starts the walk unless a
  // priority job waits (the push after that job starts it).
  void pushBackgroundScanLocationJob(const std::string& folder);
  // Called on the service thread after each item is served and after each
  // background pass's clean-up. Set before start.
  void setServedObserver(ServedObserver observer) { servedObserver_ = std::move(observer); }

  // The verdict cache of the content scanners, whose entry of an image the
  // service drops when it has the image's text; not owned, may be null. It may
  // be set while the service runs.
  void setScanCache(qvp::ScanCache* cache) { scanCache_ = cache; }
  qvp::ScanCache* scanCache() const { return scanCache_; }

  // With a trailing '/'.
  const std::string& databaseFolder() const { return databaseFolder_; }
  // The connection to "discovery.db", for writers that group many records in one
  // transaction (begin and commit on the connection around them).
  qvp::DbConnection& database() { return database_; }

 private:
  static void deleteAtExit();
  // Replaces, deletes or adds the value rows of row `rowId` from `info`.
  void storeValueRows(int64_t rowId, const FileInfo& info);

  // ---- Service (PersistentScanCacheService.cpp)

  // What the walk hands over: a file, or the end of its pass.
  struct BackgroundFile {
    qvp::DbFile file;
    bool passEnd = false;
    std::string passStart;
  };
  // What the service thread serves next.
  struct WorkItem {
    bool fromPriorityQueue = false;
    BackgroundFile background;
    PriorityScan job;
  };

  void serviceThreadBody();
  void backgroundThreadBody();
  // Walks the queued folders, then hands over the pass's end.
  void runBackgroundPass();
  // False once a stop was requested.
  bool takeWork(WorkItem& item);
  void serve(WorkItem& item);
  // Finishes a served job: drops the verdict, reports, tells, walks the folder.
  void finishPriorityJob(PriorityScan& job, const FileInfo& record);
  // The status, MIME type (when `record` has none) and MD5 of the file, opened
  // once; `imageContent` receives the bytes hashed when they are an image OCR
  // is to read, so that its text is of the content whose status and hash are
  // stored.
  void readFileFacts(const std::string& path, FileInfo& record, std::string& imageContent);
  // The file at `path` holds the content whose MD5 `record` keeps.
  bool holdsContentOf(const std::string& path, const FileInfo& record) const;
  // Stores a record: at once for a priority job, in the batch otherwise.
  void store(const FileInfo& record, bool fromPriorityQueue);
  // Writes the batched records in one transaction.
  void flushBatch();
  void endPass(const std::string& passStart);
  void dropVerdict(const std::string& path);
  void retryPendingDrops();
  void walkLocation(const std::string& location);
  // Puts a file in the slot once it is free; false after a stop.
  bool handOver(BackgroundFile file);
  // Under the lock: starts a walk when none runs.
  void startBackgroundThreadLocked();
  std::string passStart() const;
  void notifyServed(Served what, const std::string& path);

  std::string databaseFolder_;
  // Statements change the connection, not the cache: lookups are const.
  mutable qvp::DbConnection database_;
  ImageTextReaderFactory ocrReaderFactory_;
  // Made and used on the service thread alone.
  std::unique_ptr<ImageTextReader> ocrReader_;
  std::atomic<bool> running_{false};
  bool ocrAvailable_ = false;
  enum class OcrState { UNKNOWN, AVAILABLE, UNAVAILABLE };
  std::atomic<OcrState> ocrState_{OcrState::UNKNOWN};
  std::atomic<bool> stopRequested_{false};
  std::atomic<int> noticesOutstanding_{0};
  std::unique_ptr<std::thread> serviceThread_;
  std::unique_ptr<std::thread> backgroundThread_;
  std::atomic<bool> backgroundThreadEnded_{false};
  // Guards the queues, the pass start and the thread handles; never held while
  // the database is used.
  mutable std::mutex lock_;
  std::condition_variable slotFree_;
  std::condition_variable workAvailable_;
  // At most one file: the walk runs one file ahead of the service.
  std::deque<BackgroundFile> backgroundFiles_;
  std::deque<PriorityScan> priorityJobs_;
  // The queued jobs by path, so that queueing takes the same time however long
  // the queue (a deque keeps its elements in place as its ends change).
  std::unordered_map<std::string, PriorityScan*> queuedJobs_;
  // The path of the priority job being served, empty between jobs.
  std::string servingPath_;
  std::string passStart_;
  std::deque<std::string> locations_;
  std::unordered_set<std::string> queuedLocations_;
  std::atomic<qvp::ScanCache*> scanCache_{nullptr};
  ServedObserver servedObserver_;
  // Service thread only: background records not yet written, and verdicts whose
  // bucket a scanner held.
  std::vector<FileInfo> batch_;
  std::vector<std::string> pendingDrops_;
};

}  // namespace scan_persist
