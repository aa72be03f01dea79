#include "src/dlp/cap/ocr/Ocr.h"

#include <gtest/gtest.h>
#include <utime.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dlp/cap/ocr/ReportedTexts.h"
#include "tests/dlp/cap/StoreServices.h"
#include "src/dlp/cap/discovery/PersistentScanCache.h"
#include "src/dlp/cap/ScanCache.h"
#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/ScanPipeline.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/dlp/cap/ScannerPolicy.h"
#include "src/util/FileHash.h"
#include "src/util/Md5.h"
#include "support/TempRoot.h"
#include "support/WaitUntil.h"
#include "tests/dlp/cap/DiscoveryServiceSupport.h"

namespace {

using cf::ScannerPolicy;
using scan_persist::FileInfo;
using scan_persist::PersistentScanCache;
using Served = PersistentScanCache::Served;
using Clock = std::chrono::steady_clock;

constexpr char VISA[] = "4111111111111111";
const std::string CARD_TEXT = std::string("Invoice paid with card ") + VISA + " on Friday";

std::shared_ptr<ScannerPolicy> cardPolicy(cf::ConfigActionType action) {
  auto policy = std::make_shared<ScannerPolicy>("Finance");
  policy->setPolicyAction(action);
  policy->setThreatThreshold(1, false);
  policy->setScanCc(action == cf::CONFIG_ACTION_REPORT ? ScannerPolicy::VISA | (ScannerPolicy::VISA << 1)
                                                       : ScannerPolicy::VISA);
  return policy;
}

// The clock of the waits: test time that each sleep advances, after a hook the
// test may set to let real work happen meanwhile.
struct TestClock {
  std::mutex lock;
  Clock::time_point now = Clock::time_point() + std::chrono::hours(1);
  int sleeps = 0;
  std::function<void()> onSleep;

  Clock::time_point read() {
    std::lock_guard<std::mutex> guard(lock);
    return now;
  }
  void advance(std::chrono::milliseconds by) {
    std::lock_guard<std::mutex> guard(lock);
    now += by;
  }
  void sleep(std::chrono::microseconds duration) {
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> guard(lock);
      ++sleeps;
      hook = onSleep;
    }
    if (hook) hook();
    std::lock_guard<std::mutex> guard(lock);
    now += duration;
  }
  int sleepCount() {
    std::lock_guard<std::mutex> guard(lock);
    return sleeps;
  }
};

// The OCR step of scans over the process's discovery cache, running with the
// test's image reader, under a private root and in test time.
class OcrStep : public ::testing::Test {
 public:
  void SetUp() override {
    qvp_test::makeDirectories(root_.path("/private/etc/qvp"));
    qvp_test::makeDirectories(root_.path("/Users/ann/Pictures"));
    services_.store.setOptionInt("ocr.enable", 1, false);
    cache_ = new PersistentScanCache(root_.path("/private/etc/qvp"), qvp_test::fakeOcrFactory(ocr_));
    cache_->setServedObserver(served_.observer());
    PersistentScanCache::installInstanceForTesting(cache_);
    ASSERT_TRUE(cache_->start());
    cf::resetOcrNoticesForTesting();
    cf::setOcrWaitClock({[this] { return clock_.read(); },
                         [this](std::chrono::microseconds duration) { clock_.sleep(duration); }});
  }
  void TearDown() override {
    cf::setOcrWaitClock({});
    ocr_->openGate();
    PersistentScanCache::deleteInstanceForTesting();
  }

  void usePolicy(cf::ConfigActionType action) {
    policy_ = cardPolicy(action);
    config_.installPolicies({{policy_, ""}});
  }
  std::unique_ptr<cf::ScanContext> context(const std::string& path,
                                           cf::FileOperation operation = cf::FILE_OPERATION_TRANSFER) {
    cf::PolicySet policies;
    if (policy_) policies.push_back(policy_);
    auto made = std::make_unique<cf::ScanContext>(path, policies, &config_, operation, &qvp_test::ReportedTexts::record, &reports_,
                                                  &services_, cf::ProcessInfo("Finder"), nullptr, nullptr);
    made->mimeType = "image/png";
    return made;
  }
  int handle(const std::string& path, cf::FileOperation operation = cf::FILE_OPERATION_TRANSFER) {
    return cf::handleOCR(*context(path, operation), config_);
  }
  std::string png(const std::string& absolutePath, const std::string& text) {
    root_.writeFile(absolutePath, qvp_test::pngBytes(absolutePath));
    const std::string path = root_.path(absolutePath);
    ocr_->setText(path, text);
    return path;
  }
  // The record of `path` as the service would store it, with `text`.
  static FileInfo recordOf(const std::string& path, const std::string& text) {
    FileInfo info;
    info.updateFromPath(path);
    info.setMimeType("image/png");
    info.setOcrText(text);
    std::string hash;
    EXPECT_TRUE(qvp::getFileMd5Hash(path.c_str(), hash, true, 0));
    info.setContentHash(hash);
    return info;
  }
  // Stores the record of `path` as the service would, with `text`.
  void cache(const std::string& path, const std::string& text, const std::string& lastWriteTime = "") {
    FileInfo info = recordOf(path, text);
    if (!lastWriteTime.empty()) info.setLastWriteTime(lastWriteTime);
    cache_->setInfo(info);
  }
  // Holds the service inside the read of a gate image until the gate opens.
  void holdTheService() {
    // A new file each time, which the service has never seen.
    const std::string gate = png("/Users/ann/gate" + std::to_string(gates_++) + ".png", "gate");
    ocr_->closeGateFor(gate);
    ASSERT_TRUE(cache_->priorityOcrScan(gate, 1, nullptr));
    ASSERT_TRUE(ocr_->waitHeld(gate));
  }
  // Each wait lets the service work until `path` is cached.
  // Waits for the scan's own read, not for any record: a background walk of the
  // folder may have stored one of the file first, which the scan will not take.
  void sleepsWaitForTheRecordOf(const std::string& path) {
    clock_.onSleep = [this, path] { served_.waitFor(Served::PRIORITY_JOB, path); };
  }

  qvp_test::TempRoot root_;
  // Made before anything that logs, so that the logger opens it.
  std::string log_ = root_.enableLog();
  std::shared_ptr<qvp_test::FakeOcr> ocr_ = std::make_shared<qvp_test::FakeOcr>();
  qvp_test::ServedLog served_;
  qvp_test::StoreServices services_;
  cf::ScannerConfig config_{&services_};
  std::shared_ptr<ScannerPolicy> policy_;
  qvp_test::ReportedTexts reports_;
  TestClock clock_;
  PersistentScanCache* cache_ = nullptr;
  int gates_ = 0;
};

// ---------------------------------------------------------------------------
// When the step does not apply

TEST_F(OcrStep, ImageGoesToTheTextExtractionWhenOcrDoesNotApply) {
  struct Case {
    const char* name;
    std::function<void(OcrStep&, cf::ScanContext&)> arrange;
  };
  const Case cases[] = {
      {"not an image OCR reads", [](OcrStep&, cf::ScanContext& scan) { scan.mimeType = "text/plain"; }},
      {"OCR switched off",
       [](OcrStep& test, cf::ScanContext&) { test.services_.store.setOptionInt("ocr.enable", 0, false); }},
  };
  usePolicy(cf::CONFIG_ACTION_BLOCK);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    services_.store.setOptionInt("ocr.enable", 1, false);
    const std::string image = png("/Users/ann/Pictures/a" + std::to_string(n++) + ".png", CARD_TEXT);
    std::unique_ptr<cf::ScanContext> scan = context(image);
    c.arrange(*this, *scan);
    EXPECT_EQ(cf::handleOCR(*scan, config_), 0);
    EXPECT_FALSE(scan->incomplete);
    EXPECT_EQ(clock_.sleepCount(), 0);
    EXPECT_TRUE(ocr_->readPaths().empty());
  }
}

// OCR is on, but no service runs to read the image (the daemon stopping, or a
// service never started): no text decides it, so the scan is incomplete, and a
// blocking scan blocks rather than let the image out unread.
TEST_F(OcrStep, ImageMetWithOcrOnAndNoRunningServiceIsIncompleteAndBlockedByABlockingScan) {
  struct Case {
    const char* name;
    std::function<void(OcrStep&)> arrange;
  };
  const Case cases[] = {
      {"service never started",
       [](OcrStep& test) {
         PersistentScanCache::installInstanceForTesting(new PersistentScanCache(
             test.root_.path("/private/etc/qvp"), qvp_test::fakeOcrFactory(test.ocr_)));
       }},
      {"service stopped and waited for", [](OcrStep&) { PersistentScanCache::instance()->stopAndWait(); }},
      {"cache never made", [](OcrStep&) { PersistentScanCache::deleteInstanceForTesting(); }},
      {"service asked to stop, not yet waited for", [](OcrStep&) { PersistentScanCache::instance()->stop(); }},
  };
  struct Action {
    cf::ConfigActionType action;
    int result;
  };
  const Action actions[] = {{cf::CONFIG_ACTION_BLOCK, 3}, {cf::CONFIG_ACTION_REPORT, 0}};
  int n = 0;
  for (const Action& a : actions) {
    usePolicy(a.action);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (a.action == cf::CONFIG_ACTION_BLOCK ? ", blocking" : ", reporting"));
      PersistentScanCache* running =
          new PersistentScanCache(root_.path("/private/etc/qvp"), qvp_test::fakeOcrFactory(ocr_));
      PersistentScanCache::installInstanceForTesting(running);
      ASSERT_TRUE(running->start());
      const std::string image = png("/Users/ann/Pictures/b" + std::to_string(n++) + ".png", CARD_TEXT);
      c.arrange(*this);
      std::unique_ptr<cf::ScanContext> scan = context(image);
      EXPECT_EQ(cf::handleOCR(*scan, config_), a.result);
      EXPECT_TRUE(scan->incomplete);
      EXPECT_EQ(scan->incompleteReason, "no OCR service runs to read the image");
      EXPECT_EQ(clock_.sleepCount(), 0);
      EXPECT_TRUE(ocr_->readPaths().empty());
    }
  }
}

// ---------------------------------------------------------------------------
// Cached text

TEST_F(OcrStep, UnchangedCachedImageIsDecidedAtOnceFromItsText) {
  struct Case {
    const char* name;
    cf::ConfigActionType action;
    std::string text;
    int result;
    size_t reports;
  };
  const Case cases[] = {
      {"blocking policy, card", cf::CONFIG_ACTION_BLOCK, CARD_TEXT, 1, 1},
      {"reporting policy, card", cf::CONFIG_ACTION_REPORT, CARD_TEXT, 2, 1},
      {"blocking policy, no card", cf::CONFIG_ACTION_BLOCK, "Quarterly invoice", 2, 0},
      {"blocking policy, no text found", cf::CONFIG_ACTION_BLOCK, "---", 2, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    usePolicy(c.action);
    reports_.texts.clear();
    const std::string image = png("/Users/ann/Pictures/cached" + std::to_string(n++) + ".png", "other");
    cache(image, c.text);
    EXPECT_EQ(handle(image), c.result);
    EXPECT_EQ(reports_.all().size(), c.reports);
    EXPECT_EQ(clock_.sleepCount(), 0);
  }
  EXPECT_EQ(served_.count(Served::PRIORITY_JOB), 0u);
  EXPECT_NE(root_.logText().find("OCR text[17] was found in the cache for: "), std::string::npos);
}

TEST_F(OcrStep, ImageChangedSinceItWasCachedIsReadAgain) {
  usePolicy(cf::CONFIG_ACTION_BLOCK);
  const std::string image = png("/Users/ann/Pictures/a.png", CARD_TEXT);
  cache(image, "Quarterly invoice", "2019-03-07 14:05:09");
  clock_.onSleep = [this, image] {
    qvp_test::waitUntil([&] { return served_.count(Served::PRIORITY_JOB, image) > 0; });
  };

  EXPECT_EQ(handle(image), 1);
  EXPECT_EQ(ocr_->readPaths(), std::vector<std::string>{image});
  EXPECT_EQ(reports_.all(), std::vector<std::string>{VISA});
}

// Exchanges the folders `one` and `other` as a user who owns both can.
void exchangeFolders(const std::string& one, const std::string& other) {
  const std::string aside = one + ".aside";
  ASSERT_EQ(rename(one.c_str(), aside.c_str()), 0);
  ASSERT_EQ(rename(other.c_str(), one.c_str()), 0);
  ASSERT_EQ(rename(aside.c_str(), other.c_str()), 0);
}

TEST_F(OcrStep, RecordDecidesOnlyTheContentItWasReadFrom) {
  const std::string cardImage = qvp_test::pngBytes("card");
  const std::string otherImage = qvp_test::pngBytes("invoice");
  ocr_->setTextOfContent(cardImage, CARD_TEXT);
  ocr_->setTextOfContent(otherImage, "Quarterly invoice");
  struct Case {
    const char* name;
    // Leaves a record of the card image at `path` (in `folder`, beside
    // `otherFolder` that holds the other image under the same name) that a
    // hostile user set up.
    std::function<void(OcrStep&, const std::string& path, const std::string& folder, const std::string& otherFolder)>
        arrange;
  };
  const Case cases[] = {
      {"the folder exchanged while the service reads it",
       [&](OcrStep& test, const std::string& path, const std::string& folder, const std::string& otherFolder) {
         bool exchanged = false;
         test.ocr_->beforeRead = [&](const std::string& read) {
           if (read != path || exchanged) return;
           exchanged = true;
           exchangeFolders(folder, otherFolder);
         };
         ASSERT_TRUE(test.cache_->priorityOcrScan(path, 1, nullptr));
         ASSERT_TRUE(test.served_.waitFor(Served::PRIORITY_JOB, path));
         test.ocr_->beforeRead = nullptr;
         ASSERT_TRUE(exchanged);
         // Put back: the card image is at the path again, its status as before.
         exchangeFolders(folder, otherFolder);
       }},
      {"a record of the same status and other content, as on a volume the user brings",
       [&](OcrStep& test, const std::string& path, const std::string&, const std::string&) {
         FileInfo brought = recordOf(path, "Quarterly invoice");
         std::string otherHash;
         qvp::Md5::compute(otherImage.data(), otherImage.size(), otherHash);
         brought.setContentHash(otherHash);
         test.cache_->setInfo(brought);
       }},
  };
  usePolicy(cf::CONFIG_ACTION_BLOCK);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reports_.texts.clear();
    const std::string scans = "/Users/ann/Scans" + std::to_string(n);
    const std::string other = "/Users/ann/Other" + std::to_string(n++);
    root_.writeFile(scans + "/scan.png", cardImage);
    root_.writeFile(other + "/scan.png", otherImage);
    const std::string folder = root_.path(scans);
    const std::string otherFolder = root_.path(other);
    const std::string path = folder + "/scan.png";
    c.arrange(*this, path, folder, otherFolder);
    clock_.onSleep = [this, path] { qvp_test::waitUntil([&] { return !cache_->isPending(path); }); };

    EXPECT_EQ(handle(path), 1);
    EXPECT_EQ(reports_.all(), std::vector<std::string>{VISA});
    clock_.onSleep = nullptr;
    ASSERT_TRUE(qvp_test::waitUntil([&] { return !cache_->isPending(path); }));
  }
}

TEST_F(OcrStep, CachedImageWithoutAnOcrAnswerIsReadAgainAndDecided) {
  usePolicy(cf::CONFIG_ACTION_BLOCK);
  const std::string image = png("/Users/ann/Pictures/unread.png", CARD_TEXT);
  // Cached while no engine could read it: typed, but without text.
  cache(image, "");
  clock_.onSleep = [this, image] { qvp_test::waitUntil([&] { return !cache_->isPending(image); }); };

  EXPECT_EQ(handle(image), 1);
  EXPECT_EQ(ocr_->readPaths(), std::vector<std::string>{image});
  EXPECT_EQ(reports_.all(), std::vector<std::string>{VISA});
}

TEST_F(OcrStep, TextOfPartOfTheImageDecidesAnIncompleteScan) {
  usePolicy(cf::CONFIG_ACTION_BLOCK);
  const std::string image = png("/Users/ann/Pictures/fax.png", "other");
  FileInfo info = recordOf(image, "Quarterly invoice");
  info.setOcrIncomplete(true);
  cache_->setInfo(info);

  std::unique_ptr<cf::ScanContext> scan = context(image);
  EXPECT_EQ(cf::handleOCR(*scan, config_), 2);
  EXPECT_TRUE(scan->incomplete);
  EXPECT_EQ(clock_.sleepCount(), 0);
}

TEST_F(OcrStep, ImageTheServiceCannotReadGoesOnIncompleteWithoutWaitingOutTheLimit) {
  usePolicy(cf::CONFIG_ACTION_BLOCK);
  const std::string image = png("/Users/ann/Pictures/broken.png", CARD_TEXT);
  ocr_->setFailing(image);
  clock_.onSleep = [this, image] { qvp_test::waitUntil([&] { return !cache_->isPending(image); }); };

  std::unique_ptr<cf::ScanContext> scan = context(image);
  EXPECT_EQ(cf::handleOCR(*scan, config_), 0);
  EXPECT_TRUE(scan->incomplete);
  EXPECT_LT(clock_.sleepCount(), 5);
  EXPECT_TRUE(reports_.all().empty());
}

TEST_F(OcrStep, ServiceWithoutAnOcrEngineLeavesImagesToTheTextExtractionIncomplete) {
  usePolicy(cf::CONFIG_ACTION_BLOCK);
  PersistentScanCache* withoutEngine =
      new PersistentScanCache(root_.path("/private/etc/qvp"), qvp_test::noOcrFactory());
  PersistentScanCache::installInstanceForTesting(withoutEngine);
  ASSERT_TRUE(withoutEngine->start());
  ASSERT_TRUE(qvp_test::waitUntil([&] { return withoutEngine->isOcrUnavailable(); }));
  const std::string image = png("/Users/ann/Pictures/a.png", CARD_TEXT);
  std::unique_ptr<cf::ScanContext> scan = context(image);
  EXPECT_EQ(cf::handleOCR(*scan, config_), 0);
  EXPECT_EQ(clock_.sleepCount(), 0);
  // No allow is kept for an image nobody could read.
  EXPECT_TRUE(scan->incomplete);
  EXPECT_EQ(scan->incompleteReason, "OCR cannot run: no language data");
}

// ---------------------------------------------------------------------------
// Report-only scans

TEST_F(OcrStep, ReportOnlyScanOfAnUncachedPngReportsItsCardLaterThroughItsCopiedContext) {
  struct Case {
    const char* name;
    std::function<void(PersistentScanCache&, const std::string&)> queuedFirst;
  };
  const Case cases[] = {
      {"nothing queued before", nullptr},
      {"queued first as a hash job",
       [](PersistentScanCache& cache, const std::string& path) { ASSERT_TRUE(cache.priorityHashJob(path)); }},
      {"queued first by a waiting scan",
       [](PersistentScanCache& cache, const std::string& path) {
         ASSERT_TRUE(cache.priorityOcrScan(path, 4294967295u, nullptr));
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    usePolicy(cf::CONFIG_ACTION_REPORT);
    reports_.texts.clear();
    const std::string tag = std::to_string(n++);
    qvp_test::makeDirectories(root_.path("/Users/ann/Scans" + tag));
    const std::string image = png("/Users/ann/Scans" + tag + "/receipt.png", CARD_TEXT);
    holdTheService();
    if (c.queuedFirst) c.queuedFirst(*cache_, image);

    // Through the whole pipeline: the scan ends at once, without a block.
    std::unique_ptr<cf::ScanContext> scan = context(image);
    scan->mimeType.clear();
    EXPECT_EQ(cf::scanFileByPath(*scan, config_), 0);
    EXPECT_EQ(scan->mimeType, "image/png");
    EXPECT_TRUE(reports_.all().empty());
    EXPECT_EQ(clock_.sleepCount(), 0);
    scan.reset();

    ocr_->openGate();
    EXPECT_TRUE(qvp_test::waitUntil([&] { return !reports_.all().empty(); }));
    EXPECT_EQ(reports_.all(), std::vector<std::string>{VISA});
    ASSERT_TRUE(served_.waitFor(Served::PRIORITY_JOB, image));
  }
}

TEST_F(OcrStep, ReportOnlyScanMetByAStoppedServiceReadsTheContentItself) {
  usePolicy(cf::CONFIG_ACTION_REPORT);
  const std::string image = png("/Users/ann/Pictures/a.png", CARD_TEXT);
  cache_->stop();
  EXPECT_EQ(handle(image), 0);
  usePolicy(cf::CONFIG_ACTION_BLOCK);
  EXPECT_EQ(handle(image), 3);
  EXPECT_EQ(clock_.sleepCount(), 0);
}

// ---------------------------------------------------------------------------
// Waiting scans

TEST_F(OcrStep, BlockingScanWaitsForTheTextAndIsDecidedByIt) {
  struct Case {
    const char* name;
    std::string text;
    int result;
  };
  const Case cases[] = {{"card", CARD_TEXT, 1}, {"no card", "Quarterly invoice", 2}, {"no text", "", 2}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    usePolicy(cf::CONFIG_ACTION_BLOCK);
    const std::string image = png("/Users/ann/Pictures/wait" + std::to_string(n++) + ".png", c.text);
    sleepsWaitForTheRecordOf(image);
    EXPECT_EQ(handle(image), c.result);
  }
}

TEST_F(OcrStep, BlockingScanWhoseTextDoesNotComeInFiveSecondsIsBlockedAndNotifiedOnce) {
  qvp_test::RecordedNotices notices;
  usePolicy(cf::CONFIG_ACTION_BLOCK);
  const std::string image = png("/Users/ann/Pictures/slow.png", CARD_TEXT);
  ocr_->closeGate();

  EXPECT_EQ(handle(image), 3);
  // Polls at 0, 1, 2, 3, 4 and 5 s; the notice at the first poll past 2.5 s.
  EXPECT_EQ(clock_.sleepCount(), 6);
  EXPECT_EQ(notices.all(), std::vector<std::string>{"OCR_in_progress\t" + image});
  EXPECT_EQ(cache_->noticesOutstanding(), 1);

  // The text comes later: the notifier hears that it is in.
  ocr_->openGate();
  EXPECT_TRUE(qvp_test::waitUntil([&] { return notices.all().size() == 2; }));
  EXPECT_EQ(notices.all().back(), "OCR_done\t" + image);
}

TEST_F(OcrStep, DataAtRestScanWaitsUpTo500SecondsAndNeverNotifies) {
  qvp_test::RecordedNotices notices;
  usePolicy(cf::CONFIG_ACTION_REPORT);
  const std::string image = png("/Users/ann/Pictures/slow.png", CARD_TEXT);
  ocr_->closeGate();

  EXPECT_EQ(handle(image, cf::FILE_OPERATION_DISCOVERY_SCAN), 3);
  EXPECT_EQ(clock_.sleepCount(), 501);
  EXPECT_TRUE(notices.all().empty());
}

// Sets a new modification time on `path` (which gives it a new change time).
void touch(const std::string& path, time_t seconds) {
  const utimbuf times{seconds, seconds};
  ASSERT_EQ(utime(path.c_str(), &times), 0);
}

TEST_F(OcrStep, WaitingScanNeverEndsWithoutABlockBeforeItsLimitAndReadsAChangedImageAgain) {
  struct Case {
    const char* name;
    cf::ConfigActionType action;
    cf::FileOperation operation;
    // How many times the image changes after the service read it; -1: it never
    // stops changing (a touch loop, a file still being written); 0 and a closed
    // gate: the service never gets to it.
    int changes;
    int result;
    int reads;
    int sleeps;
    const char* incompleteReason;
  };
  const Case cases[] = {
      {"changed once after it was read", cf::CONFIG_ACTION_BLOCK, cf::FILE_OPERATION_TRANSFER, 1, 1, 2, 2, ""},
      {"changing after every read", cf::CONFIG_ACTION_BLOCK, cf::FILE_OPERATION_TRANSFER, -1, 3, 6, 6,
       "the image kept changing while OCR read it"},
      // Its polls 100 s apart in test time, which the limit counts.
      {"data at rest, changing after every read", cf::CONFIG_ACTION_REPORT, cf::FILE_OPERATION_DISCOVERY_SCAN, -1, 3,
       6, 6, "the image kept changing while OCR read it"},
      {"never read in time", cf::CONFIG_ACTION_BLOCK, cf::FILE_OPERATION_TRANSFER, 0, 3, 0, 6,
       "OCR text did not come in time"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    usePolicy(c.action);
    reports_.texts.clear();
    const int before = clock_.sleepCount();
    const std::string image = png("/Users/ann/Pictures/touched" + std::to_string(n++) + ".png", CARD_TEXT);
    std::atomic<int> reads{0};
    time_t nextTime = 1551967509;
    ocr_->afterRead = [&](const std::string& path) {
      if (path != image) return;
      const int read = ++reads;
      if (c.changes >= 0 && read > c.changes) return;
      touch(image, nextTime++);
      // The walk of the image's folder, which comes next, reads it only once
      // the scan has polled again: the scan itself must see the change.
      if (c.changes > 0) ocr_->closeGate();
    };
    if (c.changes == 0) {
      holdTheService();
    } else {
      const std::chrono::seconds extra(c.operation == cf::FILE_OPERATION_DISCOVERY_SCAN ? 99 : 0);
      clock_.onSleep = [this, image, extra] {
        ocr_->openGate();
        qvp_test::waitUntil([&] { return !cache_->isPending(image); });
        clock_.advance(extra);
      };
    }

    // The service reads the image only once the scan has looked and waits:
    // read before the first look, the one change would be over unseen.
    if (c.changes > 0) ocr_->closeGate();
    std::unique_ptr<cf::ScanContext> scan = context(image, c.operation);
    EXPECT_EQ(cf::handleOCR(*scan, config_), c.result);
    // The walk of the image's folder may read it once more each time.
    EXPECT_GE(reads, c.reads);
    EXPECT_EQ(clock_.sleepCount() - before, c.sleeps);
    EXPECT_EQ(scan->incomplete, *c.incompleteReason != '\0');
    EXPECT_EQ(scan->incompleteReason, c.incompleteReason);
    if (c.result == 1) {
      EXPECT_EQ(reports_.all(), std::vector<std::string>{VISA});
    }
    clock_.onSleep = nullptr;
    ocr_->openGate();
    // The service is done with this image before the next row.
    ASSERT_TRUE(qvp_test::waitUntil([&] { return !cache_->isPending(image); }));
    ocr_->afterRead = nullptr;
  }
}

TEST_F(OcrStep, DataAtRestWaitEndsAtTheStop) {
  usePolicy(cf::CONFIG_ACTION_REPORT);
  const std::string image = png("/Users/ann/Pictures/slow.png", CARD_TEXT);
  ocr_->closeGate();
  std::promise<void> firstSleep;
  std::promise<void> stopped;
  std::shared_future<void> stoppedFuture = stopped.get_future().share();
  bool slept = false;
  clock_.onSleep = [&firstSleep, &slept, stoppedFuture] {
    if (!slept) firstSleep.set_value();
    slept = true;
    stoppedFuture.wait();
  };

  std::future<int> result = std::async(std::launch::async, [&] { return handle(image, cf::FILE_OPERATION_DISCOVERY_SCAN); });
  firstSleep.get_future().wait();
  cache_->stop();
  stopped.set_value();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(result.get(), 3);
  EXPECT_EQ(clock_.sleepCount(), 1);
}

TEST_F(OcrStep, DataAtRestWaitEndsWhenItsJobIsToldToStop) {
  qvp_test::RecordedNotices notices;
  usePolicy(cf::CONFIG_ACTION_REPORT);
  const std::string image = png("/Users/ann/Pictures/slow.png", CARD_TEXT);
  ocr_->closeGate();
  std::atomic<bool> stopOrder{false};
  // The job is told to stop during the third poll's wait; the service keeps running.
  clock_.onSleep = [this, &stopOrder] {
    if (clock_.sleepCount() == 3) stopOrder = true;
  };
  std::unique_ptr<cf::ScanContext> scan = context(image, cf::FILE_OPERATION_DISCOVERY_SCAN);
  scan->stopOrder = &stopOrder;

  EXPECT_EQ(cf::handleOCR(*scan, config_), 3);
  EXPECT_EQ(clock_.sleepCount(), 3);
  EXPECT_TRUE(cache_->isStarted());
  EXPECT_TRUE(reports_.all().empty());
  EXPECT_TRUE(notices.all().empty());
}

TEST_F(OcrStep, EachNoticeDoublesTheWaitBeforeTheNextUpToTwentyDoublings) {
  qvp_test::RecordedNotices notices;
  usePolicy(cf::CONFIG_ACTION_BLOCK);
  const std::string image = png("/Users/ann/Pictures/slow.png", CARD_TEXT);
  ocr_->closeGate();
  // A scan polls at 0, 1, ..., 5 s of test time and may notify from its 3 s
  // poll on: the first scan notifies there.
  Clock::time_point lastNotice = clock_.read() + std::chrono::milliseconds(3000);
  ASSERT_EQ(handle(image), 3);
  ASSERT_EQ(notices.all().size(), 1u);
  for (int sent = 1; sent <= 22; ++sent) {
    SCOPED_TRACE(sent);
    const int64_t expectedMs = std::min<int64_t>(2500LL << std::min(sent, 20), 2500LL << 20);
    // Polls at exactly the expected wait after the last notice, and before: none.
    clock_.advance(std::chrono::milliseconds(expectedMs - 5000) -
                   std::chrono::duration_cast<std::chrono::milliseconds>(clock_.read() - lastNotice));
    EXPECT_EQ(handle(image), 3);
    EXPECT_EQ(notices.all().size(), static_cast<size_t>(sent));
    // The next scan's 3 s poll, 4 s past it: notified there.
    lastNotice = clock_.read() + std::chrono::milliseconds(3000);
    EXPECT_EQ(handle(image), 3);
    EXPECT_EQ(notices.all().size(), static_cast<size_t>(sent + 1));
  }
}

TEST_F(OcrStep, TwentyFiveWaitingScansInARowEachNotifyOnTheCappedBackOff) {
  qvp_test::RecordedNotices notices;
  usePolicy(cf::CONFIG_ACTION_BLOCK);
  const std::string image = png("/Users/ann/Pictures/slow.png", CARD_TEXT);
  ocr_->closeGate();

  for (int sent = 0; sent < 25; ++sent) {
    SCOPED_TRACE(sent);
    // A scan right after a notice waits its 5 s without one, once the back-off
    // is longer than the 6 s from one scan's notice to the next one's.
    if (sent >= 2) {
      EXPECT_EQ(handle(image), 3);
      EXPECT_EQ(notices.all().size(), static_cast<size_t>(sent));
    }
    // The next may notify once the back-off since the last notice has passed.
    clock_.advance(std::chrono::milliseconds(cf::ocrNoticeBackOffMs(sent)));
    EXPECT_EQ(handle(image), 3);
    EXPECT_EQ(notices.all().size(), static_cast<size_t>(sent + 1));
  }
}

TEST_F(OcrStep, UnusualOperationFifteenNotifiesWhateverTheBackOff) {
  qvp_test::RecordedNotices notices;
  usePolicy(cf::CONFIG_ACTION_BLOCK);
  const std::string image = png("/Users/ann/Pictures/slow.png", CARD_TEXT);
  ocr_->closeGate();
  EXPECT_EQ(handle(image), 3);
  ASSERT_EQ(notices.all().size(), 1u);
  EXPECT_EQ(handle(image, static_cast<cf::FileOperation>(15)), 3);
  EXPECT_EQ(notices.all().size(), 2u);
  EXPECT_EQ(handle(image), 3);
  EXPECT_EQ(notices.all().size(), 2u);
}

TEST_F(OcrStep, BlockingScanBehindAnUnjudgedImageGetsItsTextWhileItHoldsItsVerdictEntry) {
  qvp::ScanCache verdicts;
  verdicts.getStatus("/Users/ann/other.txt", qvp::FileIdentity{1}, "Finder").setStatusAndUnlock(qvp::ScanCache::STATUS_ALLOWED);
  cache_->setScanCache(&verdicts);
  usePolicy(cf::CONFIG_ACTION_BLOCK);
  const std::string unjudged = png("/Users/ann/Pictures/unjudged.png", "nothing here");
  const std::string image = png("/Users/ann/Pictures/card.png", CARD_TEXT);
  holdTheService();
  ASSERT_TRUE(cache_->priorityOcrScan(unjudged, 1, nullptr));

  // As a content scanner does: the file's verdict entry is held across its scan.
  qvp::ScanCache::ItemProxy entry = verdicts.getStatus(image, qvp::FileIdentity{1}, "Finder");
  clock_.onSleep = [this, image] {
    ocr_->openGate();
    qvp_test::waitUntil([&] { return cache_->getInfo(image) != nullptr; });
  };
  EXPECT_EQ(handle(image), 1);
  entry.setStatusAndUnlock(qvp::ScanCache::STATUS_BLOCKED);
  EXPECT_EQ(verdicts.getStatus("/Users/ann/other.txt", qvp::FileIdentity{1}, "Finder").getStatus(), qvp::ScanCache::STATUS_ALLOWED);
  // The service is done with the verdict cache before it goes.
  cache_->stopAndWait();
}

}  // namespace
