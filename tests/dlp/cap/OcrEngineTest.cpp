#include "src/dlp/cap/OcrEngine.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tesseract/baseapi.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "src/util/ProgramLocation.h"
#include "support/ChildProcess.h"
#include "support/TempRoot.h"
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
