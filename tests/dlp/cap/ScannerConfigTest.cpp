#include "src/dlp/cap/ScannerConfig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "RecordedThreat.h"
#include "StoreServices.h"
#include "src/dlp/cap/FileBlacklist.h"
#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/ScanPipeline.h"
#include "support/TempRoot.h"

namespace {

using cf::ScannerConfig;
using cf::ScannerPolicy;
using qvp_test::StoreServices;

std::shared_ptr<ScannerPolicy> makePolicy(const char* name) { return std::make_shared<ScannerPolicy>(name); }

std::shared_ptr<ScannerPolicy> withTransfer(std::shared_ptr<ScannerPolicy> policy,
                                            ScannerPolicy::TransferInfo transfer) {
  policy->setTransferInfo(transfer);
  return policy;
}

std::vector<ScannerConfig::InstalledPolicy> installed(const std::vector<std::shared_ptr<ScannerPolicy>>& policies) {
  std::vector<ScannerConfig::InstalledPolicy> result;
  for (const auto& policy : policies) result.push_back({policy, ""});
  return result;
}

TEST(ScannerConfig, AFreshConfigurationControlsNothing) {
  qvp_test::TempRoot root;
  StoreServices services;
  for (cf::DlpAppServicesInterface* host : {static_cast<cf::DlpAppServicesInterface*>(&services),
                                            static_cast<cf::DlpAppServicesInterface*>(nullptr)}) {
    ScannerConfig config(host);
    EXPECT_TRUE(config.empty());
    EXPECT_FALSE(config.shouldScanRemovableDevice());
    EXPECT_FALSE(config.shouldScanNetworkShares());
    EXPECT_FALSE(config.shouldScanNetworkTrafic());
    EXPECT_FALSE(config.shouldScanClipboard());
    EXPECT_FALSE(config.getPrintScreenPolicy(nullptr, nullptr));
    EXPECT_FALSE(config.shouldHideNotifications());
    EXPECT_FALSE(config.getAppPolicies("Safari", nullptr).has_value());
    const std::shared_ptr<const cf::LoadedPolicies> loaded = config.loadedPolicies();
    EXPECT_TRUE(loaded->metadataExtraction);
    EXPECT_EQ(0u, loaded->maxRecursionLevel);
    EXPECT_NE(nullptr, loaded->rulePack);
    EXPECT_NE(nullptr, loaded->regExpMatcher);
    EXPECT_NE(nullptr, loaded->locationRules);
    EXPECT_NE(nullptr, loaded->ignoredMimes);
    EXPECT_NE(nullptr, loaded->fileBlacklist);
    std::string dir = "stale";
    config.getSettingsDir(dir);
    EXPECT_EQ(host != nullptr ? root.path("/private/etc/qvp/") : "", dir);
  }
}

// The file-level checks block nothing until a list says so; installing
// policies empties the lists, which are then filled again. A context answers
// from what was in force when it was made.
TEST(ScannerConfig, FileChecksAnswerFromTheListsAndFalseBefore) {
  qvp_test::TempRoot root;
  ScannerConfig config(nullptr);
  auto policy = makePolicy("A");
  policy->applyContentActions([](const char* contentKey, const char* entryKey) -> const char* {
    return entryKey == nullptr && std::strcmp(contentKey, "file-type") == 0 ? "1" : nullptr;
  });
  std::vector<qvp_test::RecordedThreat> reports;
  const auto contextNow = [&] {
    cf::ScanContext context("/Users/a/x.exe", cf::PolicySet{policy}, &config, cf::FILE_OPERATION_TRANSFER,
                            qvp_test::recordThreat, &reports, nullptr, cf::ProcessInfo("Finder"), nullptr, nullptr);
    context.mimeType = "application/x-msdownload";
    return context;
  };
  cf::ScanContext context = contextNow();
  EXPECT_FALSE(config.checkBlacklistedFilenames(context));
  EXPECT_FALSE(config.checkFileSize(context));
  EXPECT_FALSE(config.checkFileType(context));
  EXPECT_FALSE(config.shouldBlockMimeType(context));

  ScannerConfig::LoadBeingBuilt(config).fileBlacklist().setBlacklistedFilesList({".exe"});
  config.loadContentTypeSettings({{"application/x-msdownload", cf::CONFIG_ACTION_BLOCK}}, policy);
  config.installPolicies(installed({policy}));
  context = contextNow();
  EXPECT_FALSE(config.checkBlacklistedFilenames(context));
  EXPECT_FALSE(config.checkFileType(context));

  ScannerConfig::LoadBeingBuilt(config).fileBlacklist().setBlacklistedFilesList({".exe"});
  config.loadContentTypeSettings({{"application/x-msdownload", cf::CONFIG_ACTION_BLOCK}}, policy);
  config.buildIndexes();
  EXPECT_TRUE(config.checkBlacklistedFilenames(context));
  EXPECT_FALSE(config.checkFileSize(context));
  EXPECT_TRUE(config.checkFileType(context));
  EXPECT_TRUE(config.shouldBlockMimeType(context));
  EXPECT_EQ(3u, reports.size());

  // What the context was made with stays its own after another install.
  config.installPolicies(installed({policy}));
  EXPECT_TRUE(config.checkBlacklistedFilenames(context));
  cf::ScanContext afterInstall = contextNow();
  EXPECT_FALSE(config.checkBlacklistedFilenames(afterInstall));
}

TEST(ScannerConfig, AnswersWhichChannelsTheLoadedPoliciesControl) {
  ScannerConfig config(nullptr);
  ScannerPolicy::TransferInfo removable;
  removable.removableStorage = cf::CONFIG_ACTION_BLOCK;
  ScannerPolicy::TransferInfo sharesAndClipboard;
  sharesAndClipboard.networkShares = cf::CONFIG_ACTION_REPORT;
  sharesAndClipboard.clipboard = cf::CONFIG_ACTION_BLOCK_ONLY;
  config.installPolicies(installed({withTransfer(makePolicy("A"), removable),
                                    withTransfer(makePolicy("B"), sharesAndClipboard)}));

  EXPECT_FALSE(config.empty());
  EXPECT_TRUE(config.shouldScanRemovableDevice());
  EXPECT_TRUE(config.shouldScanNetworkShares());
  EXPECT_TRUE(config.shouldScanClipboard());
  EXPECT_FALSE(config.shouldScanNetworkTrafic());
  EXPECT_FALSE(config.getPrintScreenPolicy(nullptr, nullptr));
}

TEST(ScannerConfig, HidesNotificationsByTheFirstPolicyOnly) {
  ScannerConfig config(nullptr);
  auto hiding = makePolicy("Hiding");
  hiding->setHideNotifications(true);
  config.installPolicies(installed({makePolicy("Showing"), hiding}));
  EXPECT_FALSE(config.shouldHideNotifications());

  config.installPolicies(installed({hiding, makePolicy("Showing")}));
  EXPECT_TRUE(config.shouldHideNotifications());
}

TEST(ScannerConfig, NamesTheFirstPolicyThatControlsScreenCaptures) {
  ScannerConfig config(nullptr);
  ScannerPolicy::TransferInfo printScreen;
  printScreen.printScreen = cf::CONFIG_ACTION_BLOCK;
  auto second = withTransfer(makePolicy("Second"), printScreen);
  second->setHideNotifications(true);
  config.installPolicies(
      installed({makePolicy("First"), second, withTransfer(makePolicy("Third"), printScreen)}));

  std::string name;
  bool hide = false;
  EXPECT_TRUE(config.getPrintScreenPolicy(&name, &hide));
  EXPECT_EQ("Second", name);
  EXPECT_TRUE(hide);
  EXPECT_TRUE(config.getPrintScreenPolicy(nullptr, nullptr));
}

TEST(ScannerConfig, ListsPoliciesInLoadOrderAndResetEmptiesThem) {
  ScannerConfig config(nullptr);
  auto first = makePolicy("First");
  auto second = makePolicy("Second");
  config.installPolicies(installed({first, second}));

  cf::PolicySet listed{makePolicy("stale")};
  config.getPoliciesList(listed);
  ASSERT_EQ(2u, listed.size());
  EXPECT_EQ(first, listed[0]);
  EXPECT_EQ(second, listed[1]);

  config.reset();
  EXPECT_TRUE(config.empty());
  EXPECT_EQ(2, first.use_count()) << "a listed copy keeps a policy alive after the reset";
  config.getPoliciesList(listed);
  EXPECT_TRUE(listed.empty());
}

TEST(ScannerConfig, InstallingReplacesWhatWasLoaded) {
  ScannerConfig config(nullptr);
  config.installPolicies(installed({makePolicy("Old"), makePolicy("Older")}));
  auto fresh = makePolicy("New");
  config.installPolicies(installed({fresh}));
  cf::PolicySet listed;
  config.getPoliciesList(listed);
  ASSERT_EQ(1u, listed.size());
  EXPECT_EQ(fresh, listed[0]);
}

// The applications a policy names find it, and only until the next installation.
TEST(ScannerConfig, InstalledApplicationsListTheirPolicies) {
  ScannerConfig config(nullptr);
  auto mail = makePolicy("Mail");
  auto finder = makePolicy("Finder");
  config.installPolicies({{mail, "", {{"Mail", cf::CHANNEL_FILE_TRANSFER}, {"Finder", cf::CHANNEL_FILE_TRANSFER}}},
                          {finder, "", {{"finder", cf::CHANNEL_FILE_TRANSFER}}}});
  cf::TransferChannels channels = 0;
  const auto finderPolicies = config.getAppPolicies("FINDER", &channels);
  ASSERT_TRUE(finderPolicies.has_value());
  EXPECT_EQ((cf::PolicySet{mail, finder}), *finderPolicies);
  EXPECT_EQ(cf::CHANNEL_FILE_TRANSFER, channels);
  ASSERT_TRUE(config.getAppPolicies("Mail", nullptr).has_value());
  EXPECT_EQ(cf::PolicySet{mail}, *config.getAppPolicies("Mail", nullptr));

  config.installPolicies(installed({mail}));
  EXPECT_FALSE(config.getAppPolicies("Mail", nullptr).has_value());
  EXPECT_FALSE(config.getAppPolicies("Finder", nullptr).has_value());
}

TEST(ScannerConfig, ReadsTheOcrSettingAtEveryCall) {
  qvp_test::TempRoot root;
  StoreServices services;
  ScannerConfig config(&services);
  EXPECT_FALSE(config.isOcrEnabled());
  services.store.setOptionString("ocr.enable", "1", false);
  EXPECT_TRUE(config.isOcrEnabled());
  services.store.setOptionString("ocr.enable", "0", false);
  EXPECT_FALSE(config.isOcrEnabled());
  EXPECT_FALSE(ScannerConfig(nullptr).isOcrEnabled());
}

TEST(ScannerConfig, ReloadWithoutAnEarlierLoadFails) {
  qvp_test::TempRoot root;
  ScannerConfig config(nullptr);
  EXPECT_FALSE(config.reload());
  EXPECT_FALSE(config.loadConfig(root.path("/private/etc/qvp/reprovision.db").c_str(), false, nullptr));
}

TEST(ScannerConfig, OfflinePasswordForContentProtectionKeepsThePoliciesUnloaded) {
  qvp_test::TempRoot root;
  const std::string logFile = root.enableLog();
  const std::string policyFile = root.path("/private/etc/qvp/reprovision.db");
  ScannerConfig config(nullptr);
  config.installPolicies(installed({makePolicy("A")}));

  EXPECT_TRUE(config.setActivePwdForCAP(true));
  EXPECT_TRUE(config.isCapPasswordActive());
  EXPECT_TRUE(config.empty());
  // A new policy file is remembered, not loaded, while the password is in effect.
  EXPECT_TRUE(config.loadConfig(policyFile.c_str(), false, nullptr));
  EXPECT_NE(root.logText().find("Skipping policy load because a CAP password is in effect"), std::string::npos);

  // Ending the password loads the remembered file again.
  EXPECT_FALSE(config.setActivePwdForCAP(false)) << "this file holds no policies";
  EXPECT_FALSE(config.isCapPasswordActive());
  EXPECT_EQ(root.logText().find("reload called, but no policy was ever loaded!"), std::string::npos);
}

// A load that another replaced goes, with its keyword automaton, as soon as no
// scan holds it: nothing that the front-ends' questions or a scan hand out
// keeps it once they are let go.
TEST(ScannerConfig, AReplacedLoadGoesOnceNoScanHoldsIt) {
  ScannerConfig config(nullptr);
  auto policy = makePolicy("Words");
  policy->setPolicyAction(cf::CONFIG_ACTION_REPORT);
  policy->applyContentActions([](const char* contentKey, const char* entryKey) -> const char* {
    return entryKey == nullptr && std::strcmp(contentKey, "wordlist") == 0 ? "report" : nullptr;
  });
  config.installPolicies({{policy, "invoice\ntotal", {{"Finder", cf::CHANNEL_FILE_TRANSFER}}}});
  const std::weak_ptr<const cf::LoadedPolicies> first = config.loadedPolicies();
  std::vector<qvp_test::RecordedThreat> reports;
  {
    cf::PolicySet policies;
    config.getPoliciesList(policies);
    const std::optional<cf::PolicySet> applying = config.getAppPolicies("Finder", nullptr);
    ASSERT_TRUE(applying.has_value());
    cf::ScanContext scan("text", *applying, &config, cf::FILE_OPERATION_TRANSFER, qvp_test::recordThreat, &reports,
                         nullptr, cf::ProcessInfo("Finder"), nullptr, nullptr);
    const std::string text = "the invoice total";
    config.installPolicies({{policy, "contact"}});
    cf::scanBuffer(text.data(), text.size(), config, scan);
    EXPECT_FALSE(first.expired()) << "the scan runs under it";
  }
  EXPECT_EQ(reports.size(), 2u) << "the scan found the words of its own load";
  EXPECT_TRUE(first.expired()) << "kept once its scan ended";
}

// Queries and keyword searches run on scanner threads while the policies are
// replaced; each sees either the old or the new policies, never a torn list.
TEST(ScannerConfig, ScansAndQueriesRunWhilePoliciesAreReplaced) {
  ScannerConfig config(nullptr);
  ScannerPolicy::TransferInfo removable;
  removable.removableStorage = cf::CONFIG_ACTION_BLOCK;
  auto controlling = withTransfer(makePolicy("Removable"), removable);
  config.installPolicies(installed({controlling}));

  std::atomic<bool> done{false};
  std::atomic<int> tornLists{0};
  std::vector<std::thread> scanners;
  for (int t = 0; t < 3; ++t) {
    scanners.emplace_back([&] {
      cf::ScanContext context("text", cf::PolicySet{controlling}, &config, cf::FILE_OPERATION_TRANSFER, nullptr,
                              nullptr, nullptr, cf::ProcessInfo("test"), nullptr, nullptr);
      const std::string text = "invoice total 42, contact: ann@example.com";
      while (!done) {
        cf::PolicySet listed;
        config.getPoliciesList(listed);
        if (listed.size() != 1 && listed.size() != 2 && !listed.empty()) ++tornLists;
        config.shouldScanRemovableDevice();
        config.wordListSearch(text.data(), text.size(), context);
      }
    });
  }
  for (int round = 0; round < 50; ++round) {
    config.installPolicies({{controlling, "invoice\ntotal"}, {makePolicy("Other"), "contact"}});
    config.installPolicies({{controlling, "invoice"}});
  }
  done = true;
  for (std::thread& scanner : scanners) scanner.join();
  EXPECT_EQ(0, tornLists);
  EXPECT_TRUE(config.shouldScanRemovableDevice());
}

}  // namespace
