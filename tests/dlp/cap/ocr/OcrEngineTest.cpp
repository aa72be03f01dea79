#include "src/dlp/cap/ocr/OcrEngine.h"

#include <dirent.h>
#include <errno.h>
#include <pthread.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <tesseract/baseapi.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "src/dlp/cap/ocr/AbandonableImageWork.h"
#include "src/dlp/cap/ocr/OcrImagePreparation.h"
#include "src/util/ProgramLocation.h"
#include "support/ChildProcess.h"
#include "support/FileProbes.h"
#include "support/TempRoot.h"
#include "support/WaitUntil.h"
#include "tests/dlp/cap/ocr/FailingPixMemory.h"
#include "tests/dlp/cap/ocr/OcrCraftedImages.h"
#include "tests/dlp/cap/ocr/OcrDrawnImages.h"
#include "tests/dlp/cap/OcrTestImages.h"

// The engine over Tesseract with the English data that the build places beside
// this program. Each test reads it through a folder of its own that links to
// it, so no test changes what the others read.

namespace {

std::string englishData() { return qvp::getProgramPath() + "tessdata/eng.traineddata"; }

// A folder below the test's root holding only the English data.
std::string englishOnlyFolder(const qvp_test::TempRoot& root) {
  const std::string folder = root.dir() + "/tessdata";
  qvp_test::makeDirectories(folder);
  EXPECT_EQ(symlink(englishData().c_str(), (folder + "/eng.traineddata").c_str()), 0);
  return folder;
}

struct EngineHolder {
  tesseract::TessBaseAPI* engine;
  explicit EngineHolder(tesseract::TessBaseAPI* made) : engine(made) {}
  ~EngineHolder() { ocr_core::detroyOcrEngine(&engine); }
};

std::set<std::string> wordSet(const std::string& text) {
  const std::vector<std::string> words = ocr_test::cleanWordsOf(text);
  return std::set<std::string>(words.begin(), words.end());
}

// What the `tesseract` command reads in the same image, with Debian's data.
std::string oracleText(const std::string& path) {
  const qvp_test::RunResult result = qvp_test::runToEnd("/usr/bin/tesseract", {path, "stdout"}, 60000);
  EXPECT_EQ(result.exitCode, 0) << "tesseract-ocr is the oracle";
  return result.output;
}

class OcrEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.enableLog();
    engine_ = ocr_core::detail::makeOcrEngine(englishOnlyFolder(root_));
    ASSERT_NE(engine_, nullptr);
  }
  void TearDown() override { ocr_core::detroyOcrEngine(&engine_); }

  std::string read(const std::string& path) { return ocr_core::getImageText(engine_, path.c_str(), -1); }
  std::string log() const { return root_.logText(); }

  qvp_test::TempRoot root_;
  tesseract::TessBaseAPI* engine_ = nullptr;
};

}  // namespace

TEST(OcrSupport, ReadsExactlyTheListedImageTypes) {
  struct Case {
    const char* mime;
    bool supported;
  };
  const Case cases[] = {
      {"image/jp2", true},        {"image/gif", true},        {"image/jpeg", true},
      {"image/png", true},        {"image/x-ms-bmp", true},   {"image/tiff", true},
      {"image/bmp", true},        {"IMAGE/JPEG", false},      {"image/JPEG", false},
      {"image/jpeg; charset=binary", false},                  {"image/png ", false},
      {" image/png", false},      {"image/jpe", false},       {"image/jpeg2", false},
      {"application/pdf", false}, {"image/webp", false},      {"image/svg+xml", false},
      {"", false},                {"image/", false},          {"text/plain", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ocr_core::isOCRSupported(c.mime), c.supported) << '"' << c.mime << '"';
}

TEST(OcrEngineLifecycle, MissingLanguageDataGivesNoEngine) {
  qvp_test::TempRoot root;
  root.enableLog();
  const std::string missing = root.dir() + "/no-such-tessdata";
  EngineHolder holder(ocr_core::detail::makeOcrEngine(missing));
  EXPECT_EQ(holder.engine, nullptr);
  const std::string log = root.logText();
  EXPECT_NE(log.find("DEBUG  OCR path for tessdata is: " + missing), std::string::npos) << log;
  EXPECT_NE(log.find("ERROR  Could not initialize OCR: lang=eng+ocra, dir=" + missing + ")"), std::string::npos)
      << log;
}

TEST(OcrEngineLifecycle, EnglishAloneIsEnough) {
  qvp_test::TempRoot root;
  EngineHolder holder(ocr_core::detail::makeOcrEngine(englishOnlyFolder(root)));
  ASSERT_NE(holder.engine, nullptr);
  EXPECT_EQ(holder.engine->GetPageSegMode(), tesseract::PSM_AUTO);
  ocr_core::detroyOcrEngine(&holder.engine);
  EXPECT_EQ(holder.engine, nullptr);
  ocr_core::detroyOcrEngine(&holder.engine);  // a null engine is ignored
  ocr_core::detroyOcrEngine(nullptr);
}

TEST(OcrEngineLifecycle, ReadsTheLanguageDataAmongTheResources) {
  qvp_test::TempRoot root;
  root.enableLog();
  EngineHolder holder(ocr_core::makeOcrEngine());
  EXPECT_NE(holder.engine, nullptr);
  EXPECT_NE(root.logText().find("OCR path for tessdata is: " + qvp::getResourcesPath(true) + "tessdata"),
            std::string::npos);
}

TEST(OcrEngineLifecycle, CutsALongDataPathToItsBuffer) {
  qvp_test::TempRoot root;
  root.enableLog();
  const std::string longFolder = root.dir() + "/" + std::string(1100, 'd');
  EngineHolder holder(ocr_core::detail::makeOcrEngine(longFolder));
  EXPECT_EQ(holder.engine, nullptr);
  const std::string log = root.logText();
  const std::string cut = longFolder.substr(0, 1023);
  EXPECT_NE(log.find("dir=" + cut + ")"), std::string::npos);
}

TEST(OcrEngineLifecycle, CLinkageWrappersCreateDestroyAndRelease) {
  tesseract::TessBaseAPI* engine = TesseractCreateBaseApi();
  ASSERT_NE(engine, nullptr);
  TesseractDestroyBaseApi(&engine);
  EXPECT_EQ(engine, nullptr);
  TesseractDestroyBaseApi(&engine);
  TesseractDestroyBaseApi(nullptr);
  char* text = new char[8]();
  TesseractDeleteArray(text);
}

struct ImageCase {
  const char* name;
  bool framedLineOnly;  // holds only the last drawn line
};

class OcrImageText : public OcrEngine, public ::testing::WithParamInterface<ImageCase> {};

// Text drawn at 300 and 150 dpi, without resolution, white on black, inside a
// table or a frame and as a BMP: every drawn word is read, and so is every
// word that the `tesseract` command reads in the same image.
TEST_P(OcrImageText, FindsTheWordsOfTheImage) {
  const std::string path = ocr_test::imagePath(GetParam().name);
  const std::set<std::string> words = wordSet(read(path));
  std::vector<std::string> drawn = ocr_test::drawnWords();
  if (GetParam().framedLineOnly) drawn.erase(drawn.begin(), drawn.end() - 3);
  for (const std::string& word : drawn) EXPECT_EQ(words.count(word), 1u) << word << " in " << path;
  for (const std::string& word : wordSet(oracleText(path))) {
    EXPECT_EQ(words.count(word), 1u) << "the oracle reads " << word << " in " << path;
  }
  EXPECT_EQ(log().find("ERROR"), std::string::npos) << log();
}

INSTANTIATE_TEST_SUITE_P(Images, OcrImageText,
                         ::testing::Values(ImageCase{"text_300.png", false}, ImageCase{"text_150.png", false},
                                           ImageCase{"text_no_resolution.png", false},
                                           ImageCase{"white_on_black.png", false}, ImageCase{"table.png", false},
                                           ImageCase{"framed.png", true}, ImageCase{"text_300.bmp", false}),
                         [](const ::testing::TestParamInfo<ImageCase>& info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

TEST_F(OcrEngine, ReadsABlankPageUnpreparedAsNoText) {
  EXPECT_TRUE(ocr_test::cleanWordsOf(read(ocr_test::imagePath("blank.png"))).empty());
  EXPECT_EQ(log().find("OCR:"), std::string::npos) << log();
  EXPECT_EQ(log().find("skipping OCR"), std::string::npos) << log();
}

TEST_F(OcrEngine, SkipsAnImageThePreparationRefuses) {
  const std::string path = ocr_test::imagePath("sliver.png");
  EXPECT_EQ(read(path), "");
  EXPECT_NE(log().find("INFO   skipping OCR on image: '" + path + "'"), std::string::npos) << log();
}

TEST_F(OcrEngine, RefusesFilesThatAreNoReadableImage) {
  const std::string image = ocr_test::imagePath("text_300.png");
  const std::string link = root_.dir() + "/link.png";
  ASSERT_EQ(symlink(image.c_str(), link.c_str()), 0);
  const std::string folder = root_.dir() + "/folder.png";
  qvp_test::makeDirectories(folder);
  const std::string oversized = root_.dir() + "/oversized.png";
  const int descriptor = open(oversized.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(descriptor, 0);
  ASSERT_EQ(ftruncate(descriptor, static_cast<off_t>(ocr_core::MAX_IMAGE_FILE_SIZE) + 1), 0);
  close(descriptor);
  struct Case {
    std::string path;
    int error;
  };
  const Case cases[] = {
      {ocr_test::imagePath("not_image.png"), EINVAL},    // no image format
      {ocr_test::imagePath("huge_header.png"), EFBIG},   // 20,000 x 20,000 announced
      {link, EINVAL},                                    // a final link is not followed
      {folder, EINVAL},                                  // not a regular file
      {root_.dir() + "/missing.png", ENOENT},
      {oversized, EFBIG},                                // over 256 MiB
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read(c.path), "") << c.path;
    const std::string line =
        "ERROR  OCR: failed to load image: '" + c.path + "', errno: " + std::to_string(c.error);
    EXPECT_NE(log().find(line), std::string::npos) << line << "\n" << log();
  }
}

TEST_F(OcrEngine, DoesNotWaitOnAFifo) {
  const std::string fifo = root_.dir() + "/fifo.png";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::future<std::string> text = std::async(std::launch::async, [&] { return read(fifo); });
  const bool answered = text.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (!answered) {
    // Let a blocked open through, so the test ends.
    const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) close(writer);
  }
  EXPECT_TRUE(answered);
  EXPECT_EQ(text.get(), "");
  EXPECT_NE(log().find("OCR: failed to load image: '" + fifo + "'"), std::string::npos) << log();
}

TEST_F(OcrEngine, NoEngineReadsNothing) {
  EXPECT_EQ(ocr_core::getImageText(nullptr, ocr_test::imagePath("text_300.png").c_str(), -1), "");
  EXPECT_EQ(ocr_core::getImageText(engine_, nullptr, -1), "");
  EXPECT_EQ(log().find("OCR:"), std::string::npos) << log();
  EXPECT_EQ(log().find("skipping"), std::string::npos) << log();
}

TEST_F(OcrEngine, ReadsImagesOneAfterAnother) {
  const std::string first = read(ocr_test::imagePath("text_300.png"));
  read(ocr_test::imagePath("white_on_black.png"));
  EXPECT_EQ(read(ocr_test::imagePath("text_300.png")), first);
}

// ---------------------------------------------------------------------------
// Languages, threads and pages

TEST(OcrEngineLifecycle, ReadsWithTheLanguagesPresentAndNamesTheAbsentOnceAtInfo) {
  qvp_test::TempRoot root;
  root.enableLog();
  const std::string folder = englishOnlyFolder(root);
  EngineHolder first(ocr_core::detail::makeOcrEngine(folder));
  EngineHolder second(ocr_core::detail::makeOcrEngine(folder));
  ASSERT_NE(first.engine, nullptr);
  ASSERT_NE(second.engine, nullptr);
  EXPECT_EQ(std::string(first.engine->GetInitLanguagesAsString()), "eng");
  const std::string log = root.logText();
  const std::string absent = "INFO   OCR reads without the languages whose data is missing in " + folder + ": ocra";
  EXPECT_NE(log.find(absent), std::string::npos) << log;
  EXPECT_EQ(log.find(absent), log.rfind(absent)) << "logged once";
  EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
}

TEST(OcrEngineLifecycle, ListsTheLanguagesWhoseDataIsThere) {
  qvp_test::TempRoot root;
  const std::string folder = root.dir() + "/tessdata";
  qvp_test::makeDirectories(folder);
  EXPECT_EQ(ocr_core::detail::presentLanguages(folder), "");
  root.writeFile("/tessdata/ocra.traineddata", "data");
  EXPECT_EQ(ocr_core::detail::presentLanguages(folder), "ocra");
  ASSERT_EQ(symlink(englishData().c_str(), (folder + "/eng.traineddata").c_str()), 0);
  EXPECT_EQ(ocr_core::detail::presentLanguages(folder), "eng+ocra");
}

// The threads named as the calling thread (new threads take their creator's
// name), the calling one included.
int threadsNamed(const std::string& name) {
  int count = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  while (const dirent* task = readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    if (qvp_test::contentOf("/proc/self/task/" + std::string(task->d_name) + "/comm") == name + "\n") ++count;
  }
  closedir(tasks);
  return count;
}

// Run in a child of its own (below), whose OpenMP runtime starts without the
// thread limit CTest gives the test programs.
TEST(OcrEngineThreadProbe, RecognisesOnTheCallingThreadAlone) {
  if (getenv("QVP_OCR_THREAD_PROBE") == nullptr) GTEST_SKIP() << "run by OcrEngine.RecognisesOnTheCallingThreadAlone";
  qvp_test::TempRoot root;
  const std::string path = root.dir() + "/letter.png";
  ocr_test::DrawnPage page;
  page.lines = {"Quarterly invoice 48213", "Northwind Traders Limited", "Payment due Friday"};
  ASSERT_TRUE(ocr_test::writePage(path, page, IFF_PNG));
  int threads = 0;
  std::string text;
  std::thread reader([&] {
    pthread_setname_np(pthread_self(), "qvp-ocr-probe");
    EngineHolder holder(ocr_core::detail::makeOcrEngine(englishOnlyFolder(root)));
    text = ocr_core::getImageText(holder.engine, path.c_str(), -1);
    threads = threadsNamed("qvp-ocr-probe");
  });
  reader.join();
  EXPECT_NE(text.find("Northwind"), std::string::npos) << text;
  EXPECT_EQ(threads, 1) << "threads the engine started for its page";
}

TEST(OcrEngineThreads, RecognisesOnTheCallingThreadAlone) {
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(length, 0);
  self[length] = '\0';
  const qvp_test::RunResult probe = qvp_test::runToEnd(
      "/usr/bin/env", {"-u", "OMP_THREAD_LIMIT", "QVP_OCR_THREAD_PROBE=1", self,
                       "--gtest_filter=OcrEngineThreadProbe.RecognisesOnTheCallingThreadAlone"},
      120000);
  EXPECT_EQ(probe.exitCode, 0) << probe.output;
  EXPECT_NE(probe.output.find("[  PASSED  ] 1 test"), std::string::npos) << probe.output;
}

TEST_F(OcrEngine, ReadsEveryPageOfAMultiPageTiffWithinThePageAndPixelLimits) {
  const std::string path = root_.dir() + "/fax.tif";
  std::vector<ocr_test::DrawnPage> pages(3);
  pages[0].lines = {"Quarterly invoice 48213"};
  pages[1].lines = {"Northwind Traders Limited"};
  pages[2].lines = {"Payment due Friday"};
  for (ocr_test::DrawnPage& page : pages) page.height = 300;
  ASSERT_TRUE(ocr_test::writeMultipageTiff(path, pages));
  const double pagePixels = 1400.0 * 300;
  const auto within = [](int pages, double pixels) {
    ocr_core::detail::ImageLimits limits;
    limits.pages = pages;
    limits.pixels = pixels;
    return limits;
  };
  struct Case {
    const char* name;
    ocr_core::detail::ImageLimits limits;
    std::vector<std::string> read;
    std::vector<std::string> unread;
  };
  const Case cases[] = {
      {"every page", {}, {"48213", "Northwind", "Friday"}, {}},
      {"two pages at most", within(2, ocr_core::MAX_IMAGE_PIXELS), {"48213", "Northwind"}, {"Friday"}},
      {"pixels of two and a half pages", within(50, 2.5 * pagePixels), {"48213", "Northwind"}, {"Friday"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ocr_core::ImageText read = ocr_core::detail::readImageText(engine_, path.c_str(), c.limits);
    const std::set<std::string> words = wordSet(read.text);
    EXPECT_TRUE(read.read);
    for (const std::string& word : c.read) EXPECT_EQ(words.count(word), 1u) << word << " in " << read.text;
    for (const std::string& word : c.unread) EXPECT_EQ(words.count(word), 0u) << word << " in " << read.text;
    EXPECT_EQ(read.incomplete, !c.unread.empty());
    const std::string warning = "WARN   OCR of '" + path + "' read 2 of its 3 pages";
    EXPECT_EQ(log().find(warning) != std::string::npos, !c.unread.empty()) << log();
  }
}

// Where the directory of page `page` (from 0) of the little-endian TIFF `tiff`
// begins, and where the value of its entry `tag` lies (npos when absent).
uint32_t littleEndian(const std::string& bytes, size_t at, int size) {
  uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}
size_t tiffDirectory(const std::string& tiff, int page) {
  EXPECT_EQ(tiff.substr(0, 2), "II");
  size_t directory = littleEndian(tiff, 4, 4);
  for (int i = 0; i < page; ++i) {
    directory = littleEndian(tiff, directory + 2 + 12 * littleEndian(tiff, directory, 2), 4);
  }
  return directory;
}
size_t tiffTagValue(const std::string& tiff, size_t directory, uint32_t tag) {
  const uint32_t entries = littleEndian(tiff, directory, 2);
  for (uint32_t i = 0; i < entries; ++i) {
    const size_t entry = directory + 2 + 12 * i;
    if (littleEndian(tiff, entry, 2) == tag) return entry + 8;
  }
  return std::string::npos;
}

TEST_F(OcrEngine, ReadsEveryPageThatCanBeDecodedAndCountsTheLimitInPixels) {
  const char card[] = "4111111111111111";
  ocr_test::DrawnPage cardPage;
  cardPage.lines = {std::string("Card ") + card};
  cardPage.height = 300;
  ocr_test::DrawnPage blank;
  blank.width = 8;
  blank.height = 8;
  const uint32_t IMAGE_WIDTH = 256;
  const uint32_t COMPRESSION = 259;
  const uint32_t STRIP_OFFSETS = 273;
  struct Case {
    const char* name;
    std::vector<ocr_test::DrawnPage> pages;
    // Damages the second page of the written file.
    std::function<void(std::string&)> damage;
  };
  std::vector<ocr_test::DrawnPage> faxPages(3);
  faxPages[0].lines = {"Fax cover page"};
  faxPages[1].lines = {"Employee record"};
  faxPages[2] = cardPage;
  for (ocr_test::DrawnPage& page : faxPages) page.height = 300;
  std::vector<ocr_test::DrawnPage> blankFirst(50, blank);
  blankFirst.push_back(cardPage);
  const Case cases[] = {
      {"page 2 of a compression no decoder knows", faxPages,
       [&](std::string& tiff) {
         const size_t value = tiffTagValue(tiff, tiffDirectory(tiff, 1), COMPRESSION);
         ASSERT_NE(value, std::string::npos);
         tiff[value] = '\x60';
         tiff[value + 1] = '\xea';
       }},
      {"page 2 with garbled strips", faxPages,
       [&](std::string& tiff) {
         const size_t value = tiffTagValue(tiff, tiffDirectory(tiff, 1), STRIP_OFFSETS);
         ASSERT_NE(value, std::string::npos);
         const size_t strip = littleEndian(tiff, value, 4);
         for (size_t at = strip; at < strip + 64 && at < tiff.size(); ++at) tiff[at] = '\x01';
       }},
      {"page 2 0 pixels wide, its directory linking on to the card page", faxPages,
       [&](std::string& tiff) {
         const size_t value = tiffTagValue(tiff, tiffDirectory(tiff, 1), IMAGE_WIDTH);
         ASSERT_NE(value, std::string::npos);
         tiff.replace(value, 4, std::string(4, '\0'));
       }},
      {"50 blank pages before the card page", blankFirst, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = root_.dir() + "/fax.tif";
    unlink(path.c_str());
    ASSERT_TRUE(ocr_test::writeMultipageTiff(path, c.pages));
    if (c.damage) {
      std::string tiff = qvp_test::contentOf(path);
      c.damage(tiff);
      root_.writeFile("/fax.tif", tiff);
    }
    const size_t logBefore = log().size();
    const ocr_core::ImageText read = ocr_core::readImageText(engine_, path.c_str());
    const std::string logged = log().substr(logBefore);
    EXPECT_TRUE(read.read);
    EXPECT_NE(read.text.find(card), std::string::npos) << read.text;
    EXPECT_EQ(read.incomplete, c.damage != nullptr);
    const std::string skipped = "WARN   OCR: page 2 of '" + path + "' could not be decoded: skipped";
    EXPECT_EQ(logged.find(skipped) != std::string::npos, c.damage != nullptr) << logged;
    EXPECT_EQ(logged.find("ERROR"), std::string::npos) << logged;
  }
}

// ---------------------------------------------------------------------------
// Files made to cost more than their pixels

TEST_F(OcrEngine, ImagesMadeToCostMoreThanTheirPixelsAreRefusedOrReadWithinTheirLimits) {
  ocr_test::DrawnPage cardPage;
  cardPage.lines = {"Card 4111111111111111"};
  cardPage.height = 300;
  const std::string progressive = ocr_test::jpegOf(cardPage, true);
  struct Case {
    const char* name;
    std::string content;
    bool read;
    // The ERROR line's reason when the image is refused, empty when it is not.
    std::string refusal;
    bool incomplete;
    // The WARN line of a read that left part of the image out.
    std::string left;
    // The frames tried, each in vain (a frame holding one pixel's codes
    // cannot be decoded), before those past the pixels; 0 when not counted.
    int framesTried;
  };
  // Each frame is decoded on its own as long as the pixels last; frames past
  // them are never tried.
  const Case cases[] = {
      {"1,000 pages sharing strip tables of 20,000 entries", ocr_test::tiffSharingStrips(1000, 20000), true, "", true,
       "' read 139 of its 1000 pages: the rest lie past the page, pixel or directory limit", 0},
      {"a JPEG of 10,000 scans", ocr_test::withScansRepeated(progressive, 10000), false,
       "it holds more than 100 scans", false, "", 0},
      {"a progressive JPEG as encoders write it", progressive, true, "", false, "", 0},
      {"a GIF of seven 4,000 x 4,000 frames", ocr_test::gifOfFrames(4000, 4000, 7, 4000), false, "", false, "", 6},
      {"a GIF of large frames behind a small first one", ocr_test::gifOfFrames(100, 100, 8, 4000), false, "", false,
       "", 7},
      {"a GIF of 20,000 x 20,000 frames", ocr_test::gifOfFrames(20000, 20000, 2, 20000), false,
       "its first frame lies past the limits", false, "", 0},
      {"a GIF of two small frames", ocr_test::gifOfFrames(1, 1, 2, 1), true, "", false, "", 0},
      // Frames are counted as they stand in the file, not as announced.
      {"a PNG announcing 3 frames it does not hold", ocr_test::animated(ocr_test::pngOf(cardPage), 3), true, "", false,
       "", 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = root_.dir() + "/crafted" + std::to_string(n++);
    root_.writeFile("/crafted" + std::to_string(n - 1), c.content);
    const size_t logBefore = log().size();
    const ocr_core::ImageText read = ocr_core::readImageText(engine_, path.c_str());
    const std::string logged = log().substr(logBefore);
    EXPECT_EQ(read.read, c.read) << logged;
    EXPECT_EQ(read.incomplete, c.incomplete) << logged;
    if (!c.refusal.empty()) {
      EXPECT_NE(logged.find("ERROR  OCR: failed to load image: '" + path + "', errno: 27, not decoded: "),
                std::string::npos)
          << logged;
      EXPECT_NE(logged.find(c.refusal), std::string::npos) << logged;
    }
    if (!c.left.empty()) {
      EXPECT_NE(logged.find("WARN   OCR of '" + path + c.left), std::string::npos) << logged;
    }
    if (c.framesTried > 0) {
      const auto skipped = [&path](int frame) {
        return "WARN   OCR: page " + std::to_string(frame) + " of '" + path + "' could not be decoded: skipped";
      };
      EXPECT_NE(logged.find(skipped(c.framesTried)), std::string::npos) << logged;
      EXPECT_EQ(logged.find(skipped(c.framesTried + 1)), std::string::npos) << logged;
      EXPECT_NE(logged.find("ERROR  OCR: failed to load image: '" + path + "', errno: 22"), std::string::npos)
          << logged;
    }
    if (c.content == progressive) {
      EXPECT_NE(read.text.find("4111111111111111"), std::string::npos) << read.text;
    }
  }
}

// Every frame of an animation is read while the pixels last, wherever the
// card stands; only frames past the limit are left, and say so.
TEST_F(OcrEngine, ReadsEachFrameOfAnAnimationWithinThePixels) {
  ocr_test::DrawnPage card;
  card.lines = {"Card 4111111111111111"};
  card.height = 300;
  ocr_test::DrawnPage blank = card;
  blank.lines.clear();
  const double framePixels = 1400.0 * 300;
  ocr_core::detail::ImageLimits threeFrames;
  threeFrames.pixels = 3.5 * framePixels;
  std::vector<ocr_test::DrawnPage> cardFirst(9, blank);
  cardFirst[0] = card;
  struct Case {
    const char* name;
    std::string content;
    ocr_core::detail::ImageLimits limits;
    bool incomplete;
    // The WARN line of a read that left frames out.
    std::string left;
  };
  const Case cases[] = {
      {"a GIF with the card on frame 2", ocr_test::gifOfPages({blank, card}), {}, false, ""},
      {"an animated PNG with the card on frame 2", ocr_test::animatedPngOf({blank, card}), {}, false, ""},
      {"a GIF with the card on frame 1 of 9, the pixels of 3", ocr_test::gifOfPages(cardFirst), threeFrames, true,
       "' read 3 of its 9 frames: the rest lie past the page or pixel limit"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "/animation" + std::to_string(n++);
    const std::string path = root_.dir() + name;
    root_.writeFile(name, c.content);
    const size_t logBefore = log().size();
    const ocr_core::ImageText read = ocr_core::detail::readImageText(engine_, path.c_str(), c.limits);
    const std::string logged = log().substr(logBefore);
    EXPECT_TRUE(read.read) << logged;
    EXPECT_NE(read.text.find("4111111111111111"), std::string::npos) << read.text;
    EXPECT_EQ(read.incomplete, c.incomplete) << logged;
    if (!c.left.empty()) {
      EXPECT_NE(logged.find("WARN   OCR of '" + path + c.left), std::string::npos) << logged;
    }
    EXPECT_EQ(logged.find("ERROR"), std::string::npos) << logged;
  }
}

// Files whose size, where a reader other than the decoder looks for it, is
// smaller than what the decoder makes of them: each is budgeted at what the
// decoder makes, and refused or read within the pixels; the decoded page is
// within it, turned or not. The BMP's size comes from its header fields, so
// one over the pixels is never decoded and one within them is decoded once.
TEST_F(OcrEngine, BudgetsEachPageAtTheSizeItsDecoderMakesOfIt) {
  ocr_test::DrawnPage card;
  card.lines = {"Card 4111111111111111"};
  card.height = 300;
  const std::string jp2 = ocr_test::jp2Of(card);
  const ocr_test::TiffEntry widthOne{ocr_test::TIFF_IMAGE_WIDTH, ocr_test::TIFF_LONG, 1, 1};
  const ocr_test::TiffEntry turned{ocr_test::TIFF_ORIENTATION, ocr_test::TIFF_SHORT, 1, 6};
  const std::vector<std::vector<ocr_test::TiffEntry>> repeatingPages(
      10, ocr_test::withEntry(ocr_test::blankG4Page(1500, 400), 1, widthOne));
  ocr_core::detail::ImageLimits belowTheCard;
  belowTheCard.pixels = 100000;
  ocr_core::detail::ImageLimits twoTiffPages;
  twoTiffPages.pixels = 2.5 * 1500 * 400;
  struct Case {
    const char* name;
    std::string content;
    ocr_core::detail::ImageLimits limits;
    // The ERROR line's reason when the image is refused, empty when it is read.
    std::string refusal;
    // The WARN line of a read that left pages out.
    std::string left;
    // How often the BMP decoder tells it ran, -1 for an image of another format.
    int bmpDecodes;
  };
  const Case cases[] = {
      {"a TIFF page turned by its orientation", ocr_test::tiffOfDirectories(
           {ocr_test::withEntry(ocr_test::blankG4Page(1500, 400), 6, turned)}, 400),
       {}, "", "", -1},
      {"a TIFF page 3000 wide, then 1", ocr_test::tiffOfDirectories(
           {ocr_test::withEntry(ocr_test::blankG4Page(3000, 1000), 1, widthOne)}, 1000),
       {}, "", "", -1},
      {"the same past the pixels",
       ocr_test::tiffOfDirectories({ocr_test::withEntry(ocr_test::blankG4Page(3000, 1000), 1, widthOne)}, 1000),
       belowTheCard, "its first page lies past the limits", "", -1},
      {"ten TIFF pages 1500 wide, then 1, sharing one strip", ocr_test::tiffOfDirectories(repeatingPages, 400),
       twoTiffPages, "", "' read 2 of its 10 pages: the rest lie past the page, pixel or directory limit", -1},
      {"a JP2 whose XML box holds a header of 100 x 100", ocr_test::jp2WithDecoyHeader(jp2, 100, 100), belowTheCard,
       "it holds more pixels than the limit", "", -1},
      {"a JP2 whose header box disagrees with its codestream", ocr_test::jp2WithHeaderSize(jp2, 100, 100), {},
       "its header box and its codestream disagree on its size", "", -1},
      {"a PNG with a chunk of 1 x 1 before its header",
       ocr_test::withChunkBeforeHeader(ocr_test::pngOf(card), 1, 1), belowTheCard,
       "it holds more pixels than the limit", "", -1},
      {"a BMP past the pixels", ocr_test::bmpOf(card), belowTheCard, "it holds more pixels than the limit", "", 0},
      {"a BMP within them", ocr_test::bmpOf(card), {}, "", "", 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "/budgeted" + std::to_string(n++);
    const std::string path = root_.dir() + name;
    root_.writeFile(name, c.content);
    const size_t logBefore = log().size();
    testing::internal::CaptureStderr();
    const ocr_core::ImageText read = ocr_core::detail::readImageText(engine_, path.c_str(), c.limits);
    const std::string stderrText = testing::internal::GetCapturedStderr();
    const std::string logged = log().substr(logBefore);
    EXPECT_EQ(read.read, c.refusal.empty()) << logged;
    EXPECT_EQ(read.incomplete, !c.left.empty()) << logged;
    if (!c.refusal.empty()) {
      EXPECT_NE(logged.find("ERROR  OCR: failed to load image: '" + path + "', errno: "), std::string::npos)
          << logged;
      EXPECT_NE(logged.find("not decoded: " + c.refusal), std::string::npos) << logged;
    }
    if (!c.left.empty()) {
      EXPECT_NE(logged.find("WARN   OCR of '" + path + c.left), std::string::npos) << logged;
    }
    EXPECT_EQ(logged.find("dropped"), std::string::npos) << logged;
    if (c.bmpDecodes >= 0) {
      int decodes = 0;
      for (size_t at = stderrText.find("pixReadMemBmp"); at != std::string::npos;
           at = stderrText.find("pixReadMemBmp", at + 1)) {
        ++decodes;
      }
      EXPECT_EQ(decodes, c.bmpDecodes) << stderrText;
      if (read.read) {
        EXPECT_NE(read.text.find("4111111111111111"), std::string::npos) << read.text;
      }
    }
  }
}

TEST_F(OcrEngine, StopDuringTheWalkOrBetweenThePagesOfAManyPageTiffEndsTheReadAtOnce) {
  const std::string path = root_.dir() + "/pages.tif";
  root_.writeFile("/pages.tif", ocr_test::tiffSharingStrips(1000, 2000));
  for (const int stopAt : {1, 3, 40}) {
    SCOPED_TRACE(stopAt);
    int asked = 0;
    const auto started = std::chrono::steady_clock::now();
    const ocr_core::ImageText read =
        ocr_core::readImageText(engine_, path.c_str(), [&asked, stopAt] { return ++asked >= stopAt; });
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_TRUE(read.stopped);
    EXPECT_FALSE(read.read);
    EXPECT_EQ(asked, stopAt);
  }
}

TEST_F(OcrEngine, ReadsImagesOfFormatsBesideTiffWithoutAskingForTiffPages) {
  struct Case {
    const char* name;
    int format;
  };
  const Case cases[] = {{"gif", IFF_GIF}, {"jp2", IFF_JP2}, {"webp", IFF_WEBP}, {"pnm", IFF_PNM}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = root_.dir() + "/invoice." + c.name;
    ocr_test::DrawnPage page;
    page.lines = {"Quarterly invoice 48213"};
    ASSERT_TRUE(ocr_test::writePage(path, page, c.format));
    testing::internal::CaptureStderr();
    const ocr_core::ImageText read = ocr_core::readImageText(engine_, path.c_str());
    const std::string stderrText = testing::internal::GetCapturedStderr();
    EXPECT_NE(read.text.find("48213"), std::string::npos) << read.text;
    EXPECT_EQ(stderrText.find("tiff"), std::string::npos) << stderrText;
  }
}

TEST(OcrUnpreparedPage, IsScaledDownToItsPixelsKeepingItsShape) {
  struct Case {
    int width;
    int height;
    double maxPixels;
    bool scaled;
  };
  const Case cases[] = {{2000, 1000, 2000000.0, false}, {1000, 500, 2000000.0, false},
                        {4000, 2000, 2000000.0, true},  {10000, 100, 250000.0, true},
                        {3001, 1999, 1000000.0, true},  {7, 100000, 1000.0, true},
                        {100000, 7, 1000.0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    Pix* page = pixCreate(c.width, c.height, 8);
    pixSetResolution(page, 300, 300);
    Pix* given = ocr_core::detail::unpreparedPage(page, c.maxPixels);
    ASSERT_NE(given, nullptr);
    EXPECT_EQ(given != page, c.scaled);
    const double pixels = static_cast<double>(pixGetWidth(given)) * pixGetHeight(given);
    EXPECT_LE(pixels, c.maxPixels);
    if (c.scaled && c.width > 10 && c.height > 10) {
      EXPECT_GT(pixels, 0.98 * c.maxPixels);
      EXPECT_NEAR(static_cast<double>(pixGetWidth(given)) / pixGetHeight(given),
                  static_cast<double>(c.width) / c.height, 0.05 * c.width / c.height);
      // The text keeps its size in print.
      EXPECT_LT(pixGetXRes(given), 300);
    }
    pixDestroy(&given);
  }
}

// A photo of gravel the preparation leaves to the engine: many small strokes,
// each a word the engine tries.
std::string writeGravel(const qvp_test::TempRoot& root, int side) {
  const std::string path = root.dir() + "/gravel.png";
  Pix* gravel = ocr_test::drawStrokes(side, side, 7);
  EXPECT_EQ(pixWrite(path.c_str(), gravel, IFF_PNG), 0);
  ExtractTextResult prepared = pixExtractText(gravel);
  EXPECT_TRUE(prepared.tooManyComponents) << "read as it is";
  pixDestroy(&prepared.image);
  pixDestroy(&gravel);
  return path;
}

TEST_F(OcrEngine, NoiseReadAsItIsIsScaledToItsCapAndItsRecognitionEndsAtItsDeadline) {
  const std::string path = writeGravel(root_, 2400);
  ocr_core::detail::ImageLimits limits;
  limits.unpreparedPixels = 1200.0 * 1200;
  limits.pageRecognitionTime = std::chrono::milliseconds(300);
  const ocr_core::ImageText read = ocr_core::detail::readImageText(engine_, path.c_str(), limits);
  EXPECT_TRUE(read.read);
  EXPECT_TRUE(read.incomplete);
  // Halved in each direction, which halves its resolution.
  EXPECT_EQ(engine_->GetSourceYResolution(), 150);
  const std::string warning = "WARN   OCR of page 1 of '" + path + "' took longer than its 300 ms";
  EXPECT_NE(log().find(warning), std::string::npos) << log();
}

TEST_F(OcrEngine, StopDuringRecognitionEndsTheReadWithinASecond) {
  const std::string path = root_.dir() + "/letter.jpg";
  ASSERT_TRUE(ocr_test::writePage(path, ocr_test::denseLetter(), IFF_JFIF_JPEG));
  std::atomic<int> asked{0};
  std::atomic<int> askedBeforeRecognition{-1};
  std::atomic<bool> stop{false};
  ocr_core::detail::ImageLimits limits;
  limits.beforeRecognition = [&](int) { askedBeforeRecognition = asked.load(); };
  std::future<ocr_core::ImageText> read = std::async(std::launch::async, [&] {
    return ocr_core::detail::readImageText(engine_, path.c_str(), limits, [&] {
      ++asked;
      return stop.load();
    });
  });
  // Asked by the engine's monitor once it recognises.
  ASSERT_TRUE(qvp_test::waitUntil(
      [&] { return askedBeforeRecognition >= 0 && asked > askedBeforeRecognition + 3; }, 180000));
  stop = true;
  const bool ended = read.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
  EXPECT_TRUE(ended) << "asked " << asked << " times";
  const ocr_core::ImageText text = read.get();
  EXPECT_FALSE(text.read);
  EXPECT_EQ(text.text, "");
  EXPECT_NE(log().find("INFO   OCR of '" + path + "' stopped"), std::string::npos) << log();
}

TEST_F(OcrEngine, ReadsAPageTooDenseForThePreparationAsItIs) {
  const std::string path = root_.dir() + "/letter.jpg";
  ASSERT_TRUE(ocr_test::writePage(path, ocr_test::denseLetter(), IFF_JFIF_JPEG));
  const ocr_core::ImageText read = ocr_core::readImageText(engine_, path.c_str());
  EXPECT_TRUE(read.read);
  EXPECT_FALSE(read.incomplete);
  size_t accounts = 0;
  for (const std::string& word : ocr_test::cleanWordsOf(read.text)) accounts += word == "Account" ? 1 : 0;
  EXPECT_GT(accounts, 300u) << read.text.substr(0, 400);
  EXPECT_EQ(log().find("skipping OCR"), std::string::npos) << log();
}

TEST_F(OcrEngine, PreparedPageReachesTheEngineAtThePrintResolutionOrTheImagesOwnFinerOne) {
  struct Case {
    int stated;
    int given;
  };
  const Case cases[] = {{72, 300}, {150, 300}, {0, 300}, {200, 200}, {400, 400}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stated);
    const std::string path = root_.dir() + "/page" + std::to_string(c.stated) + ".png";
    ocr_test::DrawnPage page;
    page.lines = {"Quarterly invoice 48213", "Northwind Traders Limited"};
    page.resolution = c.stated;
    ASSERT_TRUE(ocr_test::writePage(path, page, IFF_PNG));
    EXPECT_NE(read(path).find("48213"), std::string::npos);
    EXPECT_EQ(engine_->GetSourceYResolution(), c.given);
  }
}

// ---------------------------------------------------------------------------
// Large images: the working scale and a preparation that cannot be done

// A card of `width` x `height` at `resolution` dpi (0: none stated) whose
// digits are about `digitHeight` pixels high, in `format`.
std::string cardImage(int width, int height, int resolution, int digitHeight, int format) {
  ocr_test::DrawnPage page;
  page.lines = {"Card 4111111111111111"};
  page.width = width;
  page.height = height;
  // The built-in font's digits are 58 pixels high.
  page.textScale = static_cast<float>(digitHeight) / 58.0f;
  page.resolution = resolution;
  return ocr_test::encoded(page, [format, resolution](l_uint8** data, size_t* size, Pix* drawn) {
    Pix* written = format == IFF_TIFF_G4 ? pixConvertTo1(drawn, 128) : pixClone(drawn);
    pixSetResolution(written, resolution, resolution);
    const int result = pixWriteMem(data, size, written, format);
    pixDestroy(&written);
    return result;
  });
}

TEST_F(OcrEngine, CardScannedAt2400DpiIsReadAtItsWorkingScaleInEveryFormat) {
  struct Case {
    const char* name;
    int format;
  };
  const Case cases[] = {{"png", IFF_PNG}, {"jpeg", IFF_JFIF_JPEG}, {"tiff g4", IFF_TIFF_G4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string content = cardImage(8000, 5000, 2400, 380, c.format);
    ASSERT_FALSE(content.empty());
    const size_t logBefore = log().size();
    const ocr_core::ImageText read = ocr_core::readImageContent(engine_, content, c.name);
    const std::string logged = log().substr(logBefore);
    EXPECT_TRUE(read.read) << logged;
    EXPECT_NE(read.text.find("4111111111111111"), std::string::npos) << read.text << "\n" << logged;
    // Worked at an eighth of its size: read, and marked, as the file states
    // its own resolution and text of a screen's size would be lost.
    EXPECT_TRUE(read.incomplete) << logged;
    EXPECT_NE(logged.find("text of a screen's size may be lost"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("skipping OCR"), std::string::npos) << logged;
  }
}

TEST_F(OcrEngine, TallScreenshotWithoutResolutionIsReadAtItsSize) {
  // A phone's long capture: 1080 pixels wide, text of 60 pixels, a card at its
  // top and another near its bottom.
  ocr_test::PixHolder shot(pixCreate(1080, 24000, 8));
  pixSetAllArbitrary(shot.get(), 255);
  static L_BMF* font = bmfCreate(nullptr, 20);
  l_int32 overflow = 0;
  pixSetTextline(shot.get(), font, "Card 4111111111111111", 0x00000000, 40, 300, nullptr, &overflow);
  pixSetTextline(shot.get(), font, "Card 5500000000000004", 0x00000000, 40, 23500, nullptr, &overflow);
  pixSetResolution(shot.get(), 0, 0);
  l_uint8* data = nullptr;
  size_t size = 0;
  ASSERT_EQ(pixWriteMemPng(&data, &size, shot.get(), 0.0f), 0);
  const std::string content(reinterpret_cast<const char*>(data), size);
  lept_free(data);
  const ocr_core::ImageText read = ocr_core::readImageContent(engine_, content, "shot.png");
  EXPECT_TRUE(read.read) << log();
  EXPECT_FALSE(read.incomplete) << log();
  EXPECT_NE(read.text.find("4111111111111111"), std::string::npos) << read.text << "\n" << log();
  EXPECT_NE(read.text.find("5500000000000004"), std::string::npos) << read.text << "\n" << log();
  EXPECT_EQ(log().find("skipping OCR"), std::string::npos) << log();
}

// Memory, or the library's own limit on an image's bytes, refuses the working
// image: the page is read as it is, and the read tells it is not whole.
TEST_F(OcrEngine, PageWhosePreparationFailsIsReadAsItIsAndMarkedIncomplete) {
  // 150 dpi: doubled to 1400 x 300 for its preparation, which the memory
  // refuses, while the page as decoded (105,000 bytes) and what the engine
  // makes of it fit.
  ocr_test::DrawnPage page;
  page.lines = {"Card 4111111111111111"};
  page.width = 700;
  page.height = 150;
  page.textScale = 0.5f;
  page.resolution = 150;
  const std::string content = ocr_test::pngOf(page);
  ASSERT_FALSE(content.empty());
  ocr_core::ImageText read;
  {
    ocr_test::FailingPixMemory failing(ocr_test::FailingPixMemory::ALL, 300000);
    read = ocr_core::readImageContent(engine_, content, "card.png");
    EXPECT_GT(failing.refused(), 0);
  }
  EXPECT_TRUE(read.read) << log();
  EXPECT_TRUE(read.incomplete) << log();
  EXPECT_NE(read.text.find("4111111111111111"), std::string::npos) << read.text << "\n" << log();
  EXPECT_NE(log().find("WARN   OCR: page 1 of 'card.png' could not be prepared: read as it is"), std::string::npos)
      << log();
  EXPECT_EQ(log().find("skipping OCR"), std::string::npos) << log();
}

// A decoder runs whole once started, seconds for a large image: a stop asked
// meanwhile leaves it to finish on its own and ends the read at once, without
// an answer. The decode's memory goes when it ends; the next decode waits for
// it, so that no more than one is ever held.
TEST_F(OcrEngine, StopDuringADecodeEndsTheReadWithoutWaitingForTheDecoder) {
  ocr_test::DrawnPage page;
  page.lines = {"Card 4111111111111111"};
  const std::string content = ocr_test::pngOf(page);
  std::mutex lock;
  std::condition_variable changed;
  bool decoding = false;
  bool released = false;
  ocr_core::detail::ImageLimits limits;
  limits.beforeDecode = [&](int) {
    std::unique_lock<std::mutex> guard(lock);
    decoding = true;
    changed.notify_all();
    changed.wait(guard, [&] { return released; });
  };
  const auto release = [&] {
    std::lock_guard<std::mutex> guard(lock);
    released = true;
    changed.notify_all();
  };
  std::atomic<bool> stop{false};
  std::future<ocr_core::ImageText> reading = std::async(std::launch::async, [&] {
    return ocr_core::detail::readImageContent(engine_, content, "held.png", limits, [&stop] { return stop.load(); });
  });
  {
    std::unique_lock<std::mutex> guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(60), [&] { return decoding; }));
  }
  stop = true;
  const bool ended = reading.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  EXPECT_TRUE(ended) << "the read waited for the decoder";
  if (!ended) release();
  const ocr_core::ImageText read = reading.get();
  EXPECT_TRUE(read.stopped);
  EXPECT_FALSE(read.read);
  EXPECT_EQ(read.text, "");
  EXPECT_NE(log().find("INFO   OCR of 'held.png' stopped"), std::string::npos) << log();
  if (!ended) return;

  // Abandoned, and still decoding: a new read first waits for it to end (or
  // for its own stop), asking for its stop meanwhile.
  EXPECT_EQ(ocr_core::detail::abandonedWorkRunning(), 1);
  std::atomic<int> asked{0};
  std::atomic<bool> secondDecodeStarted{false};
  ocr_core::detail::ImageLimits watched;
  watched.beforeDecode = [&](int) { secondDecodeStarted = true; };
  std::future<ocr_core::ImageText> next = std::async(std::launch::async, [&] {
    return ocr_core::detail::readImageContent(engine_, content, "next.png", watched, [&asked] {
      ++asked;
      return false;
    });
  });
  EXPECT_TRUE(qvp_test::waitUntil([&] { return asked > 20; }, 60000));
  EXPECT_FALSE(secondDecodeStarted);
  release();
  EXPECT_TRUE(qvp_test::waitUntil([] { return ocr_core::detail::abandonedWorkRunning() == 0; }, 60000));
  ASSERT_EQ(next.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  const ocr_core::ImageText nextRead = next.get();
  EXPECT_TRUE(secondDecodeStarted);
  EXPECT_TRUE(nextRead.read);
  EXPECT_NE(nextRead.text.find("4111111111111111"), std::string::npos) << nextRead.text;

  // A read stopped while it waits for an abandoned decode ends without one.
  {
    std::lock_guard<std::mutex> guard(lock);
    released = false;
    decoding = false;
  }
  std::atomic<bool> stopAgain{false};
  reading = std::async(std::launch::async, [&] {
    return ocr_core::detail::readImageContent(engine_, content, "held.png", limits,
                                              [&stopAgain] { return stopAgain.load(); });
  });
  {
    std::unique_lock<std::mutex> guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(60), [&] { return decoding; }));
  }
  stopAgain = true;
  ASSERT_EQ(reading.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(reading.get().stopped);
  std::atomic<bool> stopWaiting{false};
  secondDecodeStarted = false;
  std::future<ocr_core::ImageText> waiting = std::async(std::launch::async, [&] {
    return ocr_core::detail::readImageContent(engine_, content, "waiting.png", watched, [&stopWaiting] {
      return stopWaiting.load();
    });
  });
  stopWaiting = true;
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(waiting.get().stopped);
  EXPECT_FALSE(secondDecodeStarted);
  release();
  EXPECT_TRUE(qvp_test::waitUntil([] { return ocr_core::detail::abandonedWorkRunning() == 0; }, 60000));
}
