#include "src/base/rights/FolderQuotas.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempRoot.h"

namespace {

using qvp_test::TempRoot;

const unsigned long long MIB = 1ULL << 20;
const time_t NOW = 1700000000;
const unsigned long long DAY = 86400;

// A sparse file of `size` bytes made by truncate(1), modified at `modified`
// (seconds since 1970) by touch(1).
void makeFile(const TempRoot& root, const std::string& absolutePath, unsigned long long size, time_t modified) {
  root.writeFile(absolutePath, "");
  const std::string path = root.path(absolutePath);
  ASSERT_EQ(qvp_test::runToEnd("/usr/bin/truncate", {"-s", std::to_string(size), path}).exitCode, 0) << path;
  ASSERT_EQ(qvp_test::runToEnd("/usr/bin/touch", {"-d", "@" + std::to_string(modified), path}).exitCode, 0) << path;
}

// Which of `names` (below `folder`) still exist, in the order given.
std::vector<std::string> existing(const TempRoot& root, const std::string& folder,
                                  const std::vector<std::string>& names) {
  std::vector<std::string> kept;
  for (const std::string& name : names) {
    if (root.exists(folder + "/" + name)) kept.push_back(name);
  }
  return kept;
}

// Links planted in `folder`: to a large file and to a folder of large files
// outside it, both old enough for any age limit.
void plantLinks(const TempRoot& root, const std::string& folder) {
  makeFile(root, "/outside/target", 50 * MIB, NOW - 30 * DAY);
  makeFile(root, "/outside/folder/0", 50 * MIB, NOW - 30 * DAY);
  qvp_test::makeDirectories(root.path(folder));
  ASSERT_EQ(symlink(root.path("/outside/target").c_str(), root.path(folder + "/1").c_str()), 0);
  ASSERT_EQ(symlink(root.path("/outside/folder").c_str(), root.path(folder + "/linked").c_str()), 0);
  ASSERT_EQ(mkfifo(root.path(folder + "/2").c_str(), 0600), 0);
}

bool outsideIntact(const TempRoot& root) {
  struct stat status;
  return stat(root.path("/outside/target").c_str(), &status) == 0 && status.st_size == 50 * static_cast<off_t>(MIB) &&
         stat(root.path("/outside/folder/0").c_str(), &status) == 0 && status.st_size == 50 * static_cast<off_t>(MIB);
}

const char SHADOW[] = "/shadow";
const char RECOVERED[] = "/recovered";

TEST(ShadowingQuota, DeletesTheLowestLogIdsUntilTheExcessIsCounted) {
  // Names are hexadecimal log ids: "a" (10) comes before "10" (16) and "2" before
  // "10", whatever the listing or a text sort says. Sizes in MiB.
  const std::vector<std::pair<std::string, unsigned long long>> copies = {
      {"ff", 6}, {"10", 4}, {"2", 4}, {"1f", 4}, {"a", 4}, {"1", 4}, {"20", 4}};
  const std::vector<std::string> byLogId = {"1", "2", "a", "10", "1f", "20", "ff"};
  const struct {
    const char* what;
    unsigned long long maxMiB;
    std::vector<std::string> kept;
  } cases[] = {
      {"10 MiB over: three 4 MiB copies reach the excess", 20, {"10", "1f", "20", "ff"}},
      {"8 MiB over: two copies are exactly enough", 22, {"a", "10", "1f", "20", "ff"}},
      {"exactly at the quota", 30, byLogId},
      {"below the quota", 1000, byLogId},
      {"no room at all", 0, {}},
  };
  for (const auto& c : cases) {
    TempRoot root;
    root.enableLog();
    for (const auto& copy : copies) makeFile(root, std::string(SHADOW) + "/" + copy.first, copy.second * MIB, NOW);
    qvp::shadowing_quota::applyShadowingQuota(root.path(SHADOW).c_str(), c.maxMiB * MIB);
    EXPECT_EQ(existing(root, SHADOW, byLogId), c.kept) << c.what;
  }
}

TEST(ShadowingQuota, LogsTheSizeAndEachRemovedCopy) {
  TempRoot root;
  root.enableLog();
  makeFile(root, "/shadow/1", 3 * MIB, NOW);
  makeFile(root, "/shadow/2", 3 * MIB, NOW);
  qvp::shadowing_quota::applyShadowingQuota(root.path(SHADOW).c_str(), 5 * MIB);
  const std::string log = root.logText();
  EXPECT_NE(log.find("Shadow dir size is: 6291456, max allowed is: 5242880"), std::string::npos) << log;
  EXPECT_NE(log.find("INFO   Will delete 1048576 bytes worth of shadow files"), std::string::npos) << log;
  EXPECT_NE(log.find("Removed excess file: " + root.path("/shadow/1")), std::string::npos) << log;
  EXPECT_TRUE(root.exists("/shadow/2"));
}

TEST(ShadowingQuota, CountsCopiesInSubfolders) {
  TempRoot root;
  makeFile(root, "/shadow/sub/1", 4 * MIB, NOW);
  makeFile(root, "/shadow/2", 4 * MIB, NOW);
  qvp::shadowing_quota::applyShadowingQuota(root.path(SHADOW).c_str(), 5 * MIB);
  EXPECT_FALSE(root.exists("/shadow/sub/1"));
  EXPECT_TRUE(root.exists("/shadow/2"));
}

TEST(ShadowingQuota, OnlyRegularFilesCountAndLinksAreNeverFollowed) {
  TempRoot root;
  makeFile(root, "/shadow/3", 1 * MIB, NOW);
  plantLinks(root, SHADOW);
  // The links' targets would put the folder 100 MiB over.
  qvp::shadowing_quota::applyShadowingQuota(root.path(SHADOW).c_str(), 1 * MIB);
  EXPECT_TRUE(root.exists("/shadow/3"));
  qvp::shadowing_quota::applyShadowingQuota(root.path(SHADOW).c_str(), 0);
  EXPECT_FALSE(root.exists("/shadow/3"));
  EXPECT_TRUE(outsideIntact(root));
  EXPECT_TRUE(root.exists("/shadow/1")) << "the link itself is no copy";
}

TEST(ShadowingQuota, AShadowFolderThatIsALinkIsLeftAlone) {
  TempRoot root;
  makeFile(root, "/elsewhere/1", 4 * MIB, NOW);
  ASSERT_EQ(symlink(root.path("/elsewhere").c_str(), root.path(SHADOW).c_str()), 0);
  qvp::shadowing_quota::applyShadowingQuota(root.path(SHADOW).c_str(), 0);
  EXPECT_TRUE(root.exists("/elsewhere/1"));
}

TEST(RecoveryQuota, DeletesFilesOlderThanTheAgeLimit) {
  const unsigned long long maxAge = 3 * DAY;
  TempRoot root;
  root.enableLog();
  makeFile(root, "/recovered/older", 10, NOW - maxAge - 1);
  makeFile(root, "/recovered/much older", 10, NOW - 10 * maxAge);
  makeFile(root, "/recovered/sub/older too", 10, NOW - maxAge - 100);
  makeFile(root, "/recovered/exactly", 10, NOW - maxAge);
  makeFile(root, "/recovered/young", 10, NOW - 1);
  makeFile(root, "/recovered/future", 10, NOW + DAY);
  qvp::recovery_quota::applyRecoveryQuotaAt(root.path(RECOVERED).c_str(), 5000 * MIB, maxAge, NOW);
  EXPECT_EQ(existing(root, RECOVERED, {"older", "much older", "sub/older too", "exactly", "young", "future"}),
            (std::vector<std::string>{"exactly", "young", "future"}));
  EXPECT_NE(root.logText().find("Removed old file: " + root.path("/recovered/older")), std::string::npos);
}

TEST(RecoveryQuota, UsesTheClockWhenNoTimeIsGiven) {
  TempRoot root;
  const time_t now = time(nullptr);
  makeFile(root, "/recovered/old", 10, now - 3 * DAY - 60);
  makeFile(root, "/recovered/new", 10, now - 3 * DAY + 60);
  qvp::recovery_quota::applyRecoveryQuota(root.path(RECOVERED).c_str(), 5000 * MIB, 3 * DAY);
  EXPECT_FALSE(root.exists("/recovered/old"));
  EXPECT_TRUE(root.exists("/recovered/new"));
}

TEST(RecoveryQuota, DeletesTheOldestFilesWhileOverTheSize) {
  TempRoot root;
  root.enableLog();
  // Names in the opposite order of the times: the age decides, not the name.
  makeFile(root, "/recovered/a", 4 * MIB, NOW - 100);
  makeFile(root, "/recovered/b", 4 * MIB, NOW - 200);
  makeFile(root, "/recovered/c", 4 * MIB, NOW - 300);
  makeFile(root, "/recovered/d", 4 * MIB, NOW - 400);
  qvp::recovery_quota::applyRecoveryQuotaAt(root.path(RECOVERED).c_str(), 9 * MIB, DAY, NOW);
  EXPECT_EQ(existing(root, RECOVERED, {"a", "b", "c", "d"}), (std::vector<std::string>{"a", "b"}));
  const std::string log = root.logText();
  EXPECT_NE(log.find("Recovery dir size is: 16777216, max allowed is: 9437184"), std::string::npos) << log;
  EXPECT_NE(log.find("INFO   Will delete 7340032 bytes worth of recovered files"), std::string::npos) << log;
}

TEST(RecoveryQuota, OnlyRegularFilesCountAndLinksAreNeverFollowed) {
  TempRoot root;
  makeFile(root, "/recovered/kept", 1 * MIB, NOW - 100);
  plantLinks(root, RECOVERED);
  // The targets are old and large: followed, they would be deleted or counted.
  qvp::recovery_quota::applyRecoveryQuotaAt(root.path(RECOVERED).c_str(), 1 * MIB, DAY, NOW);
  EXPECT_TRUE(root.exists("/recovered/kept"));
  EXPECT_TRUE(outsideIntact(root));
  qvp::recovery_quota::applyRecoveryQuotaAt(root.path(RECOVERED).c_str(), 0, 0, NOW);
  EXPECT_FALSE(root.exists("/recovered/kept"));
  EXPECT_TRUE(outsideIntact(root));
}

}  // namespace
