#include "src/dlp/cap/LocationRules.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/TempRoot.h"

namespace {

using cf::LocationRules;

constexpr bool BLACKLISTED = true;
constexpr bool WHITELISTED = false;
constexpr bool SUBFOLDERS = true;
constexpr bool FOLDER_ONLY = false;

struct LocationCase {
  const char* name;
  std::vector<std::string> folders;
  std::string path;
  bool includeSubfolders;
  bool matches;
};

// Each case fills one list and asks it; the other list holds the same folders
// and must never answer for it.
class LocationRulesMatch : public testing::TestWithParam<LocationCase> {
 protected:
  qvp_test::TempRoot root;
};

TEST_P(LocationRulesMatch, MatchesTheFolderOfThePath) {
  const LocationCase& c = GetParam();
  LocationRules blacklist;
  blacklist.setBlacklistedLocations(c.folders);
  EXPECT_EQ(c.matches, blacklist.checkLocation(c.path, BLACKLISTED, c.includeSubfolders));
  EXPECT_FALSE(blacklist.checkLocation(c.path, WHITELISTED, c.includeSubfolders));

  LocationRules whitelist;
  whitelist.setWhitelistedLocations(c.folders);
  EXPECT_EQ(c.matches, whitelist.checkLocation(c.path, WHITELISTED, c.includeSubfolders));
  EXPECT_FALSE(whitelist.checkLocation(c.path, BLACKLISTED, c.includeSubfolders));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LocationRulesMatch,
    testing::Values(
        LocationCase{"FileInTheFolder", {"/users/a/secret"}, "/Users/a/secret/x.txt", FOLDER_ONLY, true},
        LocationCase{"FileInASubfolderWithoutSubfolders", {"/users/a/secret"}, "/Users/a/secret/b/x.txt",
                     FOLDER_ONLY, false},
        LocationCase{"FileInASubfolderWithSubfolders", {"/users/a/secret"}, "/Users/a/secret/b/x.txt", SUBFOLDERS,
                     true},
        LocationCase{"EntryInsideALongerFolderWithSubfolders", {"/users/a/secret"},
                     "/Volumes/u/users/a/secret/b/x.txt", SUBFOLDERS, true},
        LocationCase{"EndOfALongerFolder", {"/users/a/secret"}, "/Volumes/u/Users/A/Secret/x.txt", FOLDER_ONLY,
                     true},
        LocationCase{"FolderNameThatOnlyBeginsWithTheEntry", {"/users/a/secret"}, "/Users/a/secrets/x.txt",
                     FOLDER_ONLY, false},
        LocationCase{"FileNameIsNotPartOfTheFolder", {"/users/a/x.txt"}, "/Users/a/x.txt", SUBFOLDERS, false},
        LocationCase{"SecondEntryMatches", {"/users/b", "/users/a/secret"}, "/Users/a/secret/x.txt", FOLDER_ONLY,
                     true},
        LocationCase{"EntryLongerThanTheFolder", {"/users/a/secret/"}, "/Users/a/secret/x.txt", SUBFOLDERS,
                     false},
        LocationCase{"UpperCaseEntryNeverMatches", {"/Users/a/secret"}, "/Users/a/secret/x.txt", SUBFOLDERS,
                     false},
        LocationCase{"PathWithoutASlash", {""}, "x.txt", SUBFOLDERS, false},
        LocationCase{"EmptyEntryWithSubfolders", {""}, "/Users/a/x.txt", SUBFOLDERS, true},
        LocationCase{"EmptyList", {}, "/Users/a/secret/x.txt", SUBFOLDERS, false}),
    [](const testing::TestParamInfo<LocationCase>& info) { return std::string(info.param.name); });

class LocationRulesTest : public testing::Test {
 protected:
  qvp_test::TempRoot root;
};

TEST_F(LocationRulesTest, EachListIsReplacedAndResetOnItsOwn) {
  LocationRules rules;
  rules.setBlacklistedLocations({"/users/a/old"});
  rules.setBlacklistedLocations({"/users/a/secret"});
  rules.setWhitelistedLocations({"/users/a/public"});
  EXPECT_FALSE(rules.checkLocation("/Users/a/old/x.txt", BLACKLISTED, FOLDER_ONLY));
  EXPECT_TRUE(rules.checkLocation("/Users/a/secret/x.txt", BLACKLISTED, FOLDER_ONLY));

  rules.resetBlacklistedLocations();
  EXPECT_FALSE(rules.checkLocation("/Users/a/secret/x.txt", BLACKLISTED, FOLDER_ONLY));
  EXPECT_TRUE(rules.checkLocation("/Users/a/public/x.txt", WHITELISTED, FOLDER_ONLY));

  rules.setBlacklistedLocations({"/users/a/secret"});
  rules.resetWhitelistedLocations();
  EXPECT_FALSE(rules.checkLocation("/Users/a/public/x.txt", WHITELISTED, FOLDER_ONLY));
  EXPECT_TRUE(rules.checkLocation("/Users/a/secret/x.txt", BLACKLISTED, FOLDER_ONLY));
}

TEST_F(LocationRulesTest, LogsEachFolderOnceAndTheCountsAndTheMatch) {
  root.enableLog();
  LocationRules rules;
  rules.setWhitelistedLocations({"/users/a/public", "/users/a/public", "/users/b"});
  rules.setBlacklistedLocations({"/users/a/secret"});
  ASSERT_TRUE(rules.checkLocation("/Users/a/Secret/x.txt", BLACKLISTED, FOLDER_ONLY));
  ASSERT_TRUE(rules.checkLocation("/Users/a/public/y.txt", WHITELISTED, FOLDER_ONLY));

  const std::string log = root.logText();
  EXPECT_NE(std::string::npos, log.find("Adding \"/users/a/public\" to the location whitelisted files"));
  EXPECT_EQ(log.find("Adding \"/users/a/public\""), log.rfind("Adding \"/users/a/public\""));
  EXPECT_NE(std::string::npos, log.find("Whitelisted locations list contains 2 items"));
  EXPECT_NE(std::string::npos, log.find("Adding \"/users/a/secret\" to the location blacklisted files"));
  EXPECT_NE(std::string::npos, log.find("Blacklisted locations list contains 1 items"));
  EXPECT_NE(std::string::npos,
            log.find("File: /Users/a/Secret/x.txt matched location: /users/a/secret which is blacklisted"));
  EXPECT_NE(std::string::npos,
            log.find("File: /Users/a/public/y.txt matched location: /users/a/public which is whitelisted"));
}

// Scanning threads ask while a policy load replaces both lists: a folder on the
// old and on the new lists matches throughout, in its own list only.
TEST_F(LocationRulesTest, AFolderKeptByAReplacementMatchesThroughout) {
  LocationRules rules;
  rules.setBlacklistedLocations({"/users/a/secret"});
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!stop) {
        if (!rules.checkLocation("/Users/a/secret/x.txt", BLACKLISTED, FOLDER_ONLY)) ++wrong;
        if (rules.checkLocation("/Users/a/secret/x.txt", WHITELISTED, SUBFOLDERS)) ++wrong;
      }
    });
  }
  for (int round = 0; round < 300; ++round) {
    rules.setBlacklistedLocations(round % 2 == 0 ? std::vector<std::string>{"/users/b", "/users/a/secret"}
                                                 : std::vector<std::string>{"/users/a/secret"});
    rules.setWhitelistedLocations({"/users/b"});
    rules.resetWhitelistedLocations();
  }
  stop = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(0, wrong);
}

}  // namespace
