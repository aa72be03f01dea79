#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "db/DbTestSupport.h"
#include "src/dlp/cap/discovery/PersistentScanCache.h"
#include "src/dlp/cap/ScanCache.h"
#include "src/util/DateTime.h"
#include "support/LongPathTree.h"
#include "support/Md5Sum.h"
#include "support/TempRoot.h"
#include "support/WaitUntil.h"
#include "tests/dlp/cap/DiscoveryServiceSupport.h"
#include "tests/dlp/cap/OcrTestImages.h"
#include "tests/dlp/cap/ocr/OcrDrawnImages.h"

namespace {

using scan_persist::FileInfo;
using scan_persist::PersistentScanCache;
using Served = PersistentScanCache::Served;

// A running service over its own database below a private root, reading images
// through the test's reader.
class DiscoveryService : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.enableLog();
    qvp_test::makeDirectories(root_.path("/private/etc/qvp"));
    qvp_test::makeDirectories(root_.path("/Users/ann/Pictures"));
    qvp_test::makeDirectories(root_.path("/Users/ann/Documents"));
    cache_.reset(new PersistentScanCache(root_.path("/private/etc/qvp"), qvp_test::fakeOcrFactory(ocr_)));
    cache_->setServedObserver(served_.observer());
  }
  void TearDown() override {
    ocr_->openGate();
    cache_.reset();
  }

  // Writes `content` at the agent's `absolutePath`; its path under the root.
  std::string file(const std::string& absolutePath, const std::string& content) {
    root_.writeFile(absolutePath, content);
    return root_.path(absolutePath);
  }
  std::string png(const std::string& absolutePath, const std::string& text = "") {
    const std::string path = file(absolutePath, qvp_test::pngBytes(absolutePath));
    if (!text.empty()) ocr_->setText(path, text);
    return path;
  }
  std::unique_ptr<FileInfo> record(const std::string& path) {
    std::unique_ptr<scan_persist::IFileInfo> info = cache_->getInfo(path);
    return std::unique_ptr<FileInfo>(dynamic_cast<FileInfo*>(info.release()));
  }
  // A hash job for a name with no folder: served after everything queued before
  // it, and walking nothing.
  void barrier(const std::string& name = "barrier") {
    ASSERT_TRUE(cache_->priorityHashJob(name));
    ASSERT_TRUE(served_.waitFor(Served::PRIORITY_JOB, name));
  }
  std::string log() const { return root_.logText(); }
  size_t logCount(const std::string& text) const {
    const std::string all = log();
    size_t count = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++count;
    return count;
  }

  qvp_test::TempRoot root_;
  std::shared_ptr<qvp_test::FakeOcr> ocr_ = std::make_shared<qvp_test::FakeOcr>();
  qvp_test::ServedLog served_;
  std::unique_ptr<PersistentScanCache> cache_;
};

// ---------------------------------------------------------------------------
// Lifecycle

TEST_F(DiscoveryService, NothingIsQueuedBeforeStartOrAfterStop) {
  const std::string image = png("/Users/ann/Pictures/a.png", "text");
  EXPECT_FALSE(cache_->isStarted());
  EXPECT_FALSE(cache_->priorityOcrScan(image, 1, nullptr));
  EXPECT_FALSE(cache_->priorityHashJob(image));

  ASSERT_TRUE(cache_->start());
  EXPECT_TRUE(cache_->isStarted());
  EXPECT_FALSE(cache_->start());
  EXPECT_NE(log().find("Service thread was already started!"), std::string::npos);

  cache_->stop();
  EXPECT_FALSE(cache_->priorityOcrScan(image, 1, nullptr));
  EXPECT_FALSE(cache_->priorityHashJob(image));
  cache_->stopAndWait();
  EXPECT_FALSE(cache_->isStarted());
  EXPECT_FALSE(record(image));
  EXPECT_TRUE(ocr_->readPaths().empty());
  EXPECT_EQ(logCount("Requesting stop of the PersistentScanCache service"), 1u);
}

TEST_F(DiscoveryService, StopEndsTheServiceAfterItsCurrentItemAndQueuedJobsWait) {
  const std::string first = png("/Users/ann/Pictures/first.png", "first");
  const std::string second = png("/Users/ann/Pictures/second.png", "second");
  ASSERT_TRUE(cache_->start());
  ocr_->closeGate();
  ASSERT_TRUE(cache_->priorityOcrScan(first, 1, nullptr));
  ASSERT_TRUE(ocr_->waitHeld(first));
  ASSERT_TRUE(cache_->priorityOcrScan(second, 1, nullptr));

  cache_->stop();
  std::future<void> stopped = std::async(std::launch::async, [this] { cache_->stopAndWait(); });
  EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout) << "did not wait";
  ocr_->openGate();
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);

  ASSERT_TRUE(record(first));
  EXPECT_EQ(record(first)->ocrText(), "first");
  EXPECT_FALSE(record(second));
  EXPECT_EQ(ocr_->readPaths(), std::vector<std::string>{first});
}

// ---------------------------------------------------------------------------
// What the service learns of a file

TEST_F(DiscoveryService, PriorityJobStoresHashTypeTextAndDate) {
  struct Case {
    const char* name;
    bool image;
    std::string text;      // what OCR reads
    std::string expected;  // the stored OCR text
  };
  const Case cases[] = {
      {"image with text", true, "Invoice 48213", "Invoice 48213"},
      {"image without text", true, "", "---"},
      {"plain text", false, "", ""},
  };
  ASSERT_TRUE(cache_->start());
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/Users/ann/Documents/file" + std::to_string(n++);
    const std::string placed = c.image ? png(path, c.text) : file(path, "plain words of a letter\n");
    ASSERT_TRUE(cache_->priorityOcrScan(placed, 7, nullptr));
    ASSERT_TRUE(served_.waitFor(Served::PRIORITY_JOB, placed));
    std::unique_ptr<FileInfo> stored = record(placed);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->contentHash(), qvp_test::md5sumOf(placed));
    EXPECT_EQ(stored->mimeType(), c.image ? "image/png" : "text/plain");
    EXPECT_EQ(stored->ocrText(), c.expected);
    EXPECT_EQ(stored->scanCount(), 1);
    FileInfo current;
    current.updateFromPath(placed);
    EXPECT_TRUE(*stored == current);
  }
}

TEST_F(DiscoveryService, ChangedCachedFileIsTypedAndReadAgain) {
  struct Case {
    const char* name;
    std::string cachedType;
    bool nowImage;
    std::string expectedType;
    std::string expectedText;
  };
  const Case cases[] = {
      {"screenshot first seen empty", "application/x-empty", true, "image/png", "new text"},
      {"image of another format", "image/jpeg", true, "image/png", "new text"},
      {"image replaced by a letter", "image/png", false, "text/plain", ""},
  };
  ASSERT_TRUE(cache_->start());
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string absolute = "/Users/ann/Pictures/changed" + std::to_string(n++) + ".png";
    const std::string path = c.nowImage ? png(absolute, "new text") : file(absolute, "Dear Ann, the plan.\n");
    FileInfo old;
    old.updateWithData(path.c_str(), -1);
    old.setLastWriteTime("2019-03-07 14:05:09");
    old.setFileSize(0);
    old.setMimeType(c.cachedType);
    old.setContentHash("d41d8cd98f00b204e9800998ecf8427e");
    old.setOcrText(c.cachedType == "image/png" ? "old text" : "");
    old.setOcrIncomplete(true);
    cache_->setInfo(old);

    ASSERT_TRUE(cache_->priorityHashJob(path));
    ASSERT_TRUE(served_.waitFor(Served::PRIORITY_JOB, path));
    std::unique_ptr<FileInfo> stored = record(path);
    ASSERT_TRUE(stored);
    FileInfo current;
    current.updateFromPath(path);
    EXPECT_EQ(stored->lastWriteTime(), current.lastWriteTime());
    EXPECT_EQ(stored->fileSize(), current.fileSize());
    EXPECT_EQ(stored->mimeType(), c.expectedType);
    EXPECT_EQ(stored->contentHash(), qvp_test::md5sumOf(path));
    EXPECT_EQ(stored->ocrText(), c.expectedText);
    EXPECT_FALSE(stored->ocrIncomplete());
  }
}

TEST_F(DiscoveryService, ImageWhoseOcrNeverRanIsReadOnceAnEngineReadsItAndOneOcrCannotReadIsNotReadAgain) {
  const std::string unread = png("/Users/ann/Pictures/unread.png", "Invoice 48213");
  const std::string failing = png("/Users/ann/Pictures/failing.png", "");
  ocr_->setFailing(failing);
  // First without an engine (no language data): typed and hashed, not read.
  cache_.reset(new PersistentScanCache(root_.path("/private/etc/qvp"), qvp_test::noOcrFactory()));
  cache_->setServedObserver(served_.observer());
  ASSERT_TRUE(cache_->start());
  ASSERT_TRUE(cache_->priorityOcrScan(unread, 1, nullptr));
  ASSERT_TRUE(served_.waitFor(Served::PRIORITY_JOB, unread));
  EXPECT_TRUE(cache_->isOcrUnavailable());
  ASSERT_TRUE(record(unread));
  EXPECT_EQ(record(unread)->mimeType(), "image/png");
  EXPECT_EQ(record(unread)->ocrText(), "");
  // Served again without an engine, it stays unread.
  ASSERT_TRUE(cache_->priorityOcrScan(unread, 1, nullptr));
  ASSERT_TRUE(served_.waitFor(Served::PRIORITY_JOB, unread, 2));
  EXPECT_EQ(record(unread)->ocrText(), "");

  // The next start has an engine: the unchanged image is read now; an image
  // whose read fails keeps no text, and is marked so that neither a job nor the
  // walk decodes it again while it stays as it is.
  cache_.reset(new PersistentScanCache(root_.path("/private/etc/qvp"), qvp_test::fakeOcrFactory(ocr_)));
  cache_->setServedObserver(served_.observer());
  ASSERT_TRUE(cache_->start());
  EXPECT_FALSE(cache_->isOcrUnavailable());
  for (int round = 1; round <= 2; ++round) {
    for (const std::string& path : {unread, failing}) {
      ASSERT_TRUE(cache_->priorityOcrScan(path, 1, nullptr));
      ASSERT_TRUE(served_.waitFor(Served::PRIORITY_JOB, path, round + (path == unread ? 2 : 0)));
    }
  }
  ASSERT_TRUE(qvp_test::waitUntil([&] { return served_.count(Served::BACKGROUND_PASS) > 0; }));
  EXPECT_EQ(record(unread)->ocrText(), "Invoice 48213");
  EXPECT_FALSE(record(unread)->ocrUnreadable());
  EXPECT_EQ(record(failing)->ocrText(), "");
  EXPECT_TRUE(record(failing)->ocrUnreadable());
  const std::vector<std::string> reads = ocr_->readPaths();
  EXPECT_EQ(std::count(reads.begin(), reads.end(), unread), 1) << "read once, then decided";
  EXPECT_EQ(std::count(reads.begin(), reads.end(), failing), 1) << "read once, then known unreadable";

  // Changed, it is new content: read again.
  root_.writeFile("/Users/ann/Pictures/failing.png", qvp_test::pngBytes("changed"));
  ASSERT_TRUE(cache_->priorityOcrScan(failing, 1, nullptr));
  ASSERT_TRUE(served_.waitFor(Served::PRIORITY_JOB, failing, 3));
  const std::vector<std::string> after = ocr_->readPaths();
  EXPECT_EQ(std::count(after.begin(), after.end(), failing), 2);
}

TEST_F(DiscoveryService, APathIsPendingFromItsQueueingUntilItsRecordIsStored) {
  const std::string gate = png("/Users/ann/Pictures/gate.png", "gate");
  const std::string image = png("/Users/ann/Pictures/a.png", "text");
  ASSERT_TRUE(cache_->start());
  EXPECT_FALSE(cache_->isPending(image));
  ocr_->closeGate();
  ASSERT_TRUE(cache_->priorityOcrScan(gate, 1, nullptr));
  ASSERT_TRUE(ocr_->waitHeld(gate));
  EXPECT_TRUE(cache_->isPending(gate)) << "being served";
  ASSERT_TRUE(cache_->priorityHashJob(image));
  EXPECT_TRUE(cache_->isPending(image)) << "queued";
  ocr_->openGate();
  ASSERT_TRUE(served_.waitFor(Served::PRIORITY_JOB, image));
  EXPECT_TRUE(qvp_test::waitUntil([&] { return !cache_->isPending(image) && !cache_->isPending(gate); }));
  EXPECT_TRUE(record(image));
}

TEST_F(DiscoveryService, UnreadableFilesAreStoredWithoutHashAndHoldNobody) {
  const std::string fifo = root_.path("/Users/ann/Documents/pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string target = file("/Users/ann/Documents/target.txt", "the target\n");
  const std::string link = root_.path("/Users/ann/Documents/link.txt");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  // Read as served: the walk that follows neither refreshes such files nor keeps
  // their rows.
  struct Hashes {
    std::mutex lock;
    std::map<std::string, std::string> byPath;
  };
  auto hashes = std::make_shared<Hashes>();
  cache_->setServedObserver([this, hashes](Served what, const std::string& path) {
    std::unique_ptr<FileInfo> stored = what == Served::PRIORITY_JOB ? record(path) : nullptr;
    {
      std::lock_guard<std::mutex> guard(hashes->lock);
      if (stored) hashes->byPath[path] = stored->contentHash();
    }
    served_.observer()(what, path);
  });
  ASSERT_TRUE(cache_->start());

  for (const std::string& path : {fifo, link}) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(cache_->priorityHashJob(path));
    ASSERT_TRUE(served_.waitFor(Served::PRIORITY_JOB, path));
    std::lock_guard<std::mutex> guard(hashes->lock);
    ASSERT_EQ(hashes->byPath.count(path), 1u);
    EXPECT_EQ(hashes->byPath[path], "");
  }
  EXPECT_NE(log().find("FIFO"), std::string::npos) << log();
  EXPECT_NE(log().find("link"), std::string::npos);
}

TEST_F(DiscoveryService, UnchangedCachedFileIsOnlyRedated) {
  qvp_test::RecordedNotices notices;
  const std::string image = png("/Users/ann/Pictures/a.png", "read again");
  FileInfo known;
  known.updateFromPath(image);
  known.setMimeType("image/png");
  known.setOcrText("kept text");
  known.setContentHash(qvp_test::md5sumOf(image));
  known.setScanCount(4);
  cache_->setInfo(known);
  ASSERT_TRUE(cache_->start());
  cache_->notifyScanInProgress(image, 1);

  ASSERT_TRUE(cache_->priorityOcrScan(image, 1, nullptr));
  barrier();

  std::unique_ptr<FileInfo> stored = record(image);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->ocrText(), "kept text");
  EXPECT_EQ(stored->scanCount(), 1);
  EXPECT_TRUE(ocr_->readPaths().empty());
  EXPECT_EQ(notices.all(), std::vector<std::string>{"OCR_in_progress\t" + image});
  EXPECT_EQ(cache_->noticesOutstanding(), 1);
  EXPECT_EQ(log().find("background discovery thread"), std::string::npos);
}

TEST_F(DiscoveryService, RealOcrEngineIsMadeWhenTheServiceStartsAndReadsTheImages) {
  // A blank page: read by the engine as having no text, which only an engine
  // that was made gives (without one the text stays unread, empty).
  const std::string source = ocr_test::imagePath("blank.png");
  ASSERT_FALSE(source.empty());
  const std::string image = root_.path("/Users/ann/Pictures/blank.png");
  ASSERT_EQ(qvp_test::runToEnd("/bin/cp", {source, image}).exitCode, 0);
  cache_.reset(new PersistentScanCache(root_.path("/private/etc/qvp")));
  cache_->setServedObserver(served_.observer());
  ASSERT_TRUE(cache_->start());

  ASSERT_TRUE(cache_->priorityOcrScan(image, 1, nullptr));
  ASSERT_TRUE(qvp_test::waitUntil([&] { return served_.count(Served::PRIORITY_JOB, image) > 0; }, 120000));
  std::unique_ptr<FileInfo> stored = record(image);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->ocrText(), "---");
}

// The engine's reader, counting how often a read asks whether to stop, and
// how often it had asked when the engine began to recognise.
class StopCountingReader : public scan_persist::ImageTextReader {
 public:
  StopCountingReader(std::shared_ptr<std::atomic<int>> asked, std::shared_ptr<std::atomic<int>> askedBeforeRecognition)
      : engine_(ocr_core::makeOcrEngine()), asked_(std::move(asked)) {
    limits_.beforeRecognition = [this, askedBeforeRecognition](int) { *askedBeforeRecognition = asked_->load(); };
  }
  ~StopCountingReader() override { ocr_core::detroyOcrEngine(&engine_); }
  ocr_core::ImageText readImage(const std::string& path, std::string content,
                                const ocr_core::StopCheck& stopRequested) override {
    std::shared_ptr<std::atomic<int>> asked = asked_;
    return ocr_core::detail::readImageContent(engine_, std::move(content), path.c_str(), limits_,
                                              [asked, &stopRequested] {
                                                ++*asked;
                                                return stopRequested();
                                              });
  }

 private:
  tesseract::TessBaseAPI* engine_;
  std::shared_ptr<std::atomic<int>> asked_;
  ocr_core::detail::ImageLimits limits_;
};

TEST_F(DiscoveryService, StopDuringARecognitionEndsItWithinASecondWithoutAnAnswer) {
  const std::string letter = root_.path("/Users/ann/Pictures/letter.jpg");
  ASSERT_TRUE(ocr_test::writePage(letter, ocr_test::denseLetter(), IFF_JFIF_JPEG));
  auto asked = std::make_shared<std::atomic<int>>(0);
  auto askedBeforeRecognition = std::make_shared<std::atomic<int>>(-1);
  cache_.reset(new PersistentScanCache(root_.path("/private/etc/qvp"), [asked, askedBeforeRecognition] {
    return std::unique_ptr<scan_persist::ImageTextReader>(new StopCountingReader(asked, askedBeforeRecognition));
  }));
  ASSERT_TRUE(cache_->start());
  ASSERT_TRUE(cache_->priorityOcrScan(letter, 1, nullptr));
  // Asked by the engine's monitor once it recognises.
  ASSERT_TRUE(qvp_test::waitUntil(
      [&] { return *askedBeforeRecognition >= 0 && *asked > *askedBeforeRecognition + 3; }, 180000));

  std::future<void> stopped = std::async(std::launch::async, [this] { cache_->stopAndWait(); });
  EXPECT_EQ(stopped.wait_for(std::chrono::seconds(1)), std::future_status::ready);
  stopped.wait();
  std::unique_ptr<FileInfo> stored = record(letter);
  EXPECT_TRUE(!stored || !stored->hasOcrDecision()) << stored->ocrText();
}

// ---------------------------------------------------------------------------
// Queueing

TEST_F(DiscoveryService, JobsOfOnePathAreMergedWhateverTheirKind) {
  struct Case {
    const char* name;
    bool firstIsHash;
    bool secondIsHash;
  };
  const Case cases[] = {
      {"two OCR requests", false, false},
      {"hash request for a queued OCR job", false, true},
      {"OCR request for a queued hash job", true, false},
      {"two hash requests", true, true},
  };
  ASSERT_TRUE(cache_->start());
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = std::to_string(n++);
    // A gate of its own each time, in a folder no walk has seen, so that it is read.
    qvp_test::makeDirectories(root_.path("/Users/ann/Gate" + tag));
    const std::string gate = png("/Users/ann/Gate" + tag + "/gate.png", "gate");
    const std::string path = png("/Users/ann/Pictures/merged" + tag + ".png", "text");
    ocr_->closeGate();
    ASSERT_TRUE(cache_->priorityOcrScan(gate, 1, nullptr));
    ASSERT_TRUE(ocr_->waitHeld(gate));
    for (bool hash : {c.firstIsHash, c.secondIsHash}) {
      ASSERT_TRUE(hash ? cache_->priorityHashJob(path) : cache_->priorityOcrScan(path, 2, nullptr));
    }
    ocr_->openGate();
    barrier("barrier" + tag);
    EXPECT_EQ(served_.count(Served::PRIORITY_JOB, path), 1u);
  }
}

TEST_F(DiscoveryService, PriorityJobsOvertakeBackgroundFiles) {
  std::vector<std::string> walked;
  for (int i = 0; i < 5; ++i) walked.push_back(file("/Users/ann/Documents/w" + std::to_string(i) + ".txt", "w"));
  const std::string gate = png("/Users/ann/Pictures/gate.png", "gate");
  const std::string urgent = file("/Users/ann/urgent.txt", "urgent");
  ASSERT_TRUE(cache_->start());
  ocr_->closeGate();
  ASSERT_TRUE(cache_->priorityOcrScan(gate, 1, nullptr));
  ASSERT_TRUE(ocr_->waitHeld(gate));
  // Nothing waits in the priority queue: the walk starts and fills the slot.
  cache_->pushBackgroundScanLocationJob(root_.path("/Users/ann/Documents"));
  ASSERT_TRUE(qvp_test::waitUntil([&] { return log().find("scanning location") != std::string::npos; }));
  ASSERT_TRUE(cache_->priorityHashJob(urgent));
  ocr_->openGate();

  ASSERT_TRUE(served_.waitFor(Served::BACKGROUND_PASS, ""));
  const auto all = served_.all();
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(all[0], std::make_pair(Served::PRIORITY_JOB, gate));
  EXPECT_EQ(all[1], std::make_pair(Served::PRIORITY_JOB, urgent));
  for (const std::string& path : walked) {
    EXPECT_EQ(served_.count(Served::BACKGROUND_FILE, path), 1u) << path;
    ASSERT_TRUE(record(path)) << path;
  }
}

TEST_F(DiscoveryService, FolderPushedWhileAJobWaitsIsWalkedOnceByThePushAfterIt) {
  std::vector<std::string> walked;
  for (int i = 0; i < 3; ++i) walked.push_back(file("/Users/ann/Documents/w" + std::to_string(i) + ".txt", "w"));
  const std::string gate = png("/Users/ann/Pictures/gate.png", "gate");
  const std::string waiting = file("/Users/ann/waiting.txt", "waiting");
  ASSERT_TRUE(cache_->start());
  ocr_->closeGate();
  ASSERT_TRUE(cache_->priorityOcrScan(gate, 1, nullptr));
  ASSERT_TRUE(ocr_->waitHeld(gate));
  ASSERT_TRUE(cache_->priorityHashJob(waiting));
  cache_->pushBackgroundScanLocationJob(root_.path("/Users/ann/Documents"));
  cache_->pushBackgroundScanLocationJob(root_.path("/Users/ann/Documents"));
  EXPECT_EQ(log().find("background discovery thread"), std::string::npos);

  ocr_->openGate();
  ASSERT_TRUE(served_.waitFor(Served::BACKGROUND_PASS, ""));
  for (const std::string& path : walked) EXPECT_EQ(served_.count(Served::BACKGROUND_FILE, path), 1u) << path;
  // The gate's own folder, the pushed one and the waiting job's folder, in one walk.
  EXPECT_EQ(logCount("Starting the background discovery thread!"), 1u);
  EXPECT_EQ(logCount("scanning location: '" + root_.path("/Users/ann/Documents") + "'"), 1u);
  EXPECT_EQ(logCount("scanning location: '" + root_.path("/Users/ann/Pictures") + "'"), 1u);
  EXPECT_EQ(logCount("scanning location: '" + root_.path("/Users/ann") + "'"), 1u);
}

TEST_F(DiscoveryService, FileWithoutAFolderQueuesNoWalk) {
  ASSERT_TRUE(cache_->start());
  for (const std::string& path : {std::string("bare-name"), "/qvp-test-no-such-file-" + std::to_string(getpid())}) {
    ASSERT_TRUE(cache_->priorityHashJob(path));
    ASSERT_TRUE(served_.waitFor(Served::PRIORITY_JOB, path));
  }
  barrier();
  EXPECT_EQ(log().find("background discovery thread"), std::string::npos);
}

TEST_F(DiscoveryService, FileBelowAPathLongerThanPathMaxIsHashedAndItsFolderWalked) {
  qvp_test::makeDirectories(root_.path("/long"));
  const qvp_test::LongPathTree tree(root_.path("/long"));
  ASSERT_GT(tree.filePath().size(), static_cast<size_t>(PATH_MAX));
  ASSERT_TRUE(cache_->start());
  ASSERT_TRUE(cache_->priorityHashJob(tree.filePath()));
  ASSERT_TRUE(served_.waitFor(Served::PRIORITY_JOB, tree.filePath()));
  std::unique_ptr<FileInfo> stored = record(tree.filePath());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->contentHash(), "9a0364b9e99bb480dd25e1f0284c8555");  // MD5 of "content"
  EXPECT_EQ(stored->lastWriteTime(), "2019-03-07 14:05:09");
  EXPECT_EQ(stored->fileSize(), 7);
  EXPECT_EQ(stored->mimeType(), "text/plain");
  ASSERT_TRUE(served_.waitFor(Served::BACKGROUND_PASS, ""));
  EXPECT_EQ(served_.count(Served::BACKGROUND_FILE, tree.filePath()), 1u);
  EXPECT_EQ(log().find("opendir failed"), std::string::npos) << log();
}

// ---------------------------------------------------------------------------
// Background walk

TEST_F(DiscoveryService, WalkStoresTheRegularFilesOfTheFolderAndDropsStaleRecords) {
  const std::string folder = root_.path("/Users/ann/Documents");
  const std::string letter = file("/Users/ann/Documents/letter.txt", "Dear Ann,\n");
  const std::string image = png("/Users/ann/Documents/photo.png", "photo text");
  const std::string fifo = folder + "/pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = folder + "/link.txt";
  ASSERT_EQ(symlink(letter.c_str(), link.c_str()), 0);
  qvp_test::makeDirectories(folder + "/inner");
  const std::string inner = file("/Users/ann/Documents/inner/deep.txt", "deep");
  FileInfo stale;
  stale.setFileName("/gone/old.txt");
  stale.setLastWriteTime("2019-03-07 14:05:09");
  stale.setMimeType("text/plain");
  stale.setScanDate("2019-03-08 10:00:00");
  stale.setOcrText("old");
  cache_->setInfo(stale);
  // Stored before any pass began: no scan date, kept only where a pass refreshes it.
  FileInfo neverScanned = stale;
  neverScanned.setFileName("/gone/unscanned.txt");
  neverScanned.setScanDate("");
  cache_->setInfo(neverScanned);
  FileInfo refreshed;
  refreshed.updateFromPath(letter);
  refreshed.setMimeType("text/plain");
  refreshed.setContentHash(qvp_test::md5sumOf(letter));
  cache_->setInfo(refreshed);
  ASSERT_TRUE(cache_->start());

  cache_->pushBackgroundScanLocationJob(folder);
  ASSERT_TRUE(served_.waitFor(Served::BACKGROUND_PASS, ""));

  for (const std::string& path : {letter, image}) {
    std::unique_ptr<FileInfo> stored = record(path);
    ASSERT_TRUE(stored) << path;
    EXPECT_EQ(stored->contentHash(), qvp_test::md5sumOf(path));
    EXPECT_FALSE(stored->scanDate().empty());
  }
  EXPECT_EQ(record(image)->ocrText(), "photo text");
  for (const std::string& path : {fifo, link, inner}) EXPECT_FALSE(record(path)) << path;
  EXPECT_FALSE(record("/gone/old.txt"));
  EXPECT_FALSE(record("/gone/unscanned.txt"));
  EXPECT_EQ(qvp_test::runSqliteTool(root_.path("/private/etc/qvp/discovery.db"),
                                    "SELECT count(*) FROM file_obj_value WHERE string_val='old';"),
            "0\n");
  EXPECT_NE(log().find("OCR background scan finishing"), std::string::npos);
}

TEST_F(DiscoveryService, WalkRunsOneFileAheadAndStopsAtTheStop) {
  const std::string folder = root_.path("/Users/ann/Pictures");
  for (int i = 0; i < 20; ++i) png("/Users/ann/Pictures/p" + std::to_string(i) + ".png", "p");
  ASSERT_TRUE(cache_->start());
  ocr_->closeGate();
  cache_->pushBackgroundScanLocationJob(folder);
  ASSERT_TRUE(qvp_test::waitUntil([&] { return !ocr_->readPaths().empty(); }));
  // One file is read, one waits in the slot, and the walk waits for it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  cache_->stop();
  ocr_->openGate();
  cache_->stopAndWait();
  EXPECT_EQ(ocr_->readPaths().size(), 1u);
  EXPECT_EQ(served_.count(Served::BACKGROUND_PASS), 0u);
  EXPECT_LE(served_.count(Served::BACKGROUND_FILE), 1u);
}

// ---------------------------------------------------------------------------
// Finishing an OCR job

TEST_F(DiscoveryService, AwaitedTextIsAnsweredWithADoneNoticeWhileNoticesAreOutstanding) {
  qvp_test::RecordedNotices notices;
  const std::string first = png("/Users/ann/Pictures/first.png", "first");
  const std::string second = png("/Users/ann/Pictures/second.png", "second");
  ASSERT_TRUE(cache_->start());
  cache_->notifyScanInProgress(first, 1);
  EXPECT_EQ(cache_->noticesOutstanding(), 1);

  ASSERT_TRUE(cache_->priorityOcrScan(first, 1, nullptr));
  ASSERT_TRUE(served_.waitFor(Served::PRIORITY_JOB, first));
  ASSERT_TRUE(cache_->priorityOcrScan(second, 1, nullptr));
  ASSERT_TRUE(served_.waitFor(Served::PRIORITY_JOB, second));

  EXPECT_EQ(notices.all(), (std::vector<std::string>{"OCR_in_progress\t" + first, "OCR_done\t" + first}));
  EXPECT_EQ(cache_->noticesOutstanding(), 0);
}

TEST_F(DiscoveryService, TextDropsOnlyItsOwnVerdictAndAHeldBucketNeverStallsTheService) {
  qvp::ScanCache verdicts;
  const std::string held = png("/Users/ann/Pictures/held.png", "held");
  const std::string unjudged = png("/Users/ann/Pictures/unjudged.png", "unjudged");
  const std::string next = png("/Users/ann/Pictures/next.png", "next");
  const std::string other = "/Users/ann/other.txt";
  verdicts.getStatus(other, qvp::FileIdentity{1}, "Finder").setStatusAndUnlock(qvp::ScanCache::STATUS_ALLOWED);
  cache_->setScanCache(&verdicts);
  ASSERT_TRUE(cache_->start());

  // A scanner holds the entry of the image it waits for.
  qvp::ScanCache::ItemProxy scanner = verdicts.getStatus(held, qvp::FileIdentity{1}, "Finder");
  ASSERT_TRUE(cache_->priorityOcrScan(unjudged, 1, nullptr));
  ASSERT_TRUE(cache_->priorityOcrScan(held, 1, nullptr));
  ASSERT_TRUE(cache_->priorityOcrScan(next, 1, nullptr));
  ASSERT_TRUE(served_.waitFor(Served::PRIORITY_JOB, next));
  ASSERT_TRUE(record(held));
  EXPECT_EQ(record(held)->ocrText(), "held");

  scanner.setStatusAndUnlock(qvp::ScanCache::STATUS_BLOCKED);
  // Dropped once the bucket is free, without further work to wake the service.
  EXPECT_TRUE(qvp_test::waitUntil(
      [&] { return verdicts.getStatus(held, qvp::FileIdentity{1}, "Finder").getStatus() == qvp::ScanCache::STATUS_NO_VERDICT; }));
  EXPECT_EQ(verdicts.getStatus(other, qvp::FileIdentity{1}, "Finder").getStatus(), qvp::ScanCache::STATUS_ALLOWED);
  // The service is done with the verdict cache before it goes.
  cache_->stopAndWait();
}

}  // namespace
