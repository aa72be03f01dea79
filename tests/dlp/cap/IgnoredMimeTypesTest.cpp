#include "src/dlp/cap/IgnoredMimeTypes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/TempRoot.h"

namespace {

using cf::IgnoredMimeTypes;

class IgnoredMimeTypesTest : public testing::Test {
 protected:
  qvp_test::TempRoot root;
};

TEST_F(IgnoredMimeTypesTest, ScansEveryTypeWithAnEmptyList) {
  IgnoredMimeTypes ignored;
  EXPECT_TRUE(ignored.shouldScanMimeType("image/png"));
  EXPECT_TRUE(ignored.shouldScanMimeType(""));
}

TEST_F(IgnoredMimeTypesTest, IgnoresExactlyTheListedTypes) {
  IgnoredMimeTypes ignored;
  ignored.setIgnoredMimesList({"image/png", "text/x-c"});
  EXPECT_FALSE(ignored.shouldScanMimeType("image/png"));
  EXPECT_FALSE(ignored.shouldScanMimeType("text/x-c"));
  EXPECT_TRUE(ignored.shouldScanMimeType("IMAGE/PNG"));
  EXPECT_TRUE(ignored.shouldScanMimeType("image/pn"));
  EXPECT_TRUE(ignored.shouldScanMimeType("text/x-c++"));
  EXPECT_TRUE(ignored.shouldScanMimeType("image"));
}

TEST_F(IgnoredMimeTypesTest, SettingReplacesTheWholeListAndResetEmptiesIt) {
  IgnoredMimeTypes ignored;
  ignored.setIgnoredMimesList({"image/png"});
  ignored.setIgnoredMimesList({"image/gif"});
  EXPECT_TRUE(ignored.shouldScanMimeType("image/png"));
  EXPECT_FALSE(ignored.shouldScanMimeType("image/gif"));

  ignored.resetIgnoredMimesList();
  EXPECT_TRUE(ignored.shouldScanMimeType("image/gif"));
}

TEST_F(IgnoredMimeTypesTest, LogsEachTypeOnceAndTheCountAndTheSkip) {
  root.enableLog();
  IgnoredMimeTypes ignored;
  ignored.setIgnoredMimesList({"image/png", "image/png", "image/gif"});
  ASSERT_FALSE(ignored.shouldScanMimeType("image/png"));

  const std::string log = root.logText();
  EXPECT_NE(std::string::npos, log.find("Adding \"image/png\" mime type to the ignored mime types list"));
  EXPECT_EQ(log.find("Adding \"image/png\""), log.rfind("Adding \"image/png\""));
  EXPECT_NE(std::string::npos, log.find("Current ignored MIME types list contains 2 items"));
  EXPECT_NE(std::string::npos, log.find("The mime type image/png is ignored, skipping file scanning"));
}

// Scanning threads ask while a policy load replaces the list: a type on the old
// and on the new list stays ignored throughout.
TEST_F(IgnoredMimeTypesTest, ATypeKeptByAReplacementStaysIgnoredThroughout) {
  IgnoredMimeTypes ignored;
  ignored.setIgnoredMimesList({"image/png"});
  std::atomic<bool> stop{false};
  std::atomic<int> scanned{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!stop) {
        if (ignored.shouldScanMimeType("image/png")) ++scanned;
      }
    });
  }
  for (int round = 0; round < 300; ++round) {
    ignored.setIgnoredMimesList(round % 2 == 0 ? std::vector<std::string>{"image/gif", "image/png"}
                                               : std::vector<std::string>{"image/png"});
  }
  stop = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(0, scanned);
}

}  // namespace
