// Images that once let an identifier through a blocking scan, drawn by the
// test and read by the real OCR engine through the discovery cache's service:
// for each, the identifier a blocking scan must find in it (a block ends the
// scan at the first).

#include <allheaders.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dlp/cap/ocr/ReportedTexts.h"
#include "tests/dlp/cap/StoreServices.h"
#include "src/dlp/cap/ocr/Ocr.h"
#include "src/dlp/cap/discovery/PersistentScanCache.h"
#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/ScanPipeline.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/dlp/cap/ScannerPolicy.h"
#include "src/util/ProgramLocation.h"
#include "support/FileProbes.h"
#include "support/TempRoot.h"
#include "support/WaitUntil.h"
#include "tests/dlp/cap/DiscoveryServiceSupport.h"
#include "tests/dlp/cap/ocr/OcrDrawnImages.h"

namespace {

using scan_persist::PersistentScanCache;
using Clock = std::chrono::steady_clock;

const char CARD[] = "4111111111111111";
const char SSN[] = "123-45-6789";
// How long a page of the real engine may take on a loaded machine.
constexpr int OCR_WAIT_MS = 180000;

class OcrRegression;

struct Row {
  const char* name;
  // Places the image (and whatever the cache saw before) and returns its path.
  std::function<std::string(OcrRegression&)> arrange;
  std::vector<std::string> identifiers;
};

class OcrRegression : public ::testing::TestWithParam<Row> {
 public:
  void SetUp() override {
    qvp_test::makeDirectories(root_.path("/private/etc/qvp"));
    qvp_test::makeDirectories(root_.path("/Users/ann/Pictures"));
    services_.store.setOptionInt("ocr.enable", 1, false);
    auto policy = std::make_shared<cf::ScannerPolicy>("Identities");
    policy->setPolicyAction(cf::CONFIG_ACTION_BLOCK);
    policy->setThreatThreshold(1, false);
    policy->setScanCc(cf::ScannerPolicy::VISA);
    policy->setScanSsnNormal(cf::CONFIG_ACTION_BLOCK);
    policy_ = policy;
    config_.installPolicies({{policy_, ""}});
    // Each poll of a waiting scan lets the service finish the image first.
    cf::setOcrWaitClock({[this] { return now_; },
                         [this](std::chrono::microseconds duration) {
                           PersistentScanCache* cache = PersistentScanCache::runningInstance();
                           if (cache != nullptr) {
                             qvp_test::waitUntil([&] { return !cache->isPending(waitedPath_); }, OCR_WAIT_MS);
                           }
                           now_ += duration;
                         }});
  }
  void TearDown() override {
    cf::setOcrWaitClock({});
    PersistentScanCache::deleteInstanceForTesting();
  }

  // Makes the process's cache, reading with the engine over `dataFolder`
  // (the resources' data when empty), and starts it.
  void startCache(const std::string& dataFolder = "") {
    const std::string folder = dataFolder.empty() ? qvp::getResourcesPath(true) + "tessdata" : dataFolder;
    auto* cache = new PersistentScanCache(root_.path("/private/etc/qvp"),
                                          [folder] { return scan_persist::makeOcrEngineReader(folder); });
    PersistentScanCache::installInstanceForTesting(cache);
    ASSERT_TRUE(cache->start());
  }
  // Has the running cache learn what it can of `path` now.
  void serve(const std::string& path) {
    PersistentScanCache* cache = PersistentScanCache::runningInstance();
    ASSERT_NE(cache, nullptr);
    ASSERT_TRUE(cache->priorityHashJob(path));
    ASSERT_TRUE(qvp_test::waitUntil([&] { return !cache->isPending(path) && cache->getInfo(path); }, OCR_WAIT_MS));
  }
  // A blocking scan of the image through the pipeline; what it reported.
  std::vector<std::string> blockingScan(const std::string& path, int& result) {
    waitedPath_ = path;
    cf::PolicySet policies{policy_};
    cf::ScanContext scan(path, policies, &config_, cf::FILE_OPERATION_TRANSFER, &qvp_test::ReportedTexts::record, &reports_, &services_,
                         cf::ProcessInfo("Finder"), nullptr, nullptr);
    result = cf::scanFileByPath(scan, config_);
    return reports_.all();
  }
  std::string picture(const std::string& name) { return root_.path("/Users/ann/Pictures/" + name); }

  qvp_test::TempRoot root_;
  std::string log_ = root_.enableLog();
  qvp_test::StoreServices services_;
  cf::ScannerConfig config_{&services_};
  std::shared_ptr<cf::ScannerPolicy> policy_;
  qvp_test::ReportedTexts reports_;
  Clock::time_point now_ = Clock::time_point() + std::chrono::hours(1);
  std::string waitedPath_;
};

ocr_test::DrawnPage pageOf(std::vector<std::string> lines) {
  ocr_test::DrawnPage page;
  page.lines = std::move(lines);
  return page;
}

// Writes `content` over the file at `path`, which keeps its inode.
void writeWhole(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Pads the smaller of the two files with bytes after its end (which neither
// image readers nor type detection look at) to the size of the larger.
void padToTheSameSize(const std::string& one, const std::string& other, char padding) {
  std::string first = qvp_test::contentOf(one);
  std::string second = qvp_test::contentOf(other);
  const size_t size = std::max(first.size(), second.size());
  first.resize(size, padding);
  second.resize(size, padding);
  writeWhole(one, first);
  writeWhole(other, second);
}

// The modification time of `path`, and that time set on a file, as "touch -r"
// does.
utimbuf timeOf(const std::string& path) {
  struct stat status;
  EXPECT_EQ(stat(path.c_str(), &status), 0);
  return utimbuf{status.st_mtime, status.st_mtime};
}
void setTime(const std::string& path, const utimbuf& time) { EXPECT_EQ(utime(path.c_str(), &time), 0); }

TEST_P(OcrRegression, BlockingScanFindsTheIdentifiersOfTheImage) {
  const std::string path = GetParam().arrange(*this);
  ASSERT_FALSE(path.empty());
  if (!PersistentScanCache::runningInstance()) startCache();
  int result = 0;
  const std::vector<std::string> reported = blockingScan(path, result);
  EXPECT_EQ(result, 1) << root_.logText();
  for (const std::string& identifier : GetParam().identifiers) {
    EXPECT_NE(std::find(reported.begin(), reported.end(), identifier), reported.end())
        << identifier << " in " << ::testing::PrintToString(reported) << "\n"
        << (PersistentScanCache::runningInstance() && PersistentScanCache::runningInstance()->getInfo(path)
                ? PersistentScanCache::runningInstance()->getInfo(path)->getProperty(scan_persist::FILE_PROPERTY_OCR_TEXT)
                : std::string("no record"));
  }
}

const Row ROWS[] = {
    {"TwoPageTiffWithTheNumberOnPageTwo",
     [](OcrRegression& test) {
       const std::string path = test.picture("fax.tif");
       std::vector<ocr_test::DrawnPage> pages{pageOf({"Fax cover page", "Northwind Traders"}),
                                              pageOf({"Employee record", std::string("SSN ") + SSN})};
       EXPECT_TRUE(ocr_test::writeMultipageTiff(path, pages));
       return path;
     },
     {SSN}},
    {"ScreenshotThatWasEmptyWhenFirstSeen",
     [](OcrRegression& test) {
       const std::string path = test.picture("Screenshot.png");
       test.root_.writeFile("/Users/ann/Pictures/Screenshot.png", "");
       test.startCache();
       test.serve(path);
       EXPECT_TRUE(ocr_test::writePage(path, pageOf({std::string("Card ") + CARD, "Expires 12/29"}), IFF_PNG));
       return path;
     },
     {CARD}},
    {"ImageReplacedWithItsTimeKept",
     [](OcrRegression& test) {
       const std::string path = test.picture("scan.png");
       EXPECT_TRUE(ocr_test::writePage(path, pageOf({"Quarterly invoice 48213"}), IFF_PNG));
       const utimbuf kept{1551967509, 1551967509};
       utime(path.c_str(), &kept);
       test.startCache();
       test.serve(path);
       EXPECT_TRUE(ocr_test::writePage(path, pageOf({"Quarterly invoice 48213", std::string("Card ") + CARD}), IFF_PNG));
       utime(path.c_str(), &kept);
       return path;
     },
     {CARD}},
    {"PngReplacedInPlaceBySameSizePngWithItsTimeKept",
     [](OcrRegression& test) {
       const std::string path = test.picture("scan.png");
       const std::string card = test.picture("card.png");
       EXPECT_TRUE(ocr_test::writePage(path, pageOf({"Quarterly invoice 48213"}), IFF_PNG));
       EXPECT_TRUE(ocr_test::writePage(card, pageOf({std::string("Card ") + CARD, "Expires 12/29"}), IFF_PNG));
       padToTheSameSize(path, card, '\0');
       test.startCache();
       test.serve(path);
       const utimbuf kept = timeOf(path);
       writeWhole(path, qvp_test::contentOf(card));
       setTime(path, kept);
       return path;
     },
     {CARD}},
    {"TextReplacedBySameSizePngWithItsTimeKept",
     [](OcrRegression& test) {
       const std::string path = test.picture("export.dat");
       const std::string card = test.picture("card.png");
       std::string table = "name,amount,date\n";
       for (int row = 0; row < 40; ++row) table += "Ann Example," + std::to_string(100 + row) + ",2019-03-07\n";
       writeWhole(path, table);
       EXPECT_TRUE(ocr_test::writePage(card, pageOf({std::string("Card ") + CARD, "Expires 12/29"}), IFF_PNG));
       padToTheSameSize(path, card, '\n');
       test.startCache();
       test.serve(path);
       const auto typed = PersistentScanCache::runningInstance()->getInfo(path);
       EXPECT_EQ(typed->getProperty(scan_persist::FILE_PROPERTY_MIME_TYPE), "text/csv");
       setTime(card, timeOf(path));
       EXPECT_EQ(rename(card.c_str(), path.c_str()), 0);
       return path;
     },
     {CARD}},
    {"ImagesCachedWhileTheLanguageDataWasMissing",
     [](OcrRegression& test) {
       const std::string path = test.picture("id.png");
       EXPECT_TRUE(ocr_test::writePage(path, pageOf({"Employee record", std::string("SSN ") + SSN}), IFF_PNG));
       const std::string noData = test.root_.path("/empty-tessdata");
       qvp_test::makeDirectories(noData);
       test.startCache(noData);
       test.serve(path);
       // The data is back at the next start.
       test.startCache();
       return path;
     },
     {SSN}},
};

INSTANTIATE_TEST_SUITE_P(DrawnImages, OcrRegression, ::testing::ValuesIn(ROWS),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
