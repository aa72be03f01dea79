#include "src/dlp/cap/ThreatReporting.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "RecordedThreat.h"
#include "StoreServices.h"
#include "src/dlp/cap/FindingLines.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/dlp/cap/contextual_scan/MatchInfo.h"
#include "support/TempRoot.h"

namespace {

using cf::ConfigActionType;
using cf::PolicyActionList;
using cf::ScanContext;
using cf::ScannerPolicy;
using qvp_test::StoreServices;

constexpr ConfigActionType IGNORE = cf::CONFIG_ACTION_IGNORE;
constexpr ConfigActionType BLOCK = cf::CONFIG_ACTION_BLOCK;
constexpr ConfigActionType REPORT = cf::CONFIG_ACTION_REPORT;
constexpr ConfigActionType BLOCK_ONLY = cf::CONFIG_ACTION_BLOCK_ONLY;

constexpr int NOTHING = 0;
constexpr int BLOCKED = 1;
constexpr int REPORTED = 2;
constexpr int COUNTED = 3;

using Report = qvp_test::RecordedThreat;
using qvp_test::recordThreat;

// A private root whose log, when on, is on before anything logs.
// The lines about findings a test looks for are not taken by the tests before
// it in the same minute.
struct LoggedRoot : qvp_test::TempRoot {
  explicit LoggedRoot(bool logged = true) {
    if (logged) enableLog();
    cf::resetFindingLineBudgetsForTesting();
  }
};

std::shared_ptr<ScannerPolicy> makePolicy(const char* name, ConfigActionType policyAction, int threshold = 1,
                                          bool global = false) {
  auto policy = std::make_shared<ScannerPolicy>(name);
  policy->setPolicyAction(policyAction);
  policy->setThreatThreshold(threshold, global);
  return policy;
}

// The host settings a scan starts with; null leaves a setting absent.
struct HostSettings {
  const char* limitThreatsReported = nullptr;
  const char* stopWhenThresholdReached = nullptr;
  bool withConfig = true;
  bool withCallback = true;
  // Off for scans of many findings: the process writes a bounded number of
  // finding lines a minute, which later tests look for.
  bool withLog = true;
};

// One scan of one file under a private root with its log on: host services over a
// real settings store, a scanner configuration, and a callback that records every
// report. Each finding lies in a buffer of its own, so the location handed to the
// callback can be told apart.
class Scan {
 public:
  explicit Scan(const HostSettings& settings = HostSettings()) : root_(settings.withLog), config_(&services_) {
    if (settings.limitThreatsReported != nullptr) {
      services_.store.setOptionString("limit.threats.reported", settings.limitThreatsReported, false);
    }
    if (settings.stopWhenThresholdReached != nullptr) {
      services_.store.setOptionString("stop_when_threshold_reached", settings.stopWhenThresholdReached, false);
    }
    newScan("/Users/ann/report.docx", settings);
  }

  // Replaces the scan by a new one of `path` (the one before ends).
  void newScan(const std::string& path, const HostSettings& settings = HostSettings(),
               const std::string& requester = "") {
    context = std::make_unique<ScanContext>(path, cf::PolicySet(), settings.withConfig ? &config_ : nullptr,
                                            cf::FILE_OPERATION_TRANSFER,
                                            settings.withCallback ? recordThreat : nullptr, &reports, &services_,
                                            cf::ProcessInfo("Finder"), nullptr, nullptr);
    context->requester = requester;
  }

  // `accounting`: what the list's owner keeps beside it, if anything.
  int detect(const PolicyActionList& policies, cf::ThreatType type, const char* typeName, const std::string& text,
             const char* ruleName = "", cf::ListAccounting* accounting = nullptr) {
    buffers_.push_back(std::make_unique<std::string>("text before " + text + " text after"));
    const auto* start = reinterpret_cast<const unsigned char*>(buffers_.back()->data());
    lastMatchStart = start + 12;
    const cf::ThreatLocation location{start, start + buffers_.back()->size(), lastMatchStart, 0, -1, -1, -1};
    return cf::threatDetected(*context, typeName, text.data(), text.size(), policies, type, location, ruleName,
                              accounting);
  }

  int detectSsn(const PolicyActionList& policies, const std::string& text) {
    return detect(policies, cf::THREAT_SSN_US, "ssn/us", text);
  }

  int detectFileLevel(const PolicyActionList& policies, const char* typeName, const std::string& text) {
    return cf::threatDetected(*context, typeName, text.data(), text.size(), policies, cf::THREAT_FILE_LEVEL,
                              cf::NullThreatLocation, "");
  }

  std::string log() const { return root_.logText(); }
  bool logged(const std::string& line) const { return log().find(line) != std::string::npos; }

  std::vector<std::string> reportedTexts() const {
    std::vector<std::string> texts;
    for (const Report& report : reports) texts.push_back(report.text);
    return texts;
  }

  static std::vector<std::string> textsOf(const std::vector<ScanContext::FoundFileThreatInfo>& records) {
    std::vector<std::string> texts;
    for (const auto& record : records) texts.push_back(record.text);
    return texts;
  }

  std::vector<std::string> collected(const std::shared_ptr<ScannerPolicy>& policy) {
    return textsOf(context->foundThreats[policy]);
  }

 private:
  LoggedRoot root_;
  StoreServices services_;
  cf::ScannerConfig config_;
  std::vector<std::unique_ptr<std::string>> buffers_;

 public:
  std::vector<Report> reports;
  std::unique_ptr<ScanContext> context;
  const unsigned char* lastMatchStart = nullptr;
};

using Texts = std::vector<std::string>;

TEST(ThreatReporting, WithoutACallbackNothingIsCounted) {
  Scan scan(HostSettings{nullptr, nullptr, true, false});
  auto policy = makePolicy("Finance", REPORT);
  EXPECT_EQ(NOTHING, scan.detectSsn({{policy, BLOCK}}, "078-05-1120"));
  EXPECT_EQ(NOTHING, scan.detectFileLevel({{policy, BLOCK}}, "file-type", "application/pdf"));
  EXPECT_EQ(0u, scan.context->threatCount);
  EXPECT_TRUE(scan.context->foundThreats.empty());
  EXPECT_TRUE(scan.context->typeCounts.empty());
  EXPECT_FALSE(scan.context->actionTaken);
}

TEST(ThreatReporting, NoPoliciesMeansNothingToDo) {
  Scan scan;
  EXPECT_EQ(NOTHING, scan.detectSsn({}, "078-05-1120"));
  EXPECT_EQ(0u, scan.context->threatCount);
  EXPECT_TRUE(scan.reports.empty());
}

// A policy's action and its pair's action, with the scan result, whether the
// callback hears of the finding and with which action.
struct ActionCase {
  ConfigActionType policyAction;
  ConfigActionType pairAction;
  int result;
  bool callback;
  ActionType reportedAction;
};

// Threshold 1: the first finding reaches it; the pair's action decides block or
// report, and a block-only policy keeps its findings from the callback.
TEST(ThreatReporting, ThresholdOneActsByThePairsAction) {
  const ActionCase cases[] = {
      {REPORT, REPORT, REPORTED, true, ACTION_TYPE_REPORT},
      {BLOCK, BLOCK, BLOCKED, true, ACTION_TYPE_BLOCK},
      {REPORT, BLOCK, BLOCKED, true, ACTION_TYPE_BLOCK},
      {BLOCK, BLOCK_ONLY, BLOCKED, true, ACTION_TYPE_BLOCK},
      {BLOCK, IGNORE, REPORTED, true, ACTION_TYPE_REPORT},
      {BLOCK_ONLY, BLOCK_ONLY, BLOCKED, false, ACTION_TYPE_REPORT},
      {BLOCK_ONLY, BLOCK, BLOCKED, false, ACTION_TYPE_REPORT},
      {BLOCK_ONLY, REPORT, REPORTED, false, ACTION_TYPE_REPORT},
  };
  for (const ActionCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "policy action " << c.policyAction << ", pair action " << c.pairAction);
    Scan scan;
    auto policy = makePolicy("Finance", c.policyAction);
    policy->setHideNotifications(true);
    EXPECT_EQ(c.result, scan.detect({{policy, c.pairAction}}, cf::THREAT_SSN_US, "ssn/us", "078-05-1120", "US"));
    if (c.callback) {
      ASSERT_EQ(1u, scan.reports.size());
      const Report& report = scan.reports[0];
      EXPECT_EQ(cf::THREAT_SSN_US, report.type);
      EXPECT_EQ("ssn/us", report.typeName);
      EXPECT_EQ("078-05-1120", report.text);
      EXPECT_EQ("US", report.ruleName);
      EXPECT_EQ(c.reportedAction, report.action);
      EXPECT_EQ("Finance", report.policyName);
      EXPECT_TRUE(report.hideNotifications);
      EXPECT_EQ(0u, report.count);
      EXPECT_EQ(scan.lastMatchStart, report.matchStart) << "the location of the finding that reached the threshold";
    } else {
      EXPECT_TRUE(scan.reports.empty());
    }
    EXPECT_TRUE(scan.collected(policy).empty()) << "the list starts again after the policy acted";
    EXPECT_EQ(1u, scan.context->typeCounts[policy][cf::THREAT_SSN_US]);
    EXPECT_EQ(1u, scan.context->threatCount);
    EXPECT_TRUE(scan.context->actionTaken);
    EXPECT_FALSE(scan.context->stopRequested);
    EXPECT_TRUE(scan.context->deferredThreats.empty());
  }
}

TEST(ThreatReporting, SameFindingTwiceBelowTheThresholdIsCountedOnce) {
  Scan scan;
  auto policy = makePolicy("Finance", REPORT, 3);
  const PolicyActionList pairs{{policy, REPORT}};
  EXPECT_EQ(COUNTED, scan.detectSsn(pairs, "078-05-1120"));
  EXPECT_EQ(COUNTED, scan.detectSsn(pairs, "078-05-1120"));
  EXPECT_EQ(1u, scan.context->typeCounts[policy][cf::THREAT_SSN_US]);
  EXPECT_EQ(Texts{"078-05-1120"}, scan.collected(policy));
  EXPECT_EQ(2u, scan.context->threatCount) << "every confirmed finding counts for the scan";
  EXPECT_TRUE(scan.logged("DEBUG  Current threat: ssn/us *******1120 (length 11) is already in the ThreatsList ["))
      << scan.log();

  // Another rule or another type name is another finding.
  EXPECT_EQ(COUNTED, scan.detect(pairs, cf::THREAT_SSN_US, "ssn/us", "078-05-1120", "other rule"));
  EXPECT_EQ(REPORTED, scan.detect(pairs, cf::THREAT_SSN_US, "ssn/us/other", "078-05-1120"));
  EXPECT_EQ(3u, scan.reports.size()) << "every record of the type that reached the threshold";
}

TEST(ThreatReporting, ItemAndPolicyNamesDoNotMakeAFindingNew) {
  Scan scan;
  auto policy = makePolicy("Finance", REPORT, 2);
  const PolicyActionList pairs{{policy, REPORT}};
  scan.context->itemName = "a.txt";
  EXPECT_EQ(COUNTED, scan.detectSsn(pairs, "078-05-1120"));
  scan.context->itemName = "b.txt";
  scan.context->inMetadata = true;
  EXPECT_EQ(COUNTED, scan.detectSsn(pairs, "078-05-1120"));
  ASSERT_EQ(1u, scan.context->foundThreats[policy].size());
  EXPECT_EQ("a.txt", scan.context->foundThreats[policy][0].itemName);
}

TEST(ThreatReporting, PerTypeThresholdReportsOnlyTheTypeThatReachedIt) {
  Scan scan;
  auto policy = makePolicy("Finance", REPORT, 2);
  const PolicyActionList pairs{{policy, REPORT}};
  EXPECT_EQ(COUNTED, scan.detectSsn(pairs, "078-05-1120"));
  EXPECT_EQ(COUNTED, scan.detect(pairs, cf::THREAT_IBAN, "iban", "DE89370400440532013000"));
  EXPECT_TRUE(scan.reports.empty());
  EXPECT_EQ(REPORTED, scan.detectSsn(pairs, "219-09-9999"));
  EXPECT_EQ((Texts{"078-05-1120", "219-09-9999"}), scan.reportedTexts());
  EXPECT_TRUE(scan.collected(policy).empty()) << "the IBAN record goes with the list";
  EXPECT_EQ(2u, scan.context->typeCounts[policy][cf::THREAT_SSN_US]);
  EXPECT_EQ(1u, scan.context->typeCounts[policy][cf::THREAT_IBAN]);
  EXPECT_TRUE(scan.context->policyCounts.empty());
}

TEST(ThreatReporting, GlobalThresholdCountsAndReportsAllTypesTogether) {
  Scan scan;
  auto policy = makePolicy("Finance", BLOCK, 2, true);
  const PolicyActionList pairs{{policy, BLOCK}};
  EXPECT_EQ(COUNTED, scan.detectSsn(pairs, "078-05-1120"));
  EXPECT_EQ(BLOCKED, scan.detect(pairs, cf::THREAT_IBAN, "iban", "DE89370400440532013000"));
  EXPECT_EQ((Texts{"078-05-1120", "DE89370400440532013000"}), scan.reportedTexts());
  EXPECT_EQ(cf::THREAT_SSN_US, scan.reports[0].type) << "each record is reported with its own type";
  EXPECT_EQ(cf::THREAT_IBAN, scan.reports[1].type);
  EXPECT_EQ(2u, scan.context->policyCounts[policy]);
  EXPECT_TRUE(scan.context->typeCounts.empty());
}

// Counts only grow: once a threshold is reached, each further finding of that
// kind reaches it again at once and is reported on its own.
TEST(ThreatReporting, AfterTheThresholdEachFindingActsOnItsOwn) {
  Scan scan;
  auto policy = makePolicy("Finance", REPORT, 2);
  const PolicyActionList pairs{{policy, REPORT}};
  EXPECT_EQ(COUNTED, scan.detectSsn(pairs, "078-05-1120"));
  EXPECT_EQ(REPORTED, scan.detectSsn(pairs, "219-09-9999"));
  EXPECT_EQ(REPORTED, scan.detectSsn(pairs, "457-55-5462"));
  EXPECT_EQ(REPORTED, scan.detectSsn(pairs, "078-05-1120")) << "the list was emptied, so it is not a duplicate";
  EXPECT_EQ((Texts{"078-05-1120", "219-09-9999", "457-55-5462", "078-05-1120"}), scan.reportedTexts());
  EXPECT_EQ(4u, scan.context->typeCounts[policy][cf::THREAT_SSN_US]);
}

TEST(ThreatReporting, OnlyTheFirstPolicyToReachItsThresholdActs) {
  Scan scan;
  auto first = makePolicy("First", BLOCK);
  auto second = makePolicy("Second", REPORT);
  EXPECT_EQ(BLOCKED, scan.detectSsn({{first, BLOCK}, {second, REPORT}}, "078-05-1120"));
  ASSERT_EQ(1u, scan.reports.size());
  EXPECT_EQ("First", scan.reports[0].policyName);
  EXPECT_EQ(Texts{"078-05-1120"}, scan.collected(second)) << "the second policy keeps its list";
  EXPECT_EQ(1u, scan.context->typeCounts[second][cf::THREAT_SSN_US]);
  EXPECT_TRUE(scan.logged("DEBUG  An action was already issued for the first threshold reached ["));
  EXPECT_EQ(1u, scan.context->threatCount);

  // Its next finding, with nothing else acting first, reports what it kept.
  EXPECT_EQ(REPORTED, scan.detectSsn({{second, REPORT}}, "219-09-9999"));
  ASSERT_EQ(2u, scan.reports.size());
  EXPECT_EQ("Second", scan.reports[1].policyName);
  EXPECT_EQ("078-05-1120", scan.reports[1].text);
  EXPECT_EQ(ACTION_TYPE_REPORT, scan.reports[1].action);
  EXPECT_TRUE(scan.logged("DEBUG  Threshold already reached for policy Second, skip adding items ["));
  EXPECT_TRUE(scan.collected(second).empty());
}

TEST(ThreatReporting, ALaterPolicyActsWhenTheFirstIsBelowItsThreshold) {
  Scan scan;
  auto patient = makePolicy("Patient", BLOCK, 5);
  auto strict = makePolicy("Strict", REPORT);
  EXPECT_EQ(REPORTED, scan.detectSsn({{patient, BLOCK}, {strict, REPORT}}, "078-05-1120"));
  ASSERT_EQ(1u, scan.reports.size());
  EXPECT_EQ("Strict", scan.reports[0].policyName);
  EXPECT_EQ(Texts{"078-05-1120"}, scan.collected(patient));
}

// A block-only first policy keeps every report from the callback, also the one of
// another policy that reached its threshold.
TEST(ThreatReporting, BlockOnlyFirstPolicySilencesTheCallback) {
  Scan scan;
  auto silent = makePolicy("Silent", BLOCK_ONLY, 5);
  auto other = makePolicy("Other", REPORT);
  EXPECT_EQ(REPORTED, scan.detectSsn({{silent, BLOCK_ONLY}, {other, REPORT}}, "078-05-1120"));
  EXPECT_TRUE(scan.reports.empty());
  EXPECT_TRUE(scan.collected(other).empty());
  EXPECT_TRUE(scan.context->actionTaken);
}

TEST(ThreatReporting, StopIsRequestedAtAReportOnlyWhenTheHostAsksForIt) {
  struct Case {
    const char* stopSetting;
    ConfigActionType pairAction;
    int threshold;
    int result;
    bool stopRequested;
  } cases[] = {
      {"1", REPORT, 1, REPORTED, true},   {"0", REPORT, 1, REPORTED, false},
      {nullptr, REPORT, 1, REPORTED, false}, {"1", BLOCK, 1, BLOCKED, false},
      {"1", BLOCK_ONLY, 1, BLOCKED, false}, {"1", REPORT, 2, COUNTED, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "stop setting " << (c.stopSetting ? c.stopSetting : "(absent)")
                                    << ", pair action " << c.pairAction << ", threshold " << c.threshold);
    Scan scan(HostSettings{nullptr, c.stopSetting});
    auto policy = makePolicy("Finance", REPORT, c.threshold);
    EXPECT_EQ(c.result, scan.detectSsn({{policy, c.pairAction}}, "078-05-1120"));
    EXPECT_EQ(c.stopRequested, scan.context->stopRequested);
  }
}

// With the host limiting the threats reported, a report (policy action and pair
// action both report) is held back for the deferred report of the scan.
TEST(ThreatReporting, ReportsAreDeferredWhenTheHostLimitsThem) {
  for (const char* stopSetting : {"0", "1"}) {
    SCOPED_TRACE(testing::Message() << "stop_when_threshold_reached " << stopSetting);
    Scan scan(HostSettings{"1", stopSetting});
    auto policy = makePolicy("Finance", REPORT);
    const PolicyActionList pairs{{policy, REPORT}};
    EXPECT_EQ(REPORTED, scan.detectSsn(pairs, "078-05-1120"));
    EXPECT_TRUE(scan.reports.empty());
    EXPECT_EQ(Texts{"078-05-1120"}, Scan::textsOf(scan.context->deferredThreats));
    EXPECT_EQ("Finance", scan.context->deferredThreats[0].policyName);
    EXPECT_TRUE(scan.collected(policy).empty());
    EXPECT_TRUE(scan.context->actionTaken);
    EXPECT_EQ(std::string(stopSetting) == "1", scan.context->stopRequested);

    // A later threshold leaves the deferred list as it is.
    EXPECT_EQ(REPORTED, scan.detectSsn(pairs, "219-09-9999"));
    EXPECT_TRUE(scan.reports.empty());
    EXPECT_EQ(Texts{"078-05-1120"}, Scan::textsOf(scan.context->deferredThreats));
  }
}

TEST(ThreatReporting, DeferredListTakesWhatWouldHaveBeenReported) {
  struct Case {
    bool global;
    Texts deferred;
  } cases[] = {
      {false, {"078-05-1120", "219-09-9999"}},
      {true, {"078-05-1120", "DE89370400440532013000", "219-09-9999"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.global ? "global threshold" : "per-type threshold");
    Scan scan(HostSettings{"5"});
    auto policy = makePolicy("Finance", REPORT, c.global ? 3 : 2, c.global);
    const PolicyActionList pairs{{policy, REPORT}};
    EXPECT_EQ(COUNTED, scan.detectSsn(pairs, "078-05-1120"));
    EXPECT_EQ(COUNTED, scan.detect(pairs, cf::THREAT_IBAN, "iban", "DE89370400440532013000"));
    EXPECT_EQ(REPORTED, scan.detectSsn(pairs, "219-09-9999"));
    EXPECT_EQ(c.deferred, Scan::textsOf(scan.context->deferredThreats));
    EXPECT_TRUE(scan.reports.empty());
  }
}

// A block reaches the callback at once whatever the host's limit; so does any
// report of a policy whose own action is not report.
TEST(ThreatReporting, OnlyReportsOfReportingPoliciesAreDeferred) {
  struct Case {
    const char* limit;
    ConfigActionType policyAction;
    ConfigActionType pairAction;
    int result;
    bool deferred;
  } cases[] = {
      {"1", REPORT, REPORT, REPORTED, true},
      {"1", REPORT, BLOCK, BLOCKED, false},
      {"1", REPORT, BLOCK_ONLY, BLOCKED, false},
      {"1", BLOCK, REPORT, REPORTED, false},
      {"1", BLOCK, BLOCK, BLOCKED, false},
      {"0", REPORT, REPORT, REPORTED, false},
      {nullptr, REPORT, REPORT, REPORTED, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "limit " << (c.limit ? c.limit : "(absent)") << ", policy action "
                                    << c.policyAction << ", pair action " << c.pairAction);
    Scan scan(HostSettings{c.limit});
    auto policy = makePolicy("Finance", c.policyAction);
    EXPECT_EQ(c.result, scan.detectSsn({{policy, c.pairAction}}, "078-05-1120"));
    EXPECT_EQ(c.deferred ? 0u : 1u, scan.reports.size());
    EXPECT_EQ(c.deferred ? 1u : 0u, scan.context->deferredThreats.size());
  }
}

TEST(ThreatReporting, ABlockAfterADeferredReportStillReachesTheCallback) {
  Scan scan(HostSettings{"1"});
  auto reporting = makePolicy("Reporting", REPORT);
  auto blocking = makePolicy("Blocking", REPORT);
  EXPECT_EQ(REPORTED, scan.detectSsn({{reporting, REPORT}}, "078-05-1120"));
  EXPECT_EQ(BLOCKED, scan.detect({{blocking, BLOCK}}, cf::THREAT_IBAN, "iban", "DE89370400440532013000"));
  ASSERT_EQ(1u, scan.reports.size());
  EXPECT_EQ(ACTION_TYPE_BLOCK, scan.reports[0].action);
  EXPECT_EQ("DE89370400440532013000", scan.reports[0].text);
  EXPECT_EQ(Texts{"078-05-1120"}, Scan::textsOf(scan.context->deferredThreats));
}

TEST(ThreatReporting, FileLevelThreatsActAtOnceForTheFirstPolicy) {
  const ActionCase cases[] = {
      {REPORT, REPORT, REPORTED, true, ACTION_TYPE_REPORT},
      {BLOCK, BLOCK, BLOCKED, true, ACTION_TYPE_BLOCK},
      {REPORT, BLOCK_ONLY, BLOCKED, true, ACTION_TYPE_BLOCK},
      {BLOCK_ONLY, BLOCK_ONLY, BLOCKED, false, ACTION_TYPE_BLOCK},
      {BLOCK_ONLY, REPORT, REPORTED, false, ACTION_TYPE_REPORT},
  };
  for (const ActionCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "policy action " << c.policyAction << ", pair action " << c.pairAction);
    Scan scan(HostSettings{"1"});
    auto first = makePolicy("First", c.policyAction, 5);
    auto second = makePolicy("Second", BLOCK);
    first->setHideNotifications(true);
    EXPECT_EQ(c.result, scan.detectFileLevel({{first, c.pairAction}, {second, BLOCK}}, "file-type", "application/pdf"));
    if (c.callback) {
      ASSERT_EQ(1u, scan.reports.size()) << "one report, for the first policy only";
      const Report& report = scan.reports[0];
      EXPECT_EQ(cf::THREAT_FILE_LEVEL, report.type);
      EXPECT_EQ("file-type", report.typeName);
      EXPECT_EQ("application/pdf", report.text);
      EXPECT_EQ(c.reportedAction, report.action);
      EXPECT_EQ("First", report.policyName);
      EXPECT_TRUE(report.hideNotifications);
      EXPECT_EQ(0u, report.count);
      EXPECT_EQ(nullptr, report.matchStart);
    } else {
      EXPECT_TRUE(scan.reports.empty());
    }
    EXPECT_TRUE(scan.context->actionTaken);
    EXPECT_EQ(0u, scan.context->threatCount) << "file-level threats are not counted";
    EXPECT_TRUE(scan.context->foundThreats.empty());
    EXPECT_TRUE(scan.context->typeCounts.empty());
    EXPECT_TRUE(scan.context->deferredThreats.empty()) << "never deferred";
    EXPECT_TRUE(scan.logged("DEBUG  Threshold does not apply for the current threat, taking appropriate action (" +
                            std::to_string(c.policyAction) + ") ["));
  }
}

TEST(ThreatReporting, FileLevelThreatToWhiteListedRecipientsIsLetThrough) {
  struct Case {
    const char* recipients;
    int result;
    bool whitelisted;
  } cases[] = {
      {"ann@corp.io;bob@example.com", NOTHING, true},
      {"ann@corp.io;bob@example.com;eve@other.io", BLOCKED, false},
      {"", BLOCKED, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recipients);
    Scan scan;
    auto policy = makePolicy("Mail", BLOCK);
    policy->setRecipientsWhiteList({"example.com"});
    scan.context->recipients = c.recipients;
    EXPECT_EQ(c.result, scan.detectFileLevel({{policy, BLOCK}}, "blocked-file/blacklist", "secret.xlsx"));
    EXPECT_EQ(c.whitelisted, scan.context->whitelisted);
    EXPECT_EQ(c.whitelisted ? 0u : 1u, scan.reports.size());
    EXPECT_EQ(!c.whitelisted, scan.context->actionTaken);
  }
}

// The recipients are checked against the first confirming policy's white list,
// also when another policy reaches its threshold.
TEST(ThreatReporting, ThresholdReachedForWhiteListedRecipientsIsLetThrough) {
  struct Case {
    const char* recipients;
    int result;
    bool whitelisted;
  } cases[] = {
      {"ann@corp.io;bob@example.com;carl@mail.example.com", NOTHING, true},
      {"ann@corp.io;bob@example.com;eve@example.com.other.io", BLOCKED, false},
      {"ann@corp.io", BLOCKED, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recipients);
    Scan scan;
    auto first = makePolicy("First", REPORT, 5);
    auto second = makePolicy("Second", BLOCK);
    first->setRecipientsWhiteList({"Example.com"});
    scan.context->recipients = c.recipients;
    EXPECT_EQ(c.result, scan.detectSsn({{first, REPORT}, {second, BLOCK}}, "078-05-1120"));
    EXPECT_EQ(c.whitelisted, scan.context->whitelisted);
    EXPECT_EQ(c.whitelisted, scan.logged("DEBUG  Threshold was reached and the recipients are whitelisted ["));
    EXPECT_EQ(c.whitelisted ? 0u : 1u, scan.reports.size());
    EXPECT_EQ(c.whitelisted ? 1u : 0u, scan.collected(second).size()) << "a let-through list is not emptied";
    EXPECT_EQ(!c.whitelisted, scan.context->actionTaken);
  }
}

TEST(ThreatReporting, TextThatIsNotUtf8IsDiscardedForEveryPolicy) {
  struct Case {
    std::string text;
    cf::ThreatType type;
    const char* typeName;
  } cases[] = {
      {"\xC3", cf::THREAT_SSN_US, "ssn/us"},
      {"078-05\xC3-1120", cf::THREAT_SSN_US, "ssn/us"},
      {std::string("078-05\0-1120", 12), cf::THREAT_SSN_US, "ssn/us"},
      {"078-05\x01-1120", cf::THREAT_SSN_US, "ssn/us"},
      {"\xFF\xFE\x41\x00", cf::THREAT_WORD, "word"},
      {"secret\xE9.xlsx", cf::THREAT_FILE_LEVEL, "blocked-file/blacklist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typeName);
    Scan scan;
    auto first = makePolicy("First", BLOCK);
    auto second = makePolicy("Second", BLOCK);
    EXPECT_EQ(NOTHING, scan.detect({{first, BLOCK}, {second, BLOCK}}, c.type, c.typeName, c.text));
    EXPECT_TRUE(scan.reports.empty());
    EXPECT_EQ(0u, scan.context->threatCount);
    EXPECT_TRUE(scan.context->foundThreats.empty());
    EXPECT_TRUE(scan.context->typeCounts.empty());
    EXPECT_FALSE(scan.context->actionTaken);
    const std::string log = scan.log();
    const std::string line = std::string(", reason: invalid UTF-8 sequence, type is ") + c.typeName + " [";
    std::size_t lines = 0;
    for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++lines;
    EXPECT_EQ(2u, lines) << "once per policy\n" << log;
    EXPECT_NE(std::string::npos, log.find("WARN   Discarding threat: ")) << log;
  }
}

TEST(ThreatReporting, TabLineFeedAndCarriageReturnAreText) {
  Scan scan;
  auto policy = makePolicy("Finance", REPORT);
  EXPECT_EQ(REPORTED, scan.detect({{policy, REPORT}}, cf::THREAT_WORD, "word", "top\tsecret\r\nplan"));
  EXPECT_EQ(REPORTED, scan.detect({{policy, REPORT}}, cf::THREAT_WORD, "word", "r\xC3\xA9sum\xC3\xA9"));
}

TEST(ThreatReporting, ItemNameThatIsNotUtf8IsRepairedForTheRestOfTheScan) {
  Scan scan;
  auto policy = makePolicy("Finance", REPORT, 2);
  scan.context->itemName = "r\xE9sum\xC3\xA9.docx";
  EXPECT_EQ(COUNTED, scan.detectSsn({{policy, REPORT}}, "078-05-1120"));
  EXPECT_EQ("r?sum??.docx", scan.context->itemName) << "every byte above 0x7F, also of well-formed characters";
  ASSERT_EQ(1u, scan.context->foundThreats[policy].size());
  EXPECT_EQ("r?sum??.docx", scan.context->foundThreats[policy][0].itemName);
  // The diagnostic log escapes the byte that is no UTF-8, as it escapes control bytes.
  EXPECT_TRUE(scan.logged("WARN   Invalid zipItemName: 'r\\xe9sum\xC3\xA9.docx', modifying... ["));
  EXPECT_TRUE(scan.logged("DEBUG  Modified zipItemName is: 'r?sum??.docx' ["));
}

TEST(ThreatReporting, WellFormedItemNameIsKeptAndMetadataIsMarked) {
  Scan scan;
  auto policy = makePolicy("Finance", REPORT, 3);
  scan.context->itemName = "r\xC3\xA9sum\xC3\xA9.docx";
  EXPECT_EQ(COUNTED, scan.detectSsn({{policy, REPORT}}, "078-05-1120"));
  scan.context->inMetadata = true;
  EXPECT_EQ(COUNTED, scan.detectSsn({{policy, REPORT}}, "219-09-9999"));
  ASSERT_EQ(2u, scan.context->foundThreats[policy].size());
  EXPECT_EQ("r\xC3\xA9sum\xC3\xA9.docx", scan.context->foundThreats[policy][0].itemName);
  EXPECT_EQ("r\xC3\xA9sum\xC3\xA9.docx (Metadata)", scan.context->foundThreats[policy][1].itemName);
  EXPECT_EQ("Finance", scan.context->foundThreats[policy][1].policyName);
  EXPECT_FALSE(scan.logged("Invalid zipItemName"));
}

// Word-list findings are confirmed by a dictionary of the policy that their type
// names; HIPAA lists and policies without dictionaries need no confirmation.
TEST(ThreatReporting, WordFindingsAreConfirmedThroughThePolicysDictionaries) {
  struct Case {
    const char* typeName;
    const char* ruleName;
    std::vector<std::string> dictionaries;
    int result;
    bool checkedByContext;
  } cases[] = {
      {"word", "", {}, REPORTED, false},
      {"word", "", {"finance"}, NOTHING, true},
      {"word", "hipaa-drugs", {"finance"}, REPORTED, false},
      {"word", "hipaa", {"finance"}, NOTHING, true},  // too short to be a HIPAA list
      {"word", "", {"or"}, REPORTED, true},           // a dictionary name inside "word"
      {"word/finance", "", {"fin", "finance"}, REPORTED, true},
      {"word/finance", "", {"legal"}, NOTHING, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.typeName << " rule '" << c.ruleName << "'");
    Scan scan;
    auto policy = makePolicy("Finance", REPORT);
    policy->setDictionaryList(c.dictionaries);
    EXPECT_EQ(c.result, scan.detect({{policy, REPORT}}, cf::THREAT_WORD, c.typeName, "quarterly-results", c.ruleName));
    EXPECT_EQ(c.result == REPORTED && c.checkedByContext,
              scan.logged("DEBUG  We have a match! (matched policy: 'Finance') ["));
    EXPECT_EQ(c.result == NOTHING, scan.logged("DEBUG  No context match, discarding threat '" +
                                               std::string(c.typeName) +
                                               "' *************ults (length 17) (policy: 'Finance') ["))
        << scan.log();
    if (c.result == NOTHING) {
      EXPECT_EQ(0u, scan.context->threatCount);
      EXPECT_TRUE(scan.context->foundThreats.empty());
    }
  }
}

TEST(ThreatReporting, ADiscardedPolicyLeavesTheOthersToAct) {
  Scan scan;
  auto dictionaries = makePolicy("Dictionaries", BLOCK);
  dictionaries->setDictionaryList({"legal"});
  auto words = makePolicy("Words", REPORT);
  EXPECT_EQ(REPORTED, scan.detect({{dictionaries, BLOCK}, {words, REPORT}}, cf::THREAT_WORD, "word", "merger"));
  ASSERT_EQ(1u, scan.reports.size());
  EXPECT_EQ("Words", scan.reports[0].policyName);
  EXPECT_EQ(0u, scan.context->foundThreats.count(dictionaries));
}

TEST(ThreatReporting, WithoutAConfigurationEveryUtf8FindingStands) {
  Scan scan(HostSettings{nullptr, nullptr, false});
  auto policy = makePolicy("Finance", REPORT);
  policy->setDictionaryList({"legal"});
  EXPECT_EQ(REPORTED, scan.detect({{policy, REPORT}}, cf::THREAT_WORD, "word", "merger"));
  EXPECT_EQ(REPORTED, scan.detectSsn({{policy, REPORT}}, "078-05-1120"));
  EXPECT_FALSE(scan.logged("We have a match!"));
}

// Findings reported to lists of many policies, with and without the accounting
// their owner keeps beside each list, give the same answers, reports, counts and
// collected findings. The lists share policies, so a finding for one list changes
// what another's accounting remembered; thresholds, global counting, block-only
// policies, duplicate findings, words some policies confirm through their
// dictionaries, deferred reports and stops all come by.
TEST(ThreatReporting, ListAccountingChangesNoAnswer) {
  struct Case {
    const char* limitThreatsReported;
    const char* stopWhenThresholdReached;
  } cases[] = {{nullptr, nullptr}, {"1", nullptr}, {nullptr, "1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "limit " << (c.limitThreatsReported ? c.limitThreatsReported : "-")
                                    << ", stop " << (c.stopWhenThresholdReached ? c.stopWhenThresholdReached : "-"));
    const ConfigActionType actions[] = {REPORT, BLOCK, REPORT, BLOCK_ONLY};
    std::vector<std::shared_ptr<ScannerPolicy>> policies;
    for (int i = 0; i < 40; ++i) {
      policies.push_back(makePolicy(("P" + std::to_string(i)).c_str(), actions[i % 4], 1 + i % 3, i % 5 == 0));
      if (i % 9 == 4) policies.back()->setDictionaryList({"legal"});
    }
    // Three lists: all policies, every other one, and a few in another order.
    PolicyActionList lists[3];
    for (int i = 0; i < 40; ++i) lists[0].emplace_back(policies[i], i % 7 == 3 ? BLOCK : REPORT);
    for (int i = 1; i < 40; i += 2) lists[1].emplace_back(policies[i], REPORT);
    for (int i : {7, 2, 31, 0, 16}) lists[2].emplace_back(policies[i], i == 16 ? BLOCK_ONLY : REPORT);
    cf::ListAccounting accounting[3];

    HostSettings settings{c.limitThreatsReported, c.stopWhenThresholdReached};
    settings.withLog = false;
    Scan plain(settings);
    Scan kept(settings);
    const cf::ThreatType types[] = {cf::THREAT_SSN_US, cf::THREAT_IBAN, cf::THREAT_WORD, cf::THREAT_WORD};
    const char* names[] = {"ssn/us", "iban", "word", "word/legal"};
    const char* texts[] = {"078-05-1120", "219-09-9999", "457-55-5462"};
    struct Finding {
      int list;
      int type;
      const char* text;
    };
    std::vector<Finding> findings;
    unsigned seed = 17;
    for (int finding = 0; finding < 800; ++finding) {
      seed = seed * 1103515245u + 12345u;
      // Long runs on one list, as a text full of one list's keywords gives.
      const int list = (seed >> 16) % 10 < 8 ? 0 : static_cast<int>((seed >> 20) % 3);
      const unsigned kind = (seed >> 8) % 13;
      findings.push_back({list, kind == 0 ? 1 : kind == 1 ? 2 : kind == 2 ? 3 : 0, texts[(seed >> 12) % 3]});
    }
    // Findings that came to a list its last finding left settled, of the same
    // type: those pass over every policy of the list but its first.
    std::size_t passedOver = 0;
    for (std::size_t i = 0; i < findings.size(); ++i) {
      const Finding& f = findings[i];
      const int expected = plain.detect(lists[f.list], types[f.type], names[f.type], f.text);
      const cf::ListAccounting& before = accounting[f.list];
      if (before.settled && before.type == types[f.type]) ++passedOver;
      ASSERT_EQ(expected, kept.detect(lists[f.list], types[f.type], names[f.type], f.text, "", &accounting[f.list]))
          << "finding " << i;
    }
    ASSERT_EQ(plain.reports.size(), kept.reports.size());
    for (std::size_t i = 0; i < plain.reports.size(); ++i) {
      const Report& left = plain.reports[i];
      const Report& right = kept.reports[i];
      EXPECT_EQ(std::tie(left.type, left.typeName, left.text, left.action, left.policyName, left.count),
                std::tie(right.type, right.typeName, right.text, right.action, right.policyName, right.count))
          << "report " << i;
    }
    EXPECT_EQ(plain.context->threatCount, kept.context->threatCount);
    EXPECT_EQ(plain.context->typeCounts, kept.context->typeCounts);
    EXPECT_EQ(plain.context->policyCounts, kept.context->policyCounts);
    for (const auto& policy : policies) EXPECT_EQ(plain.collected(policy), kept.collected(policy)) << policy->getName();
    EXPECT_EQ(Scan::textsOf(plain.context->deferredThreats), Scan::textsOf(kept.context->deferredThreats));
    EXPECT_EQ(plain.context->actionTaken, kept.context->actionTaken);
    EXPECT_EQ(plain.context->stopRequested, kept.context->stopRequested);
    // Without deferred reports the accounting is used under a configuration
    // with contextual rules: most findings pass over the policies that hold
    // their findings back.
    if (c.limitThreatsReported == nullptr) {
      EXPECT_GT(passedOver * 2, findings.size()) << passedOver << " of " << findings.size();
    }
  }
}

TEST(ThreatReporting, ThreatLineNamesPolicyOperationActionPathAndItem) {
  Scan scan;
  auto policy = makePolicy("Finance", REPORT, 5);
  EXPECT_EQ(COUNTED, scan.detectSsn({{policy, BLOCK_ONLY}}, "078-05-1120"));
  EXPECT_TRUE(scan.logged("INFO   threat: ssn/us *******1120 (length 11), pol: 'Finance', op: 0 action: 1 "
                          "/Users/ann/report.docx ["))
      << scan.log();
  scan.context->itemName = "xl/sharedStrings.xml";
  EXPECT_EQ(COUNTED, scan.detectSsn({{policy, REPORT}}, "219-09-9999"));
  EXPECT_TRUE(scan.logged("INFO   threat: ssn/us *******9999 (length 11), pol: 'Finance', op: 0 action: 0 "
                          "/Users/ann/report.docx*[xl/sharedStrings.xml] ["))
      << scan.log();
}

// Every line about a finding shows it masked; its clear text never reaches the log.
TEST(ThreatReporting, FindingsNeverReachTheLogInClear) {
  Scan scan;
  auto policy = makePolicy("Finance", REPORT, 2);
  auto dictionaries = makePolicy("Dictionaries", REPORT);
  dictionaries->setDictionaryList({"legal"});
  const PolicyActionList pairs{{policy, REPORT}};
  scan.detectSsn(pairs, "078-05-1120");
  scan.detectSsn(pairs, "078-05-1120");  // duplicate
  scan.detectSsn(pairs, "219-09-9999");  // threshold
  scan.detect(pairs, cf::THREAT_CREDIT_CARD, "credit-card/visa", "4111111111111111\xC3");
  scan.detect({{dictionaries, REPORT}}, cf::THREAT_WORD, "word", "project-nightingale");
  scan.detectFileLevel(pairs, "file-location/threat", "/Users/ann/Secret Plans");

  const std::string log = scan.log();
  for (const char* clear : {"078-05-1120", "078-05", "219-09", "4111111111111111", "project-nightingale",
                            "project-night", "Secret Plans"}) {
    EXPECT_EQ(std::string::npos, log.find(clear)) << clear << " in\n" << log;
  }
  for (const char* masked : {
           "INFO   threat: ssn/us *******1120 (length 11), pol: 'Finance'",
           "DEBUG  Current threat: ssn/us *******1120 (length 11) is already in the ThreatsList [",
           "WARN   Discarding threat: *************111? (length 17), reason: invalid UTF-8 sequence, type is "
           "credit-card/visa [",
           "DEBUG  No context match, discarding threat 'word' ***************gale (length 19) (policy: "
           "'Dictionaries') [",
           "INFO   threat: file-location/threat *******************lans (length 23), pol: 'Finance'",
       }) {
    EXPECT_NE(std::string::npos, log.find(masked)) << masked << " not in\n" << log;
  }
  ASSERT_EQ(3u, scan.reports.size());
  EXPECT_EQ("078-05-1120", scan.reports[0].text) << "the callback still receives the clear text";
  EXPECT_EQ("078-05-1120", scan.reports[0].text);
}

// The lines of `log` that hold `part`, and `also` when it is given.
size_t linesHolding(const std::string& log, const std::string& part, const std::string& also = "") {
  size_t count = 0;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    if (line.find(part) != std::string::npos && line.find(also) != std::string::npos) ++count;
    start = end + 1;
  }
  return count;
}

// A distinct identifier for each finding of a flood.
std::string ssnNumbered(int number) {
  char text[16];
  snprintf(text, sizeof text, "078-05-%04d", number % 10000);
  return text;
}

// The lines about findings are bounded at every level, DEBUG too: a scan full of
// findings writes at most its share of them, and one line at its end counts the
// rest; every finding still reaches the callback.
TEST(ThreatReporting, AScansFindingLinesAreBoundedWithOneCountLineAtItsEnd) {
  cf::resetFindingLineBudgetsForTesting();
  Scan scan;
  // A threshold of 3 traces its counting at DEBUG for every finding.
  auto policy = makePolicy("Finance", REPORT, 3);
  const PolicyActionList pairs{{policy, REPORT}};
  const int findings = 2000;
  for (int i = 0; i < findings; ++i) scan.detectSsn(pairs, ssnNumbered(i));
  EXPECT_EQ(scan.reports.size(), static_cast<size_t>(findings));
  const std::string during = scan.log();
  EXPECT_LE(linesHolding(during, "ThreatReporting.cpp"), cf::FINDING_LINES_PER_SCAN) << during.size() << " bytes";
  EXPECT_GT(linesHolding(during, "DEBUG "), 0u);
  EXPECT_EQ(linesHolding(during, "not written"), 0u) << "counted at the scan's end";

  scan.context.reset();
  const std::string log = scan.log();
  EXPECT_EQ(linesHolding(log, "INFO   lines about findings of the scan of '/Users/ann/report.docx' not written: "), 1u)
      << log.substr(during.size());
  EXPECT_EQ(linesHolding(log, "not written"), 1u) << log.substr(during.size());
  cf::resetFindingLineBudgetsForTesting();
}

// One requester's flood of findings takes no other's lines: once the console
// user's scans have spent their lines of the minute, root's next scan still
// writes its threat lines at INFO, and the user's next scan only counts its own.
TEST(ThreatReporting, OneRequestersFloodTakesNoOthersFindingLines) {
  cf::resetFindingLineBudgetsForTesting();
  Scan scan;
  auto policy = makePolicy("Finance", REPORT, 1);
  const PolicyActionList pairs{{policy, REPORT}};
  const int floodScans = static_cast<int>(cf::FINDING_LINES_PER_REQUESTER / cf::FINDING_LINES_PER_SCAN) + 1;
  for (int flood = 0; flood < floodScans; ++flood) {
    scan.newScan("/Users/ann/paste" + std::to_string(flood), HostSettings(), "uid: 501");
    for (int i = 0; i < 300; ++i) scan.detectSsn(pairs, ssnNumbered(i));
  }
  scan.newScan("/private/var/root/upload.txt", HostSettings(), "uid: 0");
  for (int i = 0; i < 3; ++i) scan.detectSsn(pairs, ssnNumbered(i));
  scan.context.reset();

  const std::string log = scan.log();
  EXPECT_LE(linesHolding(log, "ThreatReporting.cpp"), cf::FINDING_LINES_PER_REQUESTER + cf::FINDING_LINES_PER_SCAN)
      << log.size() << " bytes";
  EXPECT_EQ(linesHolding(log, "INFO   threat: ssn/us ", "/private/var/root/upload.txt ["), 3u);
  const std::string last = "/Users/ann/paste" + std::to_string(floodScans - 1);
  EXPECT_EQ(linesHolding(log, last + " ["), 0u);
  EXPECT_EQ(linesHolding(log, "lines about findings of the scan of '" + last + "' not written: "), 1u);
  cf::resetFindingLineBudgetsForTesting();
}

}  // namespace
