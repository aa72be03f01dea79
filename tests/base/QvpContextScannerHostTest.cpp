#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/DeviceStatusChecker.h"
#include "dlp/cap/PolicyDocumentFixture.h"
#include "src/base/DaemonGlobals.h"
#include "src/base/QvpContext.h"
#include "src/dlp/cap/ScanCache.h"
#include "src/dlp/cap/scanners/CapScanner.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/dlp/cap/ScannerPolicy.h"
#include "support/NotifierListener.h"
#include "support/Qvpkauth.h"
#include "support/TempRoot.h"
#include "support/WaitUntil.h"

namespace {

using cf::ScannerPolicy;

const char LIMIT_NOTICE[] = "transfer_limit:Transfer Limit reached. File transfers blocked.";


TEST(QvpContextScannerHost, TransferBlockedByTheLimitIsAnsweredMovedAndNoticed) {
  qvp_test::TempRoot root;
  root.enableLog();
  qvp_test::makeDirectories(root.path("/Users/Shared"));
  root.writeFile("/Volumes/USB/a.txt", "Please charge the card 4111111111111111 for the order.\n");
  qvp_test::NotifierListener notifier;
  qvp_test::Qvpkauth extension;

  auto context = std::make_unique<qvp::QvpContext>();
  qvp::g_qvpContext = context.get();
  auto policy = std::make_shared<ScannerPolicy>("Cards");
  policy->setPolicyAction(cf::CONFIG_ACTION_BLOCK);
  policy->setScanCc(ScannerPolicy::VISA);
  ScannerPolicy::TransferInfo transfer;
  transfer.removableStorage = cf::CONFIG_ACTION_BLOCK;
  policy->setTransferInfo(transfer);
  context->scannerConfig().installPolicies({{policy, ""}});
  context->scannersPool().setBlockAllTransfers(true);

  ASSERT_TRUE(context->scannersPool().Create(*context));
  const std::string path = root.path("/Volumes/USB/a.txt");
  const std::string record = path + "\nFinder\n2" + std::string(1, '\0');
  extension.queueOptionValue(qvp::QVP_CAP_KCTL_FILE_AND_PROCESS_NAME, record);
  EXPECT_TRUE(extension.waitForVerdicts(1, 20000));
  context->scannersPool().RequestStop();
  context->scannersPool().Join();

  const auto verdicts = extension.verdicts();
  ASSERT_EQ(verdicts.size(), 1u);
  EXPECT_EQ(verdicts[0].verdict, 1);
  EXPECT_EQ(verdicts[0].record.c_str(), record.substr(0, record.size() - 1));
  EXPECT_TRUE(root.exists("/Users/Shared/QVP/RecoveredFiles/RemovableDevices/a.txt"));
  EXPECT_EQ(notifier.requests(), std::vector<std::string>({LIMIT_NOTICE}));
  qvp::g_qvpContext = nullptr;
  context.reset();
}

// A policy of `kind` for files that Finder copies, acting on the keyword
// "confidential" with `action`.
qvp_test::SoapEntries keywordPolicyOfKind(const char* kind, const char* action) {
  return {{"kind", kind},
          {"policy-action", action},
          {"content", qvp_test::soapItem("wordlist", action)},
          {"word-list", qvp_test::soapStrings({"confidential"})},
          {"app-list-channel", qvp_test::appChannelList({{"Finder", cf::CHANNEL_FILE_TRANSFER}})}};
}

// A verdict kept for a file judged under the default kind's policies is not
// answered once the agent finds itself outside the network and puts the
// outside-network policies in force: the file is judged again under them.
TEST(QvpContextScannerHost, AVerdictGivenUnderOtherPoliciesIsNotReusedAfterAnOutsideNetworkSwitch) {
  qvp_test::TempRoot root;
  root.enableLog();
  qvp_test::makeDirectories(root.path("/private/etc/qvp"));
  root.writeFile("/Users/ann/memo.txt", "The memo is confidential.\n");
  qvp_test::Qvpkauth extension;
  auto context = std::make_unique<qvp::QvpContext>();
  qvp::g_qvpContext = context.get();
  const std::string stored = root.path("/private/etc/qvp/reprovision.db");
  qvp_test::storeReply(stored, qvp_test::contentReply(qvp_test::PolicyDocument()
                                                          .policy("Office", keywordPolicyOfKind("0", "report"))
                                                          .policy("Away", keywordPolicyOfKind("1", "block"))));
  ASSERT_TRUE(context->scannerConfig().loadConfig(stored.c_str(), false, nullptr)) << root.logText();
  ASSERT_TRUE(context->scannersPool().Create(*context));
  // The scanners end before the context goes, whichever check ends the test.
  struct StopsScanners {
    ~StopsScanners() {
      context.scannersPool().RequestStop();
      context.scannersPool().Join();
      qvp::g_qvpContext = nullptr;
    }
    qvp::QvpContext& context;
  } stopsScanners{*context};

  const std::string record = root.path("/Users/ann/memo.txt") + "\nFinder\n0" + std::string(1, '\0');
  const auto verdictOfNextRequest = [&extension, &record] {
    const size_t before = extension.verdicts().size();
    extension.queueOptionValue(qvp::QVP_CAP_KCTL_FILE_AND_PROCESS_NAME, record);
    EXPECT_TRUE(extension.waitForVerdicts(before + 1, 20000));
    const auto verdicts = extension.verdicts();
    return verdicts.size() > before ? verdicts[before].verdict : -1;
  };
  EXPECT_EQ(verdictOfNextRequest(), 0) << "reported under the default kind";
  const std::string path = root.path("/Users/ann/memo.txt");
  const qvp::ScanCache::Key underDefaultKind("Finder", context->scannerConfig().loadedPolicies()->serial);
  ASSERT_EQ(context->scanCache()->getStatus(path, qvp::FileIdentity::ofPath(path), underDefaultKind).getStatus(),
            qvp::ScanCache::STATUS_ALLOWED)
      << "the allow is kept";

  context->options().setOptionString("use_outside_network_policies", "nohost.invalid=10.0.0.1", false);
  context->deviceChecker().outsideNetworkStatusCheck(context.get());
  ASSERT_TRUE(context->deviceChecker().outsideNetworkMode());
  cf::PolicySet inForce;
  context->scannerConfig().getPoliciesList(inForce);
  ASSERT_EQ(inForce.size(), 1u);
  ASSERT_EQ(std::string(inForce.front()->getName()), "Away");
  EXPECT_EQ(verdictOfNextRequest(), 1) << "the allow of the default kind's policies was answered";
}

}  // namespace
