#include "src/dlp/cap/ocr/Ocr.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "src/dlp/cap/ocr/OcrEngine.h"
#include "src/dlp/cap/discovery/PersistentScanCache.h"
#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/ScanPipeline.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/util/FileHash.h"
#include "src/util/Logger.h"

namespace cf {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The id of the requests of scans: they wait by polling, not by session.
constexpr uint64_t SCAN_SESSION_ID = 4294967295u;
constexpr int64_t WAIT_LIMIT_MS = 5000;
constexpr int64_t DATA_AT_REST_WAIT_LIMIT_MS = 500000;
// A waiting scan tells the notifier only after this long.
constexpr int64_t NOTICE_AFTER_MS = 2500;
constexpr int64_t NOTICE_BACK_OFF_BASE_MS = 2500;
constexpr int MAX_BACK_OFF_DOUBLINGS = 20;
const std::chrono::microseconds POLL_INTERVAL(1000000);
// An operation that notifies whenever it has waited long enough, whatever the
// back-off says.
constexpr int32_t ALWAYS_NOTIFIED_OPERATION = 15;

std::mutex g_clockLock;
OcrWaitClock g_clock;

// The process's in-progress notices: when the last went (first set to the start
// of the first wait) and how many went.
std::mutex g_noticeLock;
bool g_noticeTimeSet = false;
Clock::time_point g_lastNoticeTime;
std::atomic<int> g_noticesSent{0};

Clock::time_point now() {
  std::function<Clock::time_point()> clock;
  {
    std::lock_guard<std::mutex> guard(g_clockLock);
    clock = g_clock.now;
  }
  return clock ? clock() : Clock::now();
}

void sleepFor(std::chrono::microseconds duration) {
  std::function<void(std::chrono::microseconds)> sleep;
  {
    std::lock_guard<std::mutex> guard(g_clockLock);
    sleep = g_clock.sleep;
  }
  if (sleep) {
    sleep(duration);
  } else {
    std::this_thread::sleep_for(duration);
  }
}

int64_t wholeMs(Clock::duration duration) { return std::chrono::duration_cast<milliseconds>(duration).count(); }

// A policy of the scan blocks what it finds.
bool scanBlocks(const ScanContext& context) {
  return std::any_of(context.policies.begin(), context.policies.end(),
                     [](const ScanContext::PolicyKey& policy) {
                       return policy && policy->getPolicyAction() == CONFIG_ACTION_BLOCK;
                     });
}

// The scan waits for the text of its image: a policy of it blocks, or it
// judges data at rest.
bool waitsForText(const ScanContext& context) {
  return scanBlocks(context) || context.operation == FILE_OPERATION_DISCOVERY_SCAN;
}

// What the cache holds for an image file.
enum class CachedText {
  // A record of the file as it is now, holding the text read in the image.
  DECIDES,
  // A record of the file as it is now without an answer: its OCR never ran.
  UNANSWERED,
  // A record of the file as it is now that OCR could not read.
  UNREADABLE,
  // No record, or one of what the file was before it changed.
  NONE_OF_THIS_FILE,
};

// The MD5 of the content a scan judges, worked out once when first asked.
class JudgedContent {
 public:
  JudgedContent(const ScanContext& context, int descriptor) : context_(context), descriptor_(descriptor) {}

  bool hasHash(const std::string& hash) {
    if (!known_) {
      known_ = true;
      hash_ = hashOfContent();
    }
    return !hash_.empty() && hash_ == hash;
  }

 private:
  std::string hashOfContent() const {
    if (!context_.contentHash.empty()) return context_.contentHash;
    std::string hash;
    struct stat status;
    if (descriptor_ >= 0) {
      if (fstat(descriptor_, &status) != 0 || !qvp::md5OfOpenFile(descriptor_, status.st_size, hash)) hash.clear();
      return hash;
    }
    if (!qvp::getFileMd5Hash(context_.path.c_str(), hash, true, 0)) hash.clear();
    return hash;
  }

  const ScanContext& context_;
  const int descriptor_;
  bool known_ = false;
  std::string hash_;
};

// Looks `path` up in the cache; `record` receives a record of the file as it
// is now (same modification time, size, change time, inode and device) and of
// the content judged (same MD5): the status alone does not tell the content
// of a volume the user brings.
CachedText lookUp(const scan_persist::PersistentScanCache& cache, const std::string& path, JudgedContent& content,
                  std::unique_ptr<scan_persist::FileInfo>& record) {
  std::unique_ptr<scan_persist::IFileInfo> cached = cache.getInfo(path);
  auto* found = dynamic_cast<scan_persist::FileInfo*>(cached.get());
  if (found == nullptr) return CachedText::NONE_OF_THIS_FILE;
  scan_persist::FileInfo current;
  current.updateFromPath(path);
  if (!(*found == current) || !content.hasHash(found->contentHash())) return CachedText::NONE_OF_THIS_FILE;
  cached.release();
  record.reset(found);
  if (record->hasOcrDecision()) return CachedText::DECIDES;
  return record->ocrUnreadable() ? CachedText::UNREADABLE : CachedText::UNANSWERED;
}

// Scans the record's text; a text that covers part of the image makes the scan
// incomplete.
int scanRecord(const scan_persist::FileInfo& record, const ScannerConfig& configuration, ScanContext& context) {
  if (record.ocrIncomplete()) context.markIncomplete("OCR read part of the image");
  const std::string& text = record.ocrText();
  return scanBuffer(text.data(), text.size(), configuration, context) ? 1 : 2;
}

// OCR gave no text to decide by: the content goes on to the text extraction,
// and the scan is incomplete.
int withoutOcr(ScanContext& context, const char* reason) {
  context.markIncomplete(reason);
  return 0;
}

// OCR could not read the image: it goes on to the text extraction, incomplete.
int unreadable(ScanContext& context) {
  QLOG_WARN("OCR gave no text for %s", context.path.c_str());
  return withoutOcr(context, "OCR could not read the image");
}

// OCR is on, but no service runs to read the image (the daemon stopping, or
// none started): nothing decides it, so the scan is incomplete. A scan that
// would wait for the text blocks at once; a report-only scan reads the content
// itself rather than leave findings unreported.
int withoutService(ScanContext& context) {
  context.markIncomplete("no OCR service runs to read the image");
  return waitsForText(context) ? 3 : 0;
}

// Sends the in-progress notice when the back-off lets it; whether it went.
bool noticeInProgress(scan_persist::PersistentScanCache& cache, const ScanContext& context) {
  {
    std::lock_guard<std::mutex> guard(g_noticeLock);
    const Clock::time_point sentAt = now();
    if (context.operation != ALWAYS_NOTIFIED_OPERATION &&
        wholeMs(sentAt - g_lastNoticeTime) <= ocrNoticeBackOffMs(g_noticesSent)) {
      return false;
    }
    g_lastNoticeTime = sentAt;
    ++g_noticesSent;
  }
  cache.notifyScanInProgress(context.path, SCAN_SESSION_ID);
  return true;
}

// Polls for the text of `context.path` until the limit; 3 (incomplete) when it
// never came. A record that no longer matches the file (changed after the
// service read it) is queued again: the wait goes on within its limit.
int waitForText(scan_persist::PersistentScanCache& cache, ScanContext& context, const ScannerConfig& configuration,
                JudgedContent& content) {
  const bool dataAtRest = context.operation == FILE_OPERATION_DISCOVERY_SCAN;
  const int64_t limitMs = dataAtRest ? DATA_AT_REST_WAIT_LIMIT_MS : WAIT_LIMIT_MS;
  const Clock::time_point start = now();
  {
    std::lock_guard<std::mutex> guard(g_noticeLock);
    if (!g_noticeTimeSet) {
      g_noticeTimeSet = true;
      g_lastNoticeTime = start;
    }
  }
  bool noticeSent = false;
  bool changedAfterRead = false;
  int64_t previousPollStartMs = 0;
  for (bool first = true; first || previousPollStartMs < limitMs; first = false) {
    const int64_t elapsedMs = wholeMs(now() - start);
    previousPollStartMs = elapsedMs;
    // Asked before the record is read: a job no longer pending has stored what
    // it will store.
    const bool pending = cache.isPending(context.path);
    std::unique_ptr<scan_persist::FileInfo> record;
    const CachedText cached = lookUp(cache, context.path, content, record);
    if (cached == CachedText::DECIDES) return scanRecord(*record, configuration, context);
    if (cached == CachedText::UNREADABLE) return unreadable(context);
    // A stopped service serves no more jobs: nothing is worth waiting for.
    if (cache.isStopRequested()) break;
    if (!pending && cached == CachedText::UNANSWERED) {
      QLOG_WARN("OCR gave no text for %s", context.path.c_str());
      return withoutOcr(context, cache.isOcrUnavailable() ? "OCR cannot run: no language data"
                                                          : "OCR could not read the image");
    }
    if (!pending) {
      // Read, and changed since (a file still being written, or touched): its
      // text is of what it was, so it is read again.
      if (!changedAfterRead) {
        QLOG_INFO("OCR of %s: the image changed after it was read; read again", context.path.c_str());
      }
      changedAfterRead = true;
      if (!cache.priorityOcrScan(context.path, SCAN_SESSION_ID, nullptr)) break;
    }
    // A data-at-rest job told to stop leaves this file to its next run.
    if (context.stopOrdered()) {
      QLOG_INFO("OCR wait for %s ended: the scan was stopped", context.path.c_str());
      context.markIncomplete("the scan was stopped while OCR read the image");
      return 3;
    }
    if (!noticeSent && !dataAtRest && elapsedMs > NOTICE_AFTER_MS) noticeSent = noticeInProgress(cache, context);
    sleepFor(POLL_INTERVAL);
  }
  const char* reason = cache.isStopRequested() ? "the OCR service stopped before it read the image"
                       : changedAfterRead      ? "the image kept changing while OCR read it"
                                               : "OCR text did not come in time";
  QLOG_WARN("OCR text of %s did not come in time (%s): blocked", context.path.c_str(), reason);
  context.markIncomplete(reason);
  return 3;
}

}  // namespace

int handleOCR(ScanContext& context, const ScannerConfig& configuration, int contentDescriptor) {
  if (!ocr_core::isOCRSupported(context.mimeType)) return 0;
  if (!configuration.isOcrEnabled()) return 0;
  scan_persist::PersistentScanCache* cache = scan_persist::PersistentScanCache::runningInstance();
  if (cache == nullptr) return withoutService(context);

  JudgedContent content(context, contentDescriptor);
  std::unique_ptr<scan_persist::FileInfo> record;
  const CachedText cached = lookUp(*cache, context.path, content, record);
  if (cached == CachedText::DECIDES) {
    QLOG_DEBUG("OCR text[%u] was found in the cache for: %s", static_cast<unsigned>(record->ocrText().size()),
               context.path.c_str());
    return scanRecord(*record, configuration, context);
  }
  // This very content could not be read: it is not queued again.
  if (cached == CachedText::UNREADABLE) return unreadable(context);
  // No engine could be made (logged once): the image goes to the text
  // extraction, and no allow is kept for it while OCR cannot run.
  if (cache->isOcrUnavailable()) return withoutOcr(context, "OCR cannot run: no language data");

  const bool waits = waitsForText(context);
  if (!cache->priorityOcrScan(context.path, SCAN_SESSION_ID, waits ? nullptr : &context)) {
    // The service stopped meanwhile.
    QLOG_WARN("OCR of %s could not be queued", context.path.c_str());
    return withoutService(context);
  }
  if (!waits) return 2;
  return waitForText(*cache, context, configuration, content);
}

void setOcrWaitClock(const OcrWaitClock& clock) {
  std::lock_guard<std::mutex> guard(g_clockLock);
  g_clock = clock;
}

int64_t ocrNoticeBackOffMs(int noticesSent) {
  const int doublings = std::min(std::max(noticesSent, 0), MAX_BACK_OFF_DOUBLINGS);
  return NOTICE_BACK_OFF_BASE_MS << doublings;
}

void resetOcrNoticesForTesting() {
  std::lock_guard<std::mutex> guard(g_noticeLock);
  g_noticeTimeSet = false;
  g_lastNoticeTime = Clock::time_point();
  g_noticesSent = 0;
}

}  // namespace cf
