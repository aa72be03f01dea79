#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "src/base/DaemonGlobals.h"
#include "src/base/QvpContext.h"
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

}  // namespace
