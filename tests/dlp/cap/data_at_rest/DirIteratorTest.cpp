#include "src/dlp/cap/data_at_rest/DirIterator.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempRoot.h"

namespace {

using qvp::DbFile;
using qvp::DirIterator;
using qvp_test::TempRoot;

// Every path the walk yields, in walk order.
std::vector<std::string> walk(const std::string& root, bool recursive, DirIterator::IgnoreCallback ignore = nullptr,
                              void* userData = nullptr) {
  std::vector<std::string> paths;
  for (DirIterator files(root.c_str(), ignore, userData, recursive); files.hasNext();) {
    paths.push_back(files.next()->fileName());
  }
  return paths;
}

std::vector<std::string> sorted(std::vector<std::string> paths) {
  std::sort(paths.begin(), paths.end());
  return paths;
}

class DirIteratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = root_.path("/walk");
    root_.writeFile("/walk/a.txt", "a");
    root_.writeFile("/walk/sub/b.txt", "bb");
    root_.writeFile("/walk/sub/deeper/c.txt", "ccc");
    qvp_test::makeDirectories(base_ + "/empty");
    ASSERT_EQ(0, symlink((base_ + "/a.txt").c_str(), (base_ + "/link.txt").c_str()));
    ASSERT_EQ(0, symlink((base_ + "/sub").c_str(), (base_ + "/linked-folder").c_str()));
    ASSERT_EQ(0, mkfifo((base_ + "/pipe").c_str(), 0600));
  }

  TempRoot root_;
  std::string base_;
};

TEST_F(DirIteratorTest, RecursiveWalkYieldsRegularFilesOfEveryLevelOnly) {
  EXPECT_EQ(sorted({base_ + "/a.txt", base_ + "/sub/b.txt", base_ + "/sub/deeper/c.txt"}),
            sorted(walk(base_, true)));
  // A trailing '/' on the root changes nothing.
  EXPECT_EQ(sorted({base_ + "/a.txt", base_ + "/sub/b.txt", base_ + "/sub/deeper/c.txt"}),
            sorted(walk(base_ + "/", true)));
}

TEST_F(DirIteratorTest, FlatWalkStaysInTheRootFolder) {
  EXPECT_EQ(std::vector<std::string>{base_ + "/a.txt"}, walk(base_, false));
}

TEST_F(DirIteratorTest, SubfolderFilesComeTogetherDepthFirst) {
  const std::vector<std::string> paths = walk(base_, true);
  ASSERT_EQ(3u, paths.size());
  // The two files below "sub" are handed out one after the other.
  const auto b = std::find(paths.begin(), paths.end(), base_ + "/sub/b.txt") - paths.begin();
  const auto c = std::find(paths.begin(), paths.end(), base_ + "/sub/deeper/c.txt") - paths.begin();
  EXPECT_EQ(1, std::abs(static_cast<int>(b - c)));
}

TEST_F(DirIteratorTest, IgnoredPathsAreSkippedAndIgnoredFoldersNotEntered) {
  struct Seen {
    std::vector<std::string> asked;
  } seen;
  auto ignoreSub = [](const char* path, void* userData) {
    static_cast<Seen*>(userData)->asked.push_back(path);
    const std::string text(path);
    return text.size() >= 4 && text.compare(text.size() - 4, 4, "/sub") == 0;
  };
  EXPECT_EQ(std::vector<std::string>{base_ + "/a.txt"}, walk(base_, true, ignoreSub, &seen));
  EXPECT_NE(seen.asked.end(), std::find(seen.asked.begin(), seen.asked.end(), base_ + "/sub"));
  EXPECT_EQ(seen.asked.end(), std::find(seen.asked.begin(), seen.asked.end(), base_ + "/sub/b.txt"));
}

TEST_F(DirIteratorTest, MissingOrEmptyFolderYieldsNothing) {
  const std::string logFile = root_.enableLog();
  EXPECT_TRUE(walk(base_ + "/empty", true).empty());
  EXPECT_TRUE(walk(base_ + "/missing", true).empty());
  EXPECT_NE(std::string::npos, root_.logText().find("opendir failed: 2, "));
  EXPECT_NE(std::string::npos, root_.logText().find("for: " + base_ + "/missing/"));
}

TEST_F(DirIteratorTest, RecordCarriesSizeAndUtcModificationTime) {
  const qvp_test::RunResult touched =
      qvp_test::runToEnd("/usr/bin/touch", {"-d", "@1551967509", base_ + "/sub/deeper/c.txt"});
  ASSERT_EQ(0, touched.exitCode);
  DirIterator files((base_ + "/sub/deeper").c_str(), nullptr, nullptr, true);
  ASSERT_TRUE(files.hasNext());
  const DbFile* file = files.next();
  EXPECT_EQ(base_ + "/sub/deeper/c.txt", file->fileName());
  EXPECT_EQ("2019-03-07 14:05:09", file->lastWriteTime());
  EXPECT_EQ(3, file->fileSize());
  EXPECT_FALSE(files.hasNext());
}

TEST(DbFile, UnreadablePathKeepsTimeAndSize) {
  DbFile file(7);
  EXPECT_EQ(7, file.scanJobId());
  EXPECT_TRUE(file.updateWithData("/no/such/file/anywhere", -1));
  EXPECT_EQ("/no/such/file/anywhere", file.fileName());
  EXPECT_EQ("", file.lastWriteTime());
  EXPECT_EQ(0, file.fileSize());
}

}  // namespace
