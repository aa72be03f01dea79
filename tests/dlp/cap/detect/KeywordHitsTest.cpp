// What every check of a keyword hit shares: the keyword's place, the policies that
// want the finding, the delimiters and the result after a report.

#include "src/dlp/cap/detect/KeywordHits.h"

#include <gtest/gtest.h>

#include <string>

#include "KeywordScanSupport.h"

namespace {

const unsigned long TEST_CATEGORY = 226;  // a category without a check of its own

// Reports the keyword itself, as e-mail findings, to the policies that want e-mail.
bool reportKeyword(const AC_MATCH* match, unsigned int patternIndex, unsigned long, cf::MatchHandlerParam* param) {
  const cf::KeywordSpan span = cf::keywordSpan(match, patternIndex);
  const cf::PolicyActionList active =
      cf::activeKeywordPolicies(*param, match, patternIndex, &cf::ScannerPolicy::getScanEmail);
  if (active.empty()) return false;
  const bool blocked = cf::reportKeywordHit(*param, "e-mail", param->text + span.start, span.length(), active,
                                            cf::THREAT_EMAIL, span.start);
  return cf::endsSearch(*param, blocked);
}

TEST(KeywordHits, ReportGoesToTheKeywordsPoliciesThatWantTheFinding) {
  qvp_test::KeywordScan scan;
  scan.list.setCallback(TEST_CATEGORY, reportKeyword);
  auto wanting = scan.addPolicy("Wanting");
  wanting->setScanEmail(cf::CONFIG_ACTION_REPORT);
  auto ignoring = scan.addPolicy("Ignoring");
  scan.list.addWord("Secret", TEST_CATEGORY, ignoring, "");
  scan.list.addWord("Secret", TEST_CATEGORY, wanting, "");

  const qvp_test::KeywordSearch found = scan.search("a SECRET here");
  ASSERT_EQ(1u, found.reports.size());
  EXPECT_EQ("secret", found.reports[0].text);
  EXPECT_EQ("Wanting", found.reports[0].policyName);
  EXPECT_EQ(2u, found.reports[0].matchOffset);
  EXPECT_EQ(13u, found.reports[0].bufferLength);
  EXPECT_EQ(0, found.result);
}

TEST(KeywordHits, NoPolicyOfTheScanWantsTheFinding) {
  qvp_test::KeywordScan scan;
  scan.list.setCallback(TEST_CATEGORY, reportKeyword);
  auto other = std::make_shared<cf::ScannerPolicy>("NotInTheScan");
  other->setScanEmail(cf::CONFIG_ACTION_REPORT);
  scan.addPolicy("Scanned");
  scan.list.addWord("secret", TEST_CATEGORY, other, "");
  EXPECT_TRUE(scan.search("secret").reports.empty());
}

TEST(KeywordHits, BlockSetsTheResultAndEndsTheSearch) {
  qvp_test::KeywordScan scan;
  scan.list.setCallback(TEST_CATEGORY, reportKeyword);
  auto blocking = scan.addPolicy("Blocking", cf::CONFIG_ACTION_BLOCK);
  blocking->setScanEmail(cf::CONFIG_ACTION_BLOCK);
  scan.list.addWord("secret", TEST_CATEGORY, blocking, "");

  const qvp_test::KeywordSearch found = scan.search("secret and secret");
  EXPECT_EQ(1, found.result);
  EXPECT_EQ(1u, found.reports.size());
}

TEST(KeywordHits, StopFlagEndsTheSearchWithoutABlock) {
  qvp_test::KeywordScan scan;
  scan.list.setCallback(TEST_CATEGORY, reportKeyword);
  auto policy = scan.addPolicy("Reporting");
  policy->setScanEmail(cf::CONFIG_ACTION_REPORT);
  scan.list.addWord("secret", TEST_CATEGORY, policy, "");

  const qvp_test::KeywordSearch stopped = scan.search("secret and secret", true);
  EXPECT_EQ(0, stopped.result);
  EXPECT_TRUE(stopped.stopped);
  EXPECT_EQ(1u, stopped.reports.size());
  EXPECT_EQ(2u, scan.search("secret and secret").reports.size());
}

}  // namespace
