#include "src/base/events/FindingsSpill.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/EnvironmentSetting.h"
#include "support/TempRoot.h"

namespace {

using qvp::DispatchedFinding;
using qvp::FindingsSpill;

DispatchedFinding finding(int number) {
  DispatchedFinding made;
  made.type = 28 + number % 2;
  made.path = "/Users/ann/report " + std::to_string(number) + ".txt -> https://files.example.com";
  made.fileSize = 1000000000000LL + number;
  made.threatName = "credit-card/visa";
  made.matchedText = "4111111XXXXXXXXX";
  made.processName = "Safari";
  made.policyName = "Cards|with a bar";
  made.ruleName = std::string("rule\0with a NUL", 15);
  made.hideNotifications = number % 3 == 0;
  made.noFileContent = number % 2 == 0;
  made.objectId = 18446744073709551615ULL - number;
  made.parameters.set("hash", "0123456789abcdef0123456789abcdef");
  if (number % 2 == 1) made.parameters.set("block_failed", "verdict not applied: no verdict within 30000 ms");
  return made;
}

// The names in `folder`.
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  DIR* opened = opendir(folder.c_str());
  if (opened == nullptr) return names;
  while (const dirent* entry = readdir(opened)) {
    if (entry->d_name[0] != '.') names.push_back(entry->d_name);
  }
  closedir(opened);
  return names;
}

void expectSame(const DispatchedFinding& read, const DispatchedFinding& written) {
  EXPECT_EQ(read.type, written.type);
  EXPECT_EQ(read.path, written.path);
  EXPECT_EQ(read.fileSize, written.fileSize);
  EXPECT_EQ(read.threatName, written.threatName);
  EXPECT_EQ(read.matchedText, written.matchedText);
  EXPECT_EQ(read.processName, written.processName);
  EXPECT_EQ(read.policyName, written.policyName);
  EXPECT_EQ(read.ruleName, written.ruleName);
  EXPECT_EQ(read.hideNotifications, written.hideNotifications);
  EXPECT_EQ(read.noFileContent, written.noFileContent);
  EXPECT_EQ(read.objectId, written.objectId);
  EXPECT_EQ(read.parameters.values(), written.parameters.values());
  EXPECT_FALSE(read.file) << "a spilled finding keeps no file";
}

// Spilled findings come back whole and in order, a chunk at a time, from a file
// that has no name left in the temporary folder.
TEST(FindingsSpill, FindingsComeBackWholeInOrderFromAFileWithoutAName) {
  qvp_test::TempRoot root;
  const std::string folder = root.path("/spills");
  qvp_test::makeDirectories(folder);
  qvp_test::EnvironmentSetting temporary("TMPDIR", folder.c_str());
  std::unique_ptr<FindingsSpill> spill = FindingsSpill::create();
  ASSERT_TRUE(spill);
  for (int i = 0; i < 25; ++i) ASSERT_TRUE(spill->append(finding(i)));
  EXPECT_EQ(spill->unread(), 25u);
  EXPECT_EQ(namesIn(folder), std::vector<std::string>()) << "unlinked when made";

  int next = 0;
  for (const size_t chunk : {10u, 10u, 10u}) {
    const std::vector<DispatchedFinding> read = spill->readNext(chunk);
    for (const DispatchedFinding& each : read) expectSame(each, finding(next++));
  }
  EXPECT_EQ(next, 25);
  EXPECT_EQ(spill->unread(), 0u);
  EXPECT_TRUE(spill->readNext(10).empty());
}

// The spills are bounded in number: past them none is made, with its line.
TEST(FindingsSpill, NoMoreThanTheirLimitAreOpen) {
  qvp_test::TempRoot root;
  root.enableLog();
  std::vector<std::unique_ptr<FindingsSpill>> spills;
  for (size_t i = 0; i < FindingsSpill::SPILLS_LIMIT; ++i) {
    spills.push_back(FindingsSpill::create());
    ASSERT_TRUE(spills.back()) << i;
  }
  EXPECT_FALSE(FindingsSpill::create());
  EXPECT_NE(root.logText().find("ERROR  findings not spilled: 16 spills are open"), std::string::npos)
      << root.logText();
  spills.pop_back();
  EXPECT_TRUE(FindingsSpill::create()) << "a spill that goes makes room";
}

}  // namespace
