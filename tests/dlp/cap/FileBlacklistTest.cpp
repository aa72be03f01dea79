#include "src/dlp/cap/FileBlacklist.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/TempRoot.h"

namespace {

using cf::FileBlacklist;

// Each test logs below a private root of its own.
class FileBlacklistTest : public testing::Test {
 protected:
  qvp_test::TempRoot root;
};

struct BlacklistCase {
  const char* name;
  std::vector<std::string> entries;
  std::string path;
  bool blocked;
  std::string match;
};

class FileBlacklistMatch : public testing::TestWithParam<BlacklistCase> {
 protected:
  qvp_test::TempRoot root;
};

TEST_P(FileBlacklistMatch, BlocksPathsThatEndWithAnEntry) {
  const BlacklistCase& c = GetParam();
  FileBlacklist blacklist;
  blacklist.setBlacklistedFilesList(c.entries);
  std::string match = "untouched";
  EXPECT_EQ(c.blocked, blacklist.shouldBlockFile(c.path, match));
  EXPECT_EQ(c.blocked ? c.match : "untouched", match);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileBlacklistMatch,
    testing::Values(
        BlacklistCase{"ExtensionInCapitals", {".exe"}, "/Users/a/Setup.EXE", true, ".exe"},
        BlacklistCase{"NameThatIsNotTheEnding", {"setup"}, "/Users/a/setup.exe", false, ""},
        BlacklistCase{"WholeFileName", {"secret.docx"}, "/Users/a/Top-Secret.DOCX", true, "secret.docx"},
        BlacklistCase{"EntryLongerThanPath", {"/users/a/setup.exe"}, "setup.exe", false, ""},
        BlacklistCase{"PathEqualToEntry", {"setup.exe"}, "SETUP.EXE", true, "setup.exe"},
        BlacklistCase{"FirstMatchingEntryInListOrder", {".zip", ".tar.gz", ".gz"}, "/tmp/x.tar.gz", true, ".tar.gz"},
        BlacklistCase{"UpperCaseEntryNeverMatches", {".EXE"}, "/Users/a/setup.EXE", false, ""},
        BlacklistCase{"NonAsciiLettersKeptAsWritten", {"ärger.txt"}, "/Users/a/Ärger.txt", false, ""},
        BlacklistCase{"NonAsciiLettersMatchAsWritten", {"ärger.txt"}, "/Users/a/ärger.TXT", true, "ärger.txt"},
        BlacklistCase{"EmptyList", {}, "/Users/a/setup.exe", false, ""}),
    [](const testing::TestParamInfo<BlacklistCase>& info) { return std::string(info.param.name); });

TEST_F(FileBlacklistTest, SettingReplacesTheWholeListAndResetEmptiesIt) {
  FileBlacklist blacklist;
  std::string match;
  blacklist.setBlacklistedFilesList({".exe"});
  blacklist.setBlacklistedFilesList({".bat"});
  EXPECT_FALSE(blacklist.shouldBlockFile("/Users/a/x.exe", match));
  EXPECT_TRUE(blacklist.shouldBlockFile("/Users/a/x.bat", match));

  blacklist.resetBlacklistedFilesList();
  EXPECT_FALSE(blacklist.shouldBlockFile("/Users/a/x.bat", match));
}

TEST_F(FileBlacklistTest, LogsEachNameOnceAndTheCountAndTheMatch) {
  root.enableLog();
  FileBlacklist blacklist;
  blacklist.setBlacklistedFilesList({".exe", ".bat", ".exe", ".EXE"});
  std::string match;
  ASSERT_TRUE(blacklist.shouldBlockFile("/Users/a/Setup.EXE", match));

  const std::string log = root.logText();
  EXPECT_NE(std::string::npos, log.find("Adding \".exe\" to the files blacklist"));
  EXPECT_NE(std::string::npos, log.find("Adding \".EXE\" to the files blacklist"));
  EXPECT_EQ(log.find("Adding \".exe\""), log.rfind("Adding \".exe\""));
  EXPECT_NE(std::string::npos, log.find("Current files blacklist contains 3 items"));
  EXPECT_NE(std::string::npos, log.find("File /users/a/setup.exe should be blocked (reason: .exe is blacklisted)"));
}

// Scanning threads ask while a policy load replaces the list: an entry on the
// old and on the new list blocks throughout.
TEST_F(FileBlacklistTest, AnEntryKeptByAReplacementBlocksThroughout) {
  FileBlacklist blacklist;
  blacklist.setBlacklistedFilesList({".exe"});
  std::atomic<bool> stop{false};
  std::atomic<int> misses{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      std::string match;
      while (!stop) {
        if (!blacklist.shouldBlockFile("/Users/a/x.exe", match) || match != ".exe") ++misses;
      }
    });
  }
  for (int round = 0; round < 300; ++round) {
    blacklist.setBlacklistedFilesList(round % 2 == 0 ? std::vector<std::string>{".exe", ".bat"}
                                                     : std::vector<std::string>{".exe"});
  }
  stop = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(0, misses);
}

}  // namespace
