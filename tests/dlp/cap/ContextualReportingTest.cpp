// Findings reported through threat reporting are confirmed by the scanner
// configuration's contextual rule pack before they reach the threat callback.

#include <gtest/gtest.h>

#include "src/dlp/cap/FindingLines.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "RecordedThreat.h"
#include "StoreServices.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/dlp/cap/ThreatReporting.h"
#include "src/dlp/cap/contextual_scan/MatchInfo.h"
#include "src/dlp/cap/contextual_scan/RulePack.h"
#include "support/TempRoot.h"
#include "tests/dlp/cap/PolicyDocumentFixture.h"

namespace {

using Items = std::vector<std::pair<std::string, std::string>>;

// Each report with the contextual match it carried.
struct Recorded {
  std::vector<qvp_test::RecordedThreat> threats;
  std::vector<contextual::MatchInfo> matchInfos;
};

bool recordWithMatchInfo(cf::ScanContext& context, cf::ThreatType type, const char* typeName, const char* text,
                         unsigned long length, const char* ruleName, ActionType action, const char* policyName,
                         void* userData, bool hideNotifications, unsigned long long count,
                         const cf::ThreatLocation& location, const contextual::MatchInfo& matchInfo) {
  Recorded& recorded = *static_cast<Recorded*>(userData);
  recorded.matchInfos.push_back(matchInfo);
  return qvp_test::recordThreat(context, type, typeName, text, length, ruleName, action, policyName,
                                &recorded.threats, hideNotifications, count, location, matchInfo);
}


// A private root whose log is on before anything logs.
// The lines about findings this test looks for are not taken by the tests before
// it in the same minute.
struct LoggedRoot : qvp_test::TempRoot {
  LoggedRoot() {
    enableLog();
    cf::resetFindingLineBudgetsForTesting();
  }
};

class ContextualReporting : public ::testing::Test {
 protected:
  ContextualReporting() : config_(&services_) {
    EXPECT_TRUE(cf::ScannerConfig::LoadBeingBuilt(config_).rulePack().parseRule(qvp_test::SSN_NEEDS_ITS_LABEL));
    context_ = std::make_unique<cf::ScanContext>("/Users/ann/report.docx", cf::PolicySet(), &config_,
                                                 cf::FILE_OPERATION_TRANSFER, recordWithMatchInfo, &recorded,
                                                 &services_, cf::ProcessInfo("Finder"), nullptr, nullptr);
    policy_ = std::make_shared<cf::ScannerPolicy>("Payroll");
    policy_->setPolicyAction(cf::CONFIG_ACTION_REPORT);
    policy_->setThreatThreshold(1, false);
  }

  // Reports the SSN found at `offset` of `buffer` to `policies`, by default
  // the one policy.
  void detectSsn(const std::string& buffer, std::size_t offset, cf::PolicyActionList policies = {}) {
    if (policies.empty()) policies.emplace_back(policy_, cf::CONFIG_ACTION_REPORT);
    const std::string ssn = buffer.substr(offset, 11);
    const auto* start = reinterpret_cast<const unsigned char*>(buffer.data());
    const cf::ThreatLocation location{start, start + buffer.size(), start + offset, 0, -1, -1, -1};
    cf::threatDetected(*context_, "ssn/us", ssn.data(), ssn.size(), policies, cf::THREAT_SSN_US, location, "");
  }

  LoggedRoot root_;
  qvp_test::StoreServices services_;
  cf::ScannerConfig config_;
  std::unique_ptr<cf::ScanContext> context_;
  std::shared_ptr<cf::ScannerPolicy> policy_;

 public:
  Recorded recorded;
};

TEST_F(ContextualReporting, FindingTheEntityRejectsNeverReachesTheCallback) {
  // "ssn" lies further from the number than the entity looks.
  detectSsn("ssn" + std::string(40, ' ') + "015-01-2020", 43);
  EXPECT_TRUE(recorded.threats.empty());
  EXPECT_NE(root_.logText().find("No context match, discarding threat 'ssn/us'"), std::string::npos)
      << root_.logText();
}

TEST_F(ContextualReporting, FindingTheEntityAcceptsCarriesWhatMatchedAndTheScore) {
  detectSsn("Employee SSN: 015-01-2020", 14);
  ASSERT_EQ(1u, recorded.threats.size());
  EXPECT_EQ("015-01-2020", recorded.threats[0].text);
  ASSERT_EQ(1u, recorded.matchInfos.size());
  EXPECT_EQ(Items({{"ssn", "Keyword_SSN"}, {"ssn", "Keyword_SSN"}}), recorded.matchInfos[0].items);
  EXPECT_EQ(80.0f, recorded.matchInfos[0].confidence);
}

// The text around a finding is the same whoever looks for it: a finding that
// several policies share is confirmed once and carries what matched once.
TEST_F(ContextualReporting, AFindingSharedByPoliciesCarriesWhatMatchedOnce) {
  auto other = std::make_shared<cf::ScannerPolicy>("Audit");
  other->setPolicyAction(cf::CONFIG_ACTION_REPORT);
  other->setThreatThreshold(1, false);
  detectSsn("Employee SSN: 015-01-2020", 14, {{policy_, cf::CONFIG_ACTION_REPORT}, {other, cf::CONFIG_ACTION_REPORT}});
  ASSERT_EQ(1u, recorded.threats.size());
  EXPECT_EQ("Payroll", recorded.threats[0].policyName);
  ASSERT_EQ(1u, recorded.matchInfos.size());
  EXPECT_EQ(Items({{"ssn", "Keyword_SSN"}, {"ssn", "Keyword_SSN"}}), recorded.matchInfos[0].items);
  EXPECT_NE(root_.logText().find("We have a match! (matched policies: 'Payroll' and 1 more)"), std::string::npos);

  // Rejected for one, rejected for all, with one line.
  detectSsn("ssn" + std::string(40, ' ') + "015-01-2020", 43,
            {{policy_, cf::CONFIG_ACTION_REPORT}, {other, cf::CONFIG_ACTION_REPORT}});
  EXPECT_EQ(1u, recorded.threats.size());
  EXPECT_NE(root_.logText().find("discarding threat 'ssn/us' *******2020 (length 11) (policies: 'Payroll' and 1 more)"),
            std::string::npos)
      << root_.logText();
}

TEST_F(ContextualReporting, WhatTheContextMatchedIsLoggedOnlyMasked) {
  // The entity's evidence is the number itself, found again by an expression.
  ASSERT_TRUE(cf::ScannerConfig::LoadBeingBuilt(config_).rulePack().parseRule(
      "<RulePackage><Rules>"
      "<Entity id=\"SSN/USA\" recommendedConfidence=\"50\">"
      "<Pattern><IdMatch idRef=\"Func_SSN\"/><Match idRef=\"Regex_SSN\"/></Pattern></Entity>"
      "<Regex id=\"Regex_SSN\">[0-9]{3}-[0-9]{2}-[0-9]{4}</Regex>"
      "</Rules></RulePackage>"));
  detectSsn("Employee 015-01-2020", 9);
  ASSERT_EQ(1u, recorded.matchInfos.size());
  EXPECT_EQ(Items({{"015-01-2020", "Regex_SSN"}}), recorded.matchInfos[0].items);
  const std::string log = root_.logText();
  EXPECT_NE(log.find("Matched context item: "), std::string::npos) << log;
  EXPECT_EQ(log.find("015-01-2020"), std::string::npos) << log;
}

}  // namespace
