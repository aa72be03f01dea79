#include "src/base/server/ReprovisionNotifier.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "src/base/ipc/IpcServer.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/util/OptionsStore.h"
#include "support/NotifierListener.h"
#include "support/TempRoot.h"

namespace {

using qvp_test::NotifierListener;

using cf::ScannerConfig;
using cf::ScannerPolicy;

std::vector<ScannerConfig::InstalledPolicy> policies(bool clipboard, bool printScreen) {
  auto policy = std::make_shared<ScannerPolicy>("Policy");
  ScannerPolicy::TransferInfo transfer;
  if (clipboard) transfer.clipboard = cf::CONFIG_ACTION_BLOCK;
  if (printScreen) transfer.printScreen = cf::CONFIG_ACTION_BLOCK;
  policy->setTransferInfo(transfer);
  return {{policy, ""}};
}

std::string setting(const qvp::OptionsStore& options, const char* key) {
  std::string value;
  options.getOptionString(key, value, "<absent>");
  return value;
}

TEST(ReprovisionNotifier, StoresTheMonitoringStateAndTellsTheNotifierAboutTheClipboard) {
  struct Case {
    bool clipboard;
    bool printScreen;
    const char* clipboardSetting;
    const char* printScreenSetting;
    const char* notifierText;
  };
  const Case cases[] = {
      {false, false, "0", "0", "clipboardMonitoring:0"},
      {true, false, "1", "0", "clipboardMonitoring:1"},
      {false, true, "0", "1", "clipboardMonitoring:0"},
      {true, true, "1", "1", "clipboardMonitoring:1"},
  };
  for (const Case& c : cases) {
    const std::string label = std::string("clipboard ") + (c.clipboard ? "on" : "off") + ", print screen " +
                              (c.printScreen ? "on" : "off");
    qvp_test::TempRoot root;
    qvp::OptionsStore options;
    ScannerConfig config(nullptr);
    config.installPolicies(policies(c.clipboard, c.printScreen));
    NotifierListener notifier;

    qvp::ReprovisionNotifierWithContentAwarePolicy(config, options);
    EXPECT_EQ(setting(options, "clipboardMonitoring"), c.clipboardSetting) << label;
    EXPECT_EQ(setting(options, "printScreenMonitoring"), c.printScreenSetting) << label;
    EXPECT_EQ(notifier.requests(), std::vector<std::string>{c.notifierText}) << label;
    EXPECT_EQ(root.readFile("/private/etc/qvp/options.ini").find("Monitoring"), std::string::npos)
        << label << ": not committed";
  }
}

TEST(ReprovisionNotifier, StoresTheStateWhenNoNotifierListens) {
  qvp_test::TempRoot root;
  qvp::OptionsStore options;
  ScannerConfig config(nullptr);
  config.installPolicies(policies(true, true));
  qvp::ReprovisionNotifierWithContentAwarePolicy(config, options);
  EXPECT_EQ(setting(options, "clipboardMonitoring"), "1");
  EXPECT_EQ(setting(options, "printScreenMonitoring"), "1");
}

}  // namespace
