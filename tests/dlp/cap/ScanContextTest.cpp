#include "src/dlp/cap/ScanContext.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "StoreServices.h"
#include "support/TempRoot.h"

namespace {

using cf::ScanContext;
using cf::ScannerPolicy;

using qvp_test::StoreServices;

bool recordThreat(ScanContext& context, cf::ThreatType, const char*, const char*, unsigned long, const char*,
                  ActionType, const char*, void*, bool, unsigned long long, const cf::ThreatLocation&,
                  const contextual::MatchInfo&) {
  context.stopRequested = true;
  return true;
}

ScanContext makeContext(const cf::PolicySet& policies, cf::DlpAppServicesInterface* services,
                        const char* destination) {
  return ScanContext("/Users/ann/report.docx", policies, nullptr, cf::FILE_OPERATION_TRANSFER, recordThreat,
                     nullptr, services, cf::ProcessInfo("Finder"), destination, nullptr);
}

TEST(ScanContext, FillsItsFieldsFromTheArguments) {
  auto policy = std::make_shared<ScannerPolicy>("Finance");
  cf::PolicySet policies{policy};
  int userData = 0;
  ScanContext context("Clipboard", policies, nullptr, cf::FILE_OPERATION_CLIPBOARD, recordThreat, &userData,
                      nullptr, cf::ProcessInfo("TextEdit"), "https://upload.example", nullptr);

  EXPECT_EQ("Clipboard", context.path);
  EXPECT_EQ(cf::FILE_OPERATION_CLIPBOARD, context.operation);
  EXPECT_EQ("TextEdit", context.processName);
  EXPECT_EQ("https://upload.example", context.destination);
  ASSERT_EQ(1u, context.policies.size());
  EXPECT_EQ(policy, context.policies[0]);
  EXPECT_EQ(3, policy.use_count()) << "the context shares the policy with the caller's list";
  EXPECT_EQ(&userData, context.userData);
  EXPECT_EQ(recordThreat, context.callback);
  EXPECT_EQ(0, context.lastErrno);
  EXPECT_EQ(0, context.fileSize);
  EXPECT_EQ(0u, context.threatCount);
  EXPECT_TRUE(context.itemName.empty());
  EXPECT_TRUE(context.recipients.empty());
  EXPECT_TRUE(context.contentHash.empty());
  EXPECT_FALSE(context.actionTaken || context.whitelisted || context.stopWhenThresholdReached ||
               context.stopRequested || context.inMetadata || context.notAFile || context.deferredReported);
}

TEST(ScanContext, NullDestinationAndProcessNameAreEmpty) {
  ScanContext context("screen-capture-image", cf::PolicySet(), nullptr, cf::FILE_OPERATION_TRANSFER, nullptr,
                      nullptr, nullptr, cf::ProcessInfo(nullptr), nullptr, nullptr);
  EXPECT_TRUE(context.destination.empty());
  EXPECT_TRUE(context.processName.empty());
  EXPECT_EQ(nullptr, context.callback);
}

TEST(ScanContext, StopsAtReportOnlyWhenTheHostSettingIsOne) {
  struct Case {
    const char* value;  // null: setting absent
    bool withServices;
    bool expected;
  } cases[] = {
      {nullptr, true, false}, {"0", true, false}, {"1", true, true},
      {"2", true, false},     {"1", false, false}, {"yes", true, false},
  };
  for (const Case& c : cases) {
    qvp_test::TempRoot root;
    StoreServices services;
    if (c.value != nullptr) {
      services.store.setOptionString("stop_when_threshold_reached", c.value, false);
    }
    ScanContext context = makeContext(cf::PolicySet(), c.withServices ? &services : nullptr, nullptr);
    EXPECT_EQ(c.expected, context.stopWhenThresholdReached)
        << (c.value ? c.value : "(absent)") << (c.withServices ? " with services" : " without services");
  }
}

// A copy queued for a later scan continues the scan: with two threats counted
// before the copy, a third one in the copy reaches a threshold of 3.
TEST(ScanContext, CopyContinuesTheScanForALaterPass) {
  qvp_test::TempRoot root;
  StoreServices services;
  auto perType = std::make_shared<ScannerPolicy>("PerType");
  auto global = std::make_shared<ScannerPolicy>("Global");
  cf::PolicySet policies{perType, global};
  int userData = 0;
  cf::RizEzeEmailTransferInfo* envelope = reinterpret_cast<cf::RizEzeEmailTransferInfo*>(&userData);
  ScanContext original("/Users/ann/scan.png", policies, nullptr, cf::FILE_OPERATION_DISCOVERY_SCAN, recordThreat,
                       &userData, &services, cf::ProcessInfo("Preview"), "dest", envelope);
  original.itemName = "page1";
  original.mimeType = "image/png";
  original.fileSize = 4096;
  original.contentHash = "0123456789abcdef0123456789abcdef";
  original.notAFile = true;
  original.actionTaken = true;
  for (int i = 0; i < 2; ++i) {
    ++original.typeCounts[perType][cf::THREAT_SSN_US];
    ++original.policyCounts[global];
    original.foundThreats[perType].push_back(
        ScanContext::FoundFileThreatInfo{cf::THREAT_SSN_US, "ssn/us", "078-05-1120", "", "page1", "PerType"});
    ++original.threatCount;
  }
  original.deferredThreats.push_back(
      ScanContext::FoundFileThreatInfo{cf::THREAT_WORD, "word", "secret", "", "page1", "Global"});

  auto copy = std::make_unique<ScanContext>(original);
  ++copy->typeCounts[perType][cf::THREAT_SSN_US];
  ++copy->policyCounts[global];
  copy->foundThreats[perType].push_back(
      ScanContext::FoundFileThreatInfo{cf::THREAT_SSN_US, "ssn/us", "219-09-9999", "", "page1", "PerType"});

  EXPECT_EQ(3u, copy->typeCounts[perType][cf::THREAT_SSN_US]);
  EXPECT_EQ(3u, copy->policyCounts[global]);
  EXPECT_EQ(3u, copy->foundThreats[perType].size());
  EXPECT_EQ("078-05-1120", copy->foundThreats[perType][0].text);
  EXPECT_EQ(2u, copy->threatCount);
  ASSERT_EQ(1u, copy->deferredThreats.size());
  EXPECT_EQ("secret", copy->deferredThreats[0].text);
  // The original's counts are its own.
  EXPECT_EQ(2u, original.typeCounts[perType][cf::THREAT_SSN_US]);
  EXPECT_EQ(2u, original.foundThreats[perType].size());

  EXPECT_EQ(original.path, copy->path);
  EXPECT_EQ(cf::FILE_OPERATION_DISCOVERY_SCAN, copy->operation);
  EXPECT_EQ("Preview", copy->processName);
  EXPECT_EQ("page1", copy->itemName);
  EXPECT_EQ("dest", copy->destination);
  EXPECT_EQ("image/png", copy->mimeType);
  EXPECT_EQ(4096, copy->fileSize);
  EXPECT_EQ(original.contentHash, copy->contentHash);
  EXPECT_TRUE(copy->notAFile);
  EXPECT_TRUE(copy->actionTaken);
  EXPECT_EQ(recordThreat, copy->callback);
  EXPECT_EQ(&userData, copy->userData);
  EXPECT_EQ(&services, copy->services);
  EXPECT_EQ(envelope, copy->emailInfo);
  // Policies are shared, not cloned.
  ASSERT_EQ(2u, copy->policies.size());
  EXPECT_EQ(perType.get(), copy->policies[0].get());
  EXPECT_EQ(global.get(), copy->policies[1].get());

  // The copy outlives the scan that made it.
  long sharesWithCopy = perType.use_count();
  copy.reset();
  EXPECT_LT(perType.use_count(), sharesWithCopy);
}

TEST(ScanContext, FoundThreatRecordCopiesItsSixFields) {
  ScanContext::FoundFileThreatInfo record{cf::THREAT_CREDIT_CARD, "credit-card/visa", std::string("4111\0x", 6),
                                          "VISA", "a.zip (Metadata)", "Cards"};
  ScanContext::FoundFileThreatInfo copy(record);
  EXPECT_EQ(cf::THREAT_CREDIT_CARD, copy.type);
  EXPECT_EQ("credit-card/visa", copy.typeName);
  EXPECT_EQ(6u, copy.text.size()) << "the matched bytes are kept exactly, NUL included";
  EXPECT_EQ("VISA", copy.ruleName);
  EXPECT_EQ("a.zip (Metadata)", copy.itemName);
  EXPECT_EQ("Cards", copy.policyName);
}

TEST(ScanContext, NullLocationCarriesNoPosition) {
  EXPECT_EQ(nullptr, cf::NullThreatLocation.bufferStart);
  EXPECT_EQ(nullptr, cf::NullThreatLocation.bufferEnd);
  EXPECT_EQ(nullptr, cf::NullThreatLocation.matchStart);
  EXPECT_EQ(0u, cf::NullThreatLocation.matchLength);
  EXPECT_EQ(-1, cf::NullThreatLocation.filePosition1);
  EXPECT_EQ(-1, cf::NullThreatLocation.filePosition2);
  EXPECT_EQ(-1, cf::NullThreatLocation.filePosition3);
}

TEST(ScanContext, BlockAndBlockOnlyBecomeBlockActions) {
  EXPECT_EQ(ACTION_TYPE_REPORT, cf::actionTypeOf(cf::CONFIG_ACTION_IGNORE));
  EXPECT_EQ(ACTION_TYPE_BLOCK, cf::actionTypeOf(cf::CONFIG_ACTION_BLOCK));
  EXPECT_EQ(ACTION_TYPE_REPORT, cf::actionTypeOf(cf::CONFIG_ACTION_REPORT));
  EXPECT_EQ(ACTION_TYPE_BLOCK, cf::actionTypeOf(cf::CONFIG_ACTION_BLOCK_ONLY));
}

}  // namespace
