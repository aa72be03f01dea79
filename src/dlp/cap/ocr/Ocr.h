#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace cf {

class ScanContext;
class ScannerConfig;

// Decides a scanned image by its text without reading it on the scanning thread.
// Results: 0 not handled (not an image OCR reads, or OCR off: the scan goes
// on with the content; or, marked incomplete, an image OCR could not read),
// 1 the text blocks, 2 the file's scan ends without a block (the text did not
// block, or a report-only scan left the text to the service, which reports its
// findings later), 3 a blocking scan waited for the text in vain or no service
// runs to read it (the caller blocks; the scan is incomplete). With OCR on and
// no discovery service running (the daemon stopping), the scan is incomplete:
// a blocking one gets 3, a report-only one 0.
//
// The text of an unchanged image (same modification time, size, change time,
// inode and device, and the same MD5 as the content judged) comes from the
// discovery cache. The content judged is the front-end's (its
// `context.contentHash`), else that of `contentDescriptor`, the open file the
// scan reads, else the file at the path. Otherwise the image is queued
// with the cache's service; a scan whose policies block, and a data-at-rest
// scan, wait for the text (5 s, or 500 s for data at rest) polling once a
// second, queueing the image again whenever the text found is of what the file
// was before it changed, and a waiting transfer tells the notifier after 2.5 s
// that OCR is in progress, as often as a process-wide back-off lets it. While
// OCR cannot run (no language data), images go to the text extraction and the
// scan is incomplete.
int handleOCR(ScanContext& context, const ScannerConfig& configuration, int contentDescriptor = -1);

// The clock and sleep of the waits; an empty member keeps the real one. Tests
// run the limits in test time with them.
struct OcrWaitClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::microseconds)> sleep;
};
void setOcrWaitClock(const OcrWaitClock& clock);

// How long after the last in-progress notice the next one may go, once
// `noticesSent` were sent: 2500 ms doubled per notice, the doubling capped at 20
// (about 30 days).
int64_t ocrNoticeBackOffMs(int noticesSent);

// Forgets the process's notices (their count and time), as at start-up.
void resetOcrNoticesForTesting();

}  // namespace cf
