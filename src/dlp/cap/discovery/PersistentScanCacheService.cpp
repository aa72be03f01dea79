// The service of the discovery cache: its job queues, the service thread that
// reads files and stores what it learns, and the background walk.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

#include "src/dlp/cap/ocr/OcrEngine.h"
#include "src/dlp/cap/NotifierSender.h"
#include "src/dlp/cap/discovery/PersistentScanCache.h"
#include "src/dlp/cap/RizEzeEmailTransferInfo.h"
#include "src/dlp/cap/ScanCache.h"
#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/ScannedFile.h"
#include "src/dlp/cap/ScanPipeline.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/dlp/cap/data_at_rest/DirIterator.h"
#include "src/dlp/cap/extract/FileMagic.h"
#include "src/util/DateTime.h"
#include "src/util/FileDescriptor.h"
#include "src/util/FileHash.h"
#include "src/util/Logger.h"
#include "src/util/Md5.h"
#include "src/util/SafeOpen.h"

namespace scan_persist {

namespace {

// Background records written per transaction.
constexpr size_t RECORDS_PER_COMMIT = 100;
// How often verdicts whose bucket a scanner held are tried again while idle.
constexpr std::chrono::milliseconds DROP_RETRY_INTERVAL(100);
// The OCR text of an image in which none was found, so that the record tells
// "read, nothing there" from "not read".
const char NO_TEXT_FOUND[] = "---";

class OcrEngineReader : public ImageTextReader {
 public:
  explicit OcrEngineReader(tesseract::TessBaseAPI* engine) : engine_(engine) {}
  ~OcrEngineReader() override { ocr_core::detroyOcrEngine(&engine_); }
  ocr_core::ImageText readImage(const std::string& path, std::string content,
                                const ocr_core::StopCheck& stopRequested) override {
    return ocr_core::readImageContent(engine_, std::move(content), path.c_str(), stopRequested);
  }

 private:
  tesseract::TessBaseAPI* engine_;
};

std::string nowAsUtcText() {
  std::string text;
  qvp::DateTime(true).toString(text, false, '-', ':');
  return text;
}

// The folder of `path`: the text before its last '/' or '\'; empty for a bare
// name or a file directly in the root folder.
std::string folderOf(const std::string& path) {
  const size_t separator = path.find_last_of("/\\");
  return separator == std::string::npos ? std::string() : path.substr(0, separator);
}

}  // namespace

std::unique_ptr<ImageTextReader> makeOcrEngineReader() {
  tesseract::TessBaseAPI* engine = ocr_core::makeOcrEngine();
  if (engine == nullptr) return nullptr;
  return std::unique_ptr<ImageTextReader>(new OcrEngineReader(engine));
}

std::unique_ptr<ImageTextReader> makeOcrEngineReader(const std::string& dataFolder) {
  tesseract::TessBaseAPI* engine = ocr_core::detail::makeOcrEngine(dataFolder);
  if (engine == nullptr) return nullptr;
  return std::unique_ptr<ImageTextReader>(new OcrEngineReader(engine));
}

// ---- Lifecycle

bool PersistentScanCache::start() {
  QLOG_INFO("Starting the PersistentScanCache service");
  std::lock_guard<std::mutex> guard(lock_);
  running_ = true;
  if (serviceThread_) {
    QLOG_INFO("Service thread was already started!");
    return false;
  }
  serviceThread_.reset(new std::thread(&PersistentScanCache::serviceThreadBody, this));
  return true;
}

void PersistentScanCache::stop() {
  if (!stopRequested_.exchange(true)) QLOG_INFO("Requesting stop of the PersistentScanCache service");
  std::lock_guard<std::mutex> guard(lock_);
  workAvailable_.notify_one();
  slotFree_.notify_one();
}

void PersistentScanCache::stopAndWait() {
  stop();
  // The service thread may start a walk until it ends, so it is waited for first.
  std::unique_ptr<std::thread> service;
  {
    std::lock_guard<std::mutex> guard(lock_);
    service.swap(serviceThread_);
  }
  if (service) {
    QLOG_INFO("waiting for the PersistentScanCache service thread to finish");
    service->join();
  }
  std::unique_ptr<std::thread> background;
  {
    std::lock_guard<std::mutex> guard(lock_);
    background.swap(backgroundThread_);
  }
  if (background) {
    QLOG_INFO("waiting for the file enumerator thread events source");
    background->join();
  }
  running_ = false;
}

// ---- Queueing

bool PersistentScanCache::priorityOcrScan(const std::string& path, uint64_t sessionId,
                                          const cf::ScanContext* context) {
  PriorityScan job;
  job.kind = PRIORITY_SCAN_OCR;
  job.path = path;
  job.sessionIds.push_back(sessionId);
  job.awaited = context == nullptr;
  if (context != nullptr) {
    job.scanContext = std::make_shared<cf::ScanContext>(*context);
    // Its findings carry the hash of the file the scan read, worked out now;
    // the file itself is not held open while the job waits, so they come
    // without its shadow copy.
    cf::hashScannedFileOnce(*job.scanContext);
    job.scanContext->contentFile.reset();
    // The request's envelope is gone when the text is in: the copy keeps its own.
    if (context->emailInfo != nullptr) {
      job.scanContextEnvelope = std::make_shared<cf::RizEzeEmailTransferInfo>(*context->emailInfo);
    }
    job.scanContext->emailInfo = job.scanContextEnvelope.get();
  }

  std::lock_guard<std::mutex> guard(lock_);
  if (!running_ || stopRequested_) return false;
  auto found = queuedJobs_.find(path);
  if (found == queuedJobs_.end()) {
    priorityJobs_.push_back(std::move(job));
    queuedJobs_.emplace(path, &priorityJobs_.back());
  } else {
    PriorityScan* queued = found->second;
    if (std::find(queued->sessionIds.begin(), queued->sessionIds.end(), sessionId) == queued->sessionIds.end()) {
      queued->sessionIds.push_back(sessionId);
    }
    // A report-only scan's findings are never dropped: a job without a context
    // takes this one (and becomes an OCR job); of two, the first stays.
    if (job.scanContext && !queued->scanContext) {
      queued->scanContext = std::move(job.scanContext);
      queued->scanContextEnvelope = std::move(job.scanContextEnvelope);
      queued->kind = PRIORITY_SCAN_OCR;
    }
    if (job.awaited && queued->kind == PRIORITY_SCAN_OCR) queued->awaited = true;
  }
  workAvailable_.notify_one();
  return true;
}

bool PersistentScanCache::priorityHashJob(const std::string& path) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!running_ || stopRequested_) return false;
  if (queuedJobs_.count(path) == 0) {
    PriorityScan job;
    job.kind = PRIORITY_SCAN_HASH;
    job.path = path;
    priorityJobs_.push_back(std::move(job));
    queuedJobs_.emplace(path, &priorityJobs_.back());
    workAvailable_.notify_one();
  }
  return true;
}

bool PersistentScanCache::isPending(const std::string& path) const {
  std::lock_guard<std::mutex> guard(lock_);
  return queuedJobs_.count(path) != 0 || (!servingPath_.empty() && servingPath_ == path);
}

void PersistentScanCache::notifyScanInProgress(const std::string& path, uint64_t) {
  cf::sendNotice("OCR_in_progress\t" + path);
  ++noticesOutstanding_;
}

void PersistentScanCache::pushBackgroundScanLocationJob(const std::string& folder) {
  std::lock_guard<std::mutex> guard(lock_);
  const bool priorityQueueEmpty = priorityJobs_.empty();
  if (queuedLocations_.insert(folder).second) locations_.push_back(folder);
  // While priority jobs wait no walk starts: the push after the last one does.
  if (priorityQueueEmpty && !stopRequested_) startBackgroundThreadLocked();
}

void PersistentScanCache::startBackgroundThreadLocked() {
  if (backgroundThread_) {
    // A running walk reaches the new folder itself.
    if (!backgroundThreadEnded_) return;
    backgroundThread_->join();
    backgroundThread_.reset();
    QLOG_INFO("Re-starting the background discovery thread!");
  } else {
    QLOG_INFO("Starting the background discovery thread!");
  }
  backgroundThreadEnded_ = false;
  backgroundThread_.reset(new std::thread(&PersistentScanCache::backgroundThreadBody, this));
}

// ---- Service thread

void PersistentScanCache::serviceThreadBody() {
  // Made here rather than with the cache: a cache never started loads no OCR data.
  ocrReader_ = ocrReaderFactory_();
  ocrAvailable_ = ocrReader_ != nullptr;
  ocrState_ = ocrAvailable_ ? OcrState::AVAILABLE : OcrState::UNAVAILABLE;
  while (!stopRequested_) {
    WorkItem item;
    if (!takeWork(item) || stopRequested_) break;
    serve(item);
    if (item.fromPriorityQueue) {
      std::lock_guard<std::mutex> guard(lock_);
      servingPath_.clear();
    }
  }
  // What was learned stays learned; queued work is not served.
  flushBatch();
  ocrReader_.reset();
}

bool PersistentScanCache::takeWork(WorkItem& item) {
  if (stopRequested_) return false;
  for (;;) {
    retryPendingDrops();
    std::unique_lock<std::mutex> guard(lock_);
    if (stopRequested_) return false;
    if (!priorityJobs_.empty()) {
      item.fromPriorityQueue = true;
      item.job = std::move(priorityJobs_.front());
      priorityJobs_.pop_front();
      queuedJobs_.erase(item.job.path);
      servingPath_ = item.job.path;
      slotFree_.notify_one();
      return true;
    }
    if (!backgroundFiles_.empty()) {
      item.fromPriorityQueue = false;
      item.background = std::move(backgroundFiles_.front());
      backgroundFiles_.pop_front();
      slotFree_.notify_one();
      return true;
    }
    if (!batch_.empty()) {
      // Idle: the batch is written before waiting, so that lookups find it.
      guard.unlock();
      flushBatch();
      continue;
    }
    if (pendingDrops_.empty()) {
      workAvailable_.wait(guard);
    } else {
      workAvailable_.wait_for(guard, DROP_RETRY_INTERVAL);
    }
  }
}

void PersistentScanCache::serve(WorkItem& item) {
  if (!item.fromPriorityQueue && item.background.passEnd) {
    endPass(item.background.passStart);
    return;
  }
  const std::string path = item.fromPriorityQueue ? item.job.path : item.background.file.fileName();
  // A priority job sees every record learned before it; a path walked twice in
  // one batch is written once before it is looked up again.
  if (item.fromPriorityQueue ||
      std::any_of(batch_.begin(), batch_.end(), [&path](const FileInfo& batched) { return batched.fileName() == path; })) {
    flushBatch();
  }

  // What the path names now, change time, inode and device included: what the
  // walk saw may have been replaced since.
  FileInfo fresh;
  fresh.updateFromPath(path);
  std::unique_ptr<IFileInfo> lookedUp = getInfo(path);
  FileInfo* cached = dynamic_cast<FileInfo*>(lookedUp.get());
  bool unchanged = cached != nullptr && *cached == fresh;
  // An image whose OCR never ran (no engine then, or a stop) holds no decision:
  // it is read again once an engine can read it. One OCR could not read is
  // not, while its content stays.
  const bool unread = unchanged && ocrAvailable_ && ocr_core::isOCRSupported(cached->mimeType()) &&
                      !cached->hasOcrDecision() && !cached->ocrUnreadable();
  // A job asks because a scan is to be decided by the record: it must be of
  // the content there now, which a volume the user brings can change under the
  // same status. A background file is only re-dated, its record staying true
  // to the content it was read from.
  if (unchanged && !unread && item.fromPriorityQueue && !holdsContentOf(path, *cached)) {
    QLOG_INFO("%s holds other content than its record under the same status: read again", path.c_str());
    unchanged = false;
  }
  if (unchanged && !unread) {
    // Unchanged: only re-dated, so that the clean-up keeps it.
    cached->setScanCount(1);
    cached->setScanDate(passStart());
    store(*cached, item.fromPriorityQueue);
    // A report-only scan waiting in the job still reads the text it asked for.
    if (item.fromPriorityQueue && item.job.scanContext && item.job.scanContext->config != nullptr) {
      const std::string& text = cached->ocrText();
      if (cached->ocrIncomplete()) item.job.scanContext->markIncomplete("OCR read part of the image");
      cf::scanBuffer(text.data(), text.size(), *item.job.scanContext->config, *item.job.scanContext);
    }
    notifyServed(item.fromPriorityQueue ? Served::PRIORITY_JOB : Served::BACKGROUND_FILE, path);
    return;
  }

  FileInfo record = fresh;
  if (cached != nullptr) {
    record = *cached;
    const std::string cachedTime = record.lastWriteTime();
    record.takeFileStatus(fresh);
    if (record.lastWriteTime().empty()) record.setLastWriteTime(cachedTime);
    if (!unchanged) {
      // New content: what it is and what it reads are worked out anew (a
      // screenshot first seen empty is an image now).
      record.setMimeType(std::string());
    }
  }
  record.setOcrText(std::string());
  record.setOcrIncomplete(false);
  record.setOcrUnreadable(false);
  std::string imageContent;
  readFileFacts(path, record, imageContent);
  record.setScanCount(1);
  record.setScanDate(passStart());
  const bool ocrSupported = ocr_core::isOCRSupported(record.mimeType());
  if (ocrSupported && ocrAvailable_) {
    // A stop ends the read within moments, not after the image.
    const ocr_core::ImageText read =
        ocrReader_->readImage(path, std::move(imageContent), [this] { return stopRequested_.load(); });
    // An image that could not be read keeps no text: no decision. A stop left
    // it unread, to be read again; otherwise OCR has no answer for this
    // content, and tries it no more while the content stays.
    record.setOcrText(read.read ? (read.text.empty() ? NO_TEXT_FOUND : read.text) : std::string());
    record.setOcrIncomplete(read.read && read.incomplete);
    record.setOcrUnreadable(!read.read && !read.stopped);
  }
  store(record, item.fromPriorityQueue);

  if (item.fromPriorityQueue) {
    if (item.job.kind == PRIORITY_SCAN_HASH || ocrSupported) finishPriorityJob(item.job, record);
    notifyServed(Served::PRIORITY_JOB, path);
  } else {
    notifyServed(Served::BACKGROUND_FILE, path);
  }
}

void PersistentScanCache::finishPriorityJob(PriorityScan& job, const FileInfo& record) {
  if (job.kind == PRIORITY_SCAN_OCR) {
    dropVerdict(job.path);
    if (job.scanContext && job.scanContext->config != nullptr) {
      const std::string& text = record.ocrText();
      if (!record.hasOcrDecision()) {
        job.scanContext->markIncomplete("OCR could not read the image");
      } else if (record.ocrIncomplete()) {
        job.scanContext->markIncomplete("OCR read part of the image");
      }
      // The findings go out through the context's own threat callback.
      cf::scanBuffer(text.data(), text.size(), *job.scanContext->config, *job.scanContext);
    }
    if ((!job.scanContext || job.awaited) && noticesOutstanding_ > 0) {
      --noticesOutstanding_;
      cf::sendNotice("OCR_done\t" + job.path);
    }
  }
  const std::string folder = folderOf(job.path);
  if (!folder.empty()) pushBackgroundScanLocationJob(folder);
}

void PersistentScanCache::readFileFacts(const std::string& path, FileInfo& record, std::string& imageContent) {
  std::string hash;
  std::string prefix;
  // One open serves all: a FIFO, device, folder or final link in the path's
  // place is refused (WARN) rather than read, and the reads stop at the size the
  // file had when opened.
  struct stat status;
  const qvp::FileDescriptor file(qvp::file_util::openRegularFile(path, &status));
  uint64_t size = 0;
  if (file.valid()) {
    size = static_cast<uint64_t>(status.st_size);
    // The status stored is the one of the content read, taken before it was
    // read: a change made while the file is read, or since, gives it another
    // change time, so the record no longer counts as its file's.
    record.updateFromStatus(path, &status);
    if (record.mimeType().empty()) {
      const uint64_t prefixLimit = cf::FileMagic::FILE_PREFIX_LENGTH;
      prefix.resize(static_cast<size_t>(std::min(size, prefixLimit)));
      const ssize_t count = qvp::file_util::readOpenFileAt(file.get(), &prefix[0], prefix.size(), 0);
      prefix.resize(count < 0 ? 0 : static_cast<size_t>(count));
    }
  }
  if (record.mimeType().empty()) {
    // An unreadable file is typed as empty content.
    std::string mime;
    cf::FileMagic::instance().buffer(prefix.data(), prefix.size(), mime, path.c_str());
    record.setMimeType(mime);
  }
  if (file.valid()) {
    // An image OCR will read is read whole once: its text and its hash are of
    // the same bytes. A larger one is not read by OCR, and is hashed as any file.
    const bool image = ocrAvailable_ && ocr_core::isOCRSupported(record.mimeType()) &&
                       size <= ocr_core::MAX_IMAGE_FILE_SIZE;
    if (image) {
      imageContent.resize(static_cast<size_t>(size));
      const ssize_t count = qvp::file_util::readOpenFileAt(file.get(), &imageContent[0], imageContent.size(), 0);
      if (count == static_cast<ssize_t>(size)) {
        qvp::Md5::compute(imageContent.data(), imageContent.size(), hash);
      } else {
        imageContent.clear();
      }
    } else if (!qvp::md5OfOpenFile(file.get(), size, hash)) {
      hash.clear();
    }
  }
  record.setContentHash(hash);
}

bool PersistentScanCache::holdsContentOf(const std::string& path, const FileInfo& record) const {
  std::string hash;
  return !record.contentHash().empty() && qvp::getFileMd5Hash(path.c_str(), hash, true, 0) &&
         hash == record.contentHash();
}

void PersistentScanCache::store(const FileInfo& record, bool fromPriorityQueue) {
  if (fromPriorityQueue) {
    setInfo(record);
    return;
  }
  batch_.push_back(record);
  if (batch_.size() >= RECORDS_PER_COMMIT) flushBatch();
}

void PersistentScanCache::flushBatch() {
  if (batch_.empty()) return;
  database_.beginTransaction();
  for (const FileInfo& record : batch_) setInfo(record);
  database_.commitTransaction();
  batch_.clear();
}

void PersistentScanCache::endPass(const std::string& passStart) {
  // The clean-up sees every record the pass refreshed.
  flushBatch();
  if (!stopRequested_) removeStaleRecords(passStart);
  QLOG_INFO("OCR background scan finishing");
  notifyServed(Served::BACKGROUND_PASS, std::string());
}

// ---- Verdict cache

void PersistentScanCache::dropVerdict(const std::string& path) {
  qvp::ScanCache* verdicts = scanCache_;
  if (verdicts == nullptr) return;
  // A scanner waiting for this very text holds the entry's bucket: the drop
  // waits in the list rather than the service waiting for the scanner.
  if (verdicts->tryInvalidateFile(path) == qvp::ScanCache::DropResult::BUSY &&
      std::find(pendingDrops_.begin(), pendingDrops_.end(), path) == pendingDrops_.end()) {
    pendingDrops_.push_back(path);
  }
}

void PersistentScanCache::retryPendingDrops() {
  if (pendingDrops_.empty()) return;
  qvp::ScanCache* verdicts = scanCache_;
  if (verdicts == nullptr) {
    pendingDrops_.clear();
    return;
  }
  pendingDrops_.erase(std::remove_if(pendingDrops_.begin(), pendingDrops_.end(),
                                     [verdicts](const std::string& path) {
                                       return verdicts->tryInvalidateFile(path) != qvp::ScanCache::DropResult::BUSY;
                                     }),
                      pendingDrops_.end());
}

// ---- Background walk

void PersistentScanCache::backgroundThreadBody() {
  for (;;) {
    runBackgroundPass();
    // Decided under the lock: a folder pushed while this thread still counts as
    // running is walked by it, in one more pass.
    std::lock_guard<std::mutex> guard(lock_);
    if (locations_.empty() || stopRequested_) {
      backgroundThreadEnded_ = true;
      return;
    }
  }
}

void PersistentScanCache::runBackgroundPass() {
  const std::string start = nowAsUtcText();
  {
    std::lock_guard<std::mutex> guard(lock_);
    passStart_ = start;
  }
  for (;;) {
    std::string location;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (locations_.empty() || stopRequested_) break;
      location = std::move(locations_.front());
      locations_.pop_front();
      queuedLocations_.erase(location);
    }
    QLOG_INFO("scanning location: '%s'", location.c_str());
    walkLocation(location);
  }
  BackgroundFile passEnd;
  passEnd.passEnd = true;
  passEnd.passStart = start;
  // The service runs the clean-up once it has stored every file of the pass.
  if (!handOver(std::move(passEnd))) QLOG_INFO("OCR background scan finishing");
}

void PersistentScanCache::walkLocation(const std::string& location) {
  // Only the regular files directly in the folder: no link, FIFO or subfolder.
  for (qvp::DirIterator walk(location.c_str(), nullptr, nullptr, false); walk.hasNext() && !stopRequested_;) {
    BackgroundFile file;
    file.file = *walk.next();
    if (!handOver(std::move(file))) return;
  }
}

bool PersistentScanCache::handOver(BackgroundFile file) {
  std::unique_lock<std::mutex> guard(lock_);
  while (!backgroundFiles_.empty() && !stopRequested_) slotFree_.wait(guard);
  if (stopRequested_) return false;
  backgroundFiles_.push_back(std::move(file));
  workAvailable_.notify_one();
  return true;
}

std::string PersistentScanCache::passStart() const {
  std::lock_guard<std::mutex> guard(lock_);
  return passStart_;
}

void PersistentScanCache::notifyServed(Served what, const std::string& path) {
  if (servedObserver_) servedObserver_(what, path);
}

}  // namespace scan_persist
