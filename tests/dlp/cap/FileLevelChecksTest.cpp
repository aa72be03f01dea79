#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "RecordedThreat.h"
#include "StoreServices.h"
#include "src/dlp/cap/FileBlacklist.h"
#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/dlp/cap/ScannerPolicy.h"
#include "src/util/FileUtil.h"
#include "support/ChildProcess.h"
#include "support/TempRoot.h"

namespace {

using cf::ConfigActionType;
using cf::ScannerConfig;
using cf::ScannerPolicy;

constexpr std::int64_t MIB = 1048576;

// A policy with the policy action `action` whose file-type action is `typeAction`.
std::shared_ptr<ScannerPolicy> makePolicy(const char* name, ConfigActionType action,
                                          ConfigActionType typeAction = cf::CONFIG_ACTION_IGNORE) {
  auto policy = std::make_shared<ScannerPolicy>(name);
  policy->setPolicyAction(action);
  const std::string typeText = std::to_string(static_cast<int>(typeAction));
  policy->applyContentActions([&typeText](const char* contentKey, const char* entryKey) -> const char* {
    return entryKey == nullptr && std::strcmp(contentKey, "file-type") == 0 ? typeText.c_str() : nullptr;
  });
  return policy;
}

// Host services over a real settings store, a configuration and a scan whose
// threat callback records every report.
class FileLevelChecks : public testing::Test {
 protected:
  FileLevelChecks() : config(&services) {}

  void install(const std::vector<std::shared_ptr<ScannerPolicy>>& policies) {
    std::vector<ScannerConfig::InstalledPolicy> installed;
    for (const auto& policy : policies) installed.push_back({policy, ""});
    config.installPolicies(installed);
  }
  // The types are registered as a load does, then the index is built.
  void monitorTypes(const std::shared_ptr<ScannerPolicy>& policy, const std::vector<std::string>& types) {
    std::map<std::string, ConfigActionType> monitored;
    for (const std::string& type : types) monitored[type] = cf::CONFIG_ACTION_BLOCK;
    config.loadContentTypeSettings(monitored, policy);
    config.buildIndexes();
  }

  // A scan of `path` with the installed policies.
  cf::ScanContext& startScan(const std::string& path, bool withCallback = true) {
    cf::PolicySet policies;
    config.getPoliciesList(policies);
    context = std::make_unique<cf::ScanContext>(path, policies, &config, cf::FILE_OPERATION_TRANSFER,
                                                withCallback ? qvp_test::recordThreat : nullptr, &reports,
                                                &services, cf::ProcessInfo("Finder"), nullptr, nullptr);
    return *context;
  }

  qvp_test::TempRoot root;
  qvp_test::StoreServices services;
  ScannerConfig config;
  std::vector<qvp_test::RecordedThreat> reports;
  std::unique_ptr<cf::ScanContext> context;
};

// --- File types ----------------------------------------------------------------

struct TypeRegistrationCase {
  const char* name;
  const char* mimeType;
  bool monitored;
};

class TypeRegistration : public FileLevelChecks, public testing::WithParamInterface<TypeRegistrationCase> {};

// "/image/*" monitors the major type image, "text/plain" itself, and a lone "*"
// only the empty type: it is not a wildcard.
TEST_P(TypeRegistration, TrimsSlashesAndStars) {
  const TypeRegistrationCase& c = GetParam();
  auto policy = makePolicy("Types", cf::CONFIG_ACTION_BLOCK, cf::CONFIG_ACTION_BLOCK);
  install({policy});
  monitorTypes(policy, {"/image/*", "text/plain", "*"});
  startScan("/Users/a/file").mimeType = c.mimeType;

  EXPECT_EQ(c.monitored, config.checkFileType(*context));
  EXPECT_EQ(c.monitored ? 1u : 0u, reports.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TypeRegistration,
    testing::Values(TypeRegistrationCase{"ImagePng", "image/png", true},
                    TypeRegistrationCase{"ImageItself", "image", true},
                    TypeRegistrationCase{"TextPlain", "text/plain", true},
                    TypeRegistrationCase{"OtherText", "text/html", false},
                    TypeRegistrationCase{"Pdf", "application/pdf", false},
                    TypeRegistrationCase{"Empty", "", true}),
    [](const testing::TestParamInfo<TypeRegistrationCase>& info) { return std::string(info.param.name); });

TEST_F(FileLevelChecks, MonitoredTypeIsReportedForTheMonitoringPolicies) {
  auto ignoring = makePolicy("Ignoring", cf::CONFIG_ACTION_BLOCK, cf::CONFIG_ACTION_IGNORE);
  auto reporting = makePolicy("Reporting", cf::CONFIG_ACTION_BLOCK, cf::CONFIG_ACTION_REPORT);
  install({ignoring, reporting});
  monitorTypes(ignoring, {"application/pdf"});
  monitorTypes(reporting, {"application/pdf"});
  startScan("/Users/a/x.pdf").mimeType = "application/pdf";

  EXPECT_FALSE(config.checkFileType(*context));
  ASSERT_EQ(1u, reports.size());
  EXPECT_EQ(cf::THREAT_FILE_LEVEL, reports[0].type);
  EXPECT_EQ("file-type", reports[0].typeName);
  EXPECT_EQ("application/pdf", reports[0].text);
  EXPECT_EQ("Reporting", reports[0].policyName);
  EXPECT_EQ("", reports[0].ruleName);
}

struct TypeActionCase {
  const char* name;
  ConfigActionType action;
  bool withCallback;
  bool blocked;
  std::size_t reports;
};

class TypeAction : public FileLevelChecks, public testing::WithParamInterface<TypeActionCase> {};

TEST_P(TypeAction, DecidesWhetherTheFileIsBlocked) {
  const TypeActionCase& c = GetParam();
  auto policy = makePolicy("Types", cf::CONFIG_ACTION_BLOCK, c.action);
  install({policy});
  monitorTypes(policy, {"application/pdf"});
  startScan("/Users/a/x.pdf", c.withCallback).mimeType = "application/pdf";

  EXPECT_EQ(c.blocked, config.checkFileType(*context));
  EXPECT_EQ(c.reports, reports.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TypeAction,
    testing::Values(TypeActionCase{"Block", cf::CONFIG_ACTION_BLOCK, true, true, 1},
                    TypeActionCase{"Report", cf::CONFIG_ACTION_REPORT, true, false, 1},
                    TypeActionCase{"BlockWithoutNotification", cf::CONFIG_ACTION_BLOCK_ONLY, true, true, 1},
                    TypeActionCase{"Ignore", cf::CONFIG_ACTION_IGNORE, true, false, 0},
                    TypeActionCase{"NothingReported", cf::CONFIG_ACTION_BLOCK, false, false, 0}),
    [](const testing::TestParamInfo<TypeActionCase>& info) { return std::string(info.param.name); });

TEST_F(FileLevelChecks, TypeOfAPolicyOutsideTheScanIsNotReported) {
  auto monitoring = makePolicy("Monitoring", cf::CONFIG_ACTION_BLOCK, cf::CONFIG_ACTION_BLOCK);
  install({monitoring});
  monitorTypes(monitoring, {"application/pdf"});
  context = std::make_unique<cf::ScanContext>(
      "/Users/a/x.pdf", cf::PolicySet{makePolicy("Other", cf::CONFIG_ACTION_BLOCK, cf::CONFIG_ACTION_BLOCK)}, &config,
      cf::FILE_OPERATION_TRANSFER, qvp_test::recordThreat, &reports, &services, cf::ProcessInfo("Finder"), nullptr,
      nullptr);
  context->mimeType = "application/pdf";

  EXPECT_FALSE(config.checkFileType(*context));
  EXPECT_FALSE(config.shouldBlockMimeType(*context));
  EXPECT_TRUE(reports.empty());
}

TEST_F(FileLevelChecks, NewItemsAreCheckedOnlyWhenAScanPolicyDetectsTypes) {
  auto detecting = makePolicy("Detecting", cf::CONFIG_ACTION_BLOCK, cf::CONFIG_ACTION_BLOCK);
  install({detecting});
  monitorTypes(detecting, {"text/plain"});
  startScan("/Users/a/x.zip").mimeType = "text/plain";
  EXPECT_TRUE(config.shouldBlockMimeType(*context));

  install({makePolicy("Blind", cf::CONFIG_ACTION_BLOCK)});
  startScan("/Users/a/x.zip").mimeType = "text/plain";
  EXPECT_FALSE(config.shouldBlockMimeType(*context));
  EXPECT_EQ(1u, reports.size());
}

// --- File size ---------------------------------------------------------------------

// A sparse file of exactly `size` bytes below the root; its real path.
std::string sparseFile(const qvp_test::TempRoot& root, const std::string& absolutePath, std::int64_t size) {
  root.writeFile(absolutePath, "");
  const std::string path = root.path(absolutePath);
  EXPECT_EQ(0, qvp_test::runToEnd("/usr/bin/truncate", {"-s", std::to_string(size), path}).exitCode);
  return path;
}

struct SizeCase {
  const char* name;
  std::int64_t size;
  ConfigActionType action;
  bool notified;  // the threat callback hears of it
  bool blocked;
};

class SizeLimit : public FileLevelChecks, public testing::WithParamInterface<SizeCase> {};

TEST_P(SizeLimit, IsReachedAtExactlyTheLimit) {
  const SizeCase& c = GetParam();
  auto policy = makePolicy("Sizes", c.action);
  policy->setFileSizeThreshold(5);
  install({policy});
  const std::string path = sparseFile(root, "/Users/a/big.bin", c.size);
  startScan(path).fileSize = qvp::file_util::getFileSize(path.c_str());
  ASSERT_EQ(c.size, context->fileSize);

  EXPECT_EQ(c.blocked, config.checkFileSize(*context));
  ASSERT_EQ(c.notified ? 1u : 0u, reports.size());
  if (c.notified) {
    EXPECT_EQ(cf::THREAT_FILE_LEVEL, reports[0].type);
    EXPECT_EQ("file-size/threat", reports[0].typeName);
    EXPECT_EQ("big.bin", reports[0].text);
    EXPECT_EQ("Sizes", reports[0].policyName);
    EXPECT_EQ("", reports[0].ruleName);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SizeLimit,
    testing::Values(SizeCase{"ExactlyTheLimitBlocks", 5 * MIB, cf::CONFIG_ACTION_BLOCK, true, true},
                    SizeCase{"ExactlyTheLimitReports", 5 * MIB, cf::CONFIG_ACTION_REPORT, true, false},
                    SizeCase{"BlockWithoutNotification", 6 * MIB, cf::CONFIG_ACTION_BLOCK_ONLY, false, true},
                    SizeCase{"OneByteLess", 5 * MIB - 1, cf::CONFIG_ACTION_BLOCK, false, false}),
    [](const testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

struct MeasuredItemCase {
  const char* name;
  const char* itemName;
  bool measured;
};

class MeasuredItem : public FileLevelChecks, public testing::WithParamInterface<MeasuredItemCase> {};

// Only the file on disk has the size the front-end measured.
TEST_P(MeasuredItem, IsTheFileItselfNotAMember) {
  auto policy = makePolicy("Sizes", cf::CONFIG_ACTION_BLOCK);
  policy->setFileSizeThreshold(1);
  install({policy});
  startScan("/tmp/x.zip").itemName = GetParam().itemName;
  context->fileSize = 2 * MIB;

  EXPECT_EQ(GetParam().measured, config.checkFileSize(*context));
  EXPECT_EQ(GetParam().measured ? 1u : 0u, reports.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MeasuredItem,
    testing::Values(MeasuredItemCase{"Member", "a.txt", false}, MeasuredItemCase{"ArchiveItself", "x.zip", true},
                    MeasuredItemCase{"NoItem", "", true}),
    [](const testing::TestParamInfo<MeasuredItemCase>& info) { return std::string(info.param.name); });

TEST_F(FileLevelChecks, OnlyTheFirstPolicyOverItsLimitActs) {
  auto reporting = makePolicy("Reporting", cf::CONFIG_ACTION_REPORT);
  auto blocking = makePolicy("Blocking", cf::CONFIG_ACTION_BLOCK);
  auto unlimited = makePolicy("Unlimited", cf::CONFIG_ACTION_BLOCK);
  reporting->setFileSizeThreshold(10);
  blocking->setFileSizeThreshold(1);
  install({unlimited, reporting, blocking});
  startScan("/Users/a/x.bin").fileSize = 20 * MIB;

  EXPECT_FALSE(config.checkFileSize(*context));
  ASSERT_EQ(1u, reports.size());
  EXPECT_EQ("Reporting", reports[0].policyName);
}

TEST_F(FileLevelChecks, UnknownSizeReachesNoLimit) {
  auto policy = makePolicy("Sizes", cf::CONFIG_ACTION_BLOCK);
  policy->setFileSizeThreshold(1);
  install({policy});
  startScan("/Users/a/x.bin").fileSize = -1;
  EXPECT_FALSE(config.checkFileSize(*context));
  EXPECT_TRUE(reports.empty());
}

TEST_F(FileLevelChecks, PoliciesWithoutALimitMeasureNothing) {
  install({makePolicy("Sizes", cf::CONFIG_ACTION_BLOCK)});
  startScan("/Users/a/x.bin").fileSize = 1024 * MIB;
  EXPECT_FALSE(config.checkFileSize(*context));
  EXPECT_TRUE(reports.empty());
}

// --- Blocked names -------------------------------------------------------------------

TEST_F(FileLevelChecks, BlockedNameIsReportedUnderItsOwnPolicy) {
  cf::ScannerConfig::LoadBeingBuilt(config).fileBlacklist().setBlacklistedFilesList({".docx"});
  startScan("/home/u/Secret.DOCX");

  EXPECT_TRUE(config.checkBlacklistedFilenames(*context));
  ASSERT_EQ(1u, reports.size());
  EXPECT_EQ(cf::THREAT_FILE_LEVEL, reports[0].type);
  EXPECT_EQ("blocked-file/blacklist", reports[0].typeName);
  EXPECT_EQ(".docx", reports[0].text);
  EXPECT_EQ("Blacklisted Files", reports[0].policyName);
  EXPECT_EQ("blocked-file", reports[0].ruleName);
  EXPECT_EQ(ACTION_TYPE_BLOCK, reports[0].action);
  EXPECT_FALSE(reports[0].hideNotifications);
}

TEST_F(FileLevelChecks, BlockedNameHidesNotificationsLikeTheFirstPolicy) {
  auto hiding = makePolicy("Hiding", cf::CONFIG_ACTION_BLOCK);
  hiding->setHideNotifications(true);
  install({hiding, makePolicy("Showing", cf::CONFIG_ACTION_BLOCK)});
  cf::ScannerConfig::LoadBeingBuilt(config).fileBlacklist().setBlacklistedFilesList({".docx"});
  startScan("/home/u/Secret.docx");

  EXPECT_TRUE(config.checkBlacklistedFilenames(*context));
  ASSERT_EQ(1u, reports.size());
  EXPECT_TRUE(reports[0].hideNotifications);
}

struct BlockedNameCase {
  const char* name;
  const char* path;
  const char* itemName;
  bool withCallback;
  bool blocked;
};

class BlockedName : public FileLevelChecks, public testing::WithParamInterface<BlockedNameCase> {};

TEST_P(BlockedName, IsTheItemsElseTheFiles) {
  const BlockedNameCase& c = GetParam();
  cf::ScannerConfig::LoadBeingBuilt(config).fileBlacklist().setBlacklistedFilesList({".docx"});
  startScan(c.path, c.withCallback).itemName = c.itemName;
  EXPECT_EQ(c.blocked, config.checkBlacklistedFilenames(*context));
  EXPECT_EQ(c.blocked ? 1u : 0u, reports.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlockedName,
    testing::Values(BlockedNameCase{"ItemBlocked", "/home/u/x.zip", "inner/Plan.docx", true, true},
                    BlockedNameCase{"ItemOverFile", "/home/u/Plan.docx", "notes.txt", true, false},
                    BlockedNameCase{"OtherName", "/home/u/Plan.docx.txt", "", true, false},
                    BlockedNameCase{"NothingReported", "/home/u/Plan.docx", "", false, false}),
    [](const testing::TestParamInfo<BlockedNameCase>& info) { return std::string(info.param.name); });

}  // namespace
