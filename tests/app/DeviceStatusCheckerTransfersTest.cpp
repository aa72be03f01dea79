#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "app/DeviceStatusChecker.h"
#include "db/DbTestSupport.h"
#include "src/base/QvpContext.h"
#include "src/dlp/cap/scanners/TransferQuota.h"
#include "support/CheckerAgent.h"
#include "support/NetworkNamespace.h"
#include "support/NotifierListener.h"
#include "support/TempRoot.h"

namespace {

using qvp::TransferQuota;
using Strings = std::vector<std::string>;

const char BLOCKED_MESSAGE[] = "transfer_limit:Transfer Limit reached. File transfers blocked.";
const char NOTIFY_ONLY_MESSAGE[] = "transfer_limit:Transfer Limit reached";
const char CLEARED_LINE[] = "Transferred data&files were cleared";
// The quota's clock starts here (2026-01-01 00:00:00 UTC).
constexpr time_t PERIOD_START = 1767225600;

// The checker's context with a notifier listening at its socket, as the checker
// thread starts: nothing delivered yet. The transfer quota is the real one, on a
// clock the test sets.
struct Agent : qvp_test::CheckerAgent {
  Agent() {
    options().setVolatileOption("limit.reached.delivered", "0");
    useTestClock();
  }

  // The daemon stops without switching anything back on and starts again over
  // the saved settings.
  void restart() {
    context.reset();
    context.reset(new qvp::QvpContext);
    options().setVolatileOption("limit.reached.delivered", "0");
    useTestClock();
  }

  TransferQuota& quota() { return context->transferQuota(); }
  // Transfers that left through `channel`: `count` files or `count` bytes, as the
  // scanners and the file tracing report them.
  void transfer(qvp::TransferType counted, int64_t count, qvp::DataType channel = qvp::DATA_APPLICATION) {
    if (counted == qvp::TRANSFER_BYTES) {
      quota().updateTransferredData(counted, channel, count);
      return;
    }
    for (int64_t i = 0; i < count; ++i) quota().updateTransferredData(counted, channel, 0);
  }
  bool blocksAll() { return context->scannersPool().blockAllTransfers(); }
  void checkTransfers() { checker().checkTransfersPolicies(context.get()); }
  void checkInterfaces() { checker().checkNetworkConnections(options()); }

  // Type, path and size of the stored transfer-limit events, one per line.
  std::string limitEvents() const { return rows("event_type, file_name, file_size", "where event_type=44"); }
  size_t redeploys() const { return redeployments(); }
  std::string savedSettings() const { return root.readFile(qvp_test::CHECKER_SETTINGS_FILE); }

  qvp_test::NotifierListener notifier;
  time_t now = PERIOD_START;

 private:
  void useTestClock() {
    quota().setClock([this] { return now; });
  }
};

struct LimitCase {
  const char* policySwitch;
  // The application channel's switch for what is counted.
  const char* channelSwitch;
  const char* limitKey;
  const char* limit;
  qvp::TransferType counted;
  int64_t amount;
  const char* expectedEvent;
};

class TransferLimitReached : public ::testing::TestWithParam<LimitCase> {};

TEST_P(TransferLimitReached, SendsOneEventAndOneMessagePerEpisode) {
  const LimitCase& c = GetParam();
  Agent agent;
  agent.set(c.policySwitch, "1");
  agent.set("app.file.transfers", "1");
  agent.set(c.channelSwitch, "1");
  agent.set(c.limitKey, c.limit);
  agent.transfer(c.counted, c.amount);

  agent.checkTransfers();
  EXPECT_EQ(agent.volatileOption("is_block_transfers"), "1");
  EXPECT_EQ(agent.volatileOption("limit.reached.delivered"), "1");
  EXPECT_TRUE(agent.blocksAll());
  EXPECT_EQ(agent.redeploys(), 1u) << agent.root.logText();
  EXPECT_EQ(agent.limitEvents(), c.expectedEvent);
  EXPECT_EQ(agent.notifier.requests(), Strings{BLOCKED_MESSAGE});

  // Still at the limit: nothing new.
  agent.checkTransfers();
  agent.checkTransfers();
  EXPECT_EQ(agent.redeploys(), 1u);
  EXPECT_EQ(agent.limitEvents(), c.expectedEvent);
  EXPECT_EQ(agent.notifier.requests(), Strings{BLOCKED_MESSAGE});

  // Back within no counted channel: released and redeployed; the next time at
  // the limit is a new episode.
  agent.set(c.channelSwitch, "0");
  agent.checkTransfers();
  EXPECT_EQ(agent.volatileOption("is_block_transfers"), "0");
  EXPECT_EQ(agent.volatileOption("limit.reached.delivered"), "0");
  EXPECT_FALSE(agent.blocksAll());
  EXPECT_EQ(agent.redeploys(), 2u);

  // The channel counted again: what it holds is still above the limit.
  agent.set(c.channelSwitch, "1");
  agent.checkTransfers();
  EXPECT_EQ(agent.limitEvents(), std::string(c.expectedEvent) + c.expectedEvent);
  EXPECT_EQ(agent.notifier.requests(), Strings(2, BLOCKED_MESSAGE));
  EXPECT_EQ(agent.redeploys(), 3u);
}

INSTANTIATE_TEST_SUITE_P(
    ByCountedQuantity, TransferLimitReached,
    ::testing::Values(LimitCase{"use.datatransfer.pols", "app.data.transfers", "max.data.transferred", "5120",
                                qvp::TRANSFER_BYTES, 5368709121LL, "44|data_size|5368709121\n"},
                      LimitCase{"use.filetransfer.pols", "app.file.transfers", "max.files.transferred", "100",
                                qvp::TRANSFER_FILES, 101, "44|file_count|101\n"}));

TEST(TransferLimits, DataQuotaIsCheckedBeforeFileQuota) {
  Agent agent;
  agent.set("use.datatransfer.pols", "1");
  agent.set("use.filetransfer.pols", "1");
  agent.set("app.file.transfers", "1");
  agent.set("max.files.transferred", "6");
  agent.set("app.data.transfers", "1");
  agent.set("max.data.transferred", "1");
  agent.transfer(qvp::TRANSFER_FILES, 7);
  agent.transfer(qvp::TRANSFER_BYTES, 1024);

  agent.checkTransfers();
  EXPECT_EQ(agent.volatileOption("is_block_transfers"), "<absent>") << "the data quota is within its limit";
  EXPECT_FALSE(agent.blocksAll());
  EXPECT_EQ(agent.limitEvents(), "");
  EXPECT_TRUE(agent.notifier.requests().empty());
}

TEST(TransferLimits, NotifyOnlyActionMarksBlockedButLetsTransfersThrough) {
  Agent agent;
  agent.set("use.filetransfer.pols", "1");
  agent.set("app.file.transfers", "1");
  agent.set("transfer.limit.action", "3");
  agent.set("max.files.transferred", "11");
  agent.transfer(qvp::TRANSFER_FILES, 12);

  agent.checkTransfers();
  EXPECT_FALSE(agent.blocksAll());
  EXPECT_EQ(agent.volatileOption("is_block_transfers"), "1");
  EXPECT_EQ(agent.redeploys(), 1u);
  EXPECT_EQ(agent.notifier.requests(), Strings{NOTIFY_ONLY_MESSAGE});
  EXPECT_EQ(agent.limitEvents(), "44|file_count|12\n");
}

TEST(TransferLimits, PeriodEndingWhileBlockedReleasesAndRedeploys) {
  Agent agent;
  agent.set("use.datatransfer.pols", "1");
  agent.set("app.data.transfers", "1");
  agent.set("transfers.interval", "1");
  agent.quota().clearTransferredData(false);
  agent.transfer(qvp::TRANSFER_BYTES, 4096);
  agent.checkTransfers();
  ASSERT_TRUE(agent.blocksAll());
  ASSERT_EQ(agent.redeploys(), 1u);

  agent.now = PERIOD_START + 3600;
  agent.checkTransfers();
  EXPECT_TRUE(agent.logged("Transfer time expired. Clearing counters..."));
  EXPECT_FALSE(agent.blocksAll());
  EXPECT_EQ(agent.volatileOption("is_block_transfers"), "0");
  EXPECT_EQ(agent.redeploys(), 2u);

  // The new period at the limit again is a new episode.
  agent.transfer(qvp::TRANSFER_BYTES, 8192);
  agent.checkTransfers();
  EXPECT_EQ(agent.limitEvents(), "44|data_size|4096\n44|data_size|8192\n");
  EXPECT_EQ(agent.notifier.requests(), Strings(2, BLOCKED_MESSAGE));
}

TEST(TransferLimits, PeriodEndingWhileNotBlockedOnlyLogs) {
  Agent agent;
  agent.set("use.datatransfer.pols", "1");
  agent.set("app.data.transfers", "1");
  // A new database's period has never begun: the first check ends it.
  agent.set("transfers.interval", "1");
  agent.transfer(qvp::TRANSFER_BYTES, 4096);
  // Whatever else holds the scanners' flag is left alone.
  agent.context->scannersPool().setBlockAllTransfers(true);

  agent.checkTransfers();
  EXPECT_TRUE(agent.logged("Transfer time expired. Clearing counters..."));
  EXPECT_EQ(agent.redeploys(), 0u);
  EXPECT_TRUE(agent.blocksAll());
  EXPECT_EQ(agent.volatileOption("is_block_transfers"), "0");
  EXPECT_EQ(agent.limitEvents(), "");
  EXPECT_TRUE(agent.notifier.requests().empty());
}

TEST(TransferLimits, BothPoliciesOffClearCountersAndRelease) {
  Agent agent;
  agent.set("use.filetransfer.pols", "1");
  agent.set("app.file.transfers", "1");
  agent.set("max.files.transferred", "2");
  agent.transfer(qvp::TRANSFER_FILES, 3);
  agent.checkTransfers();
  ASSERT_TRUE(agent.blocksAll());
  ASSERT_EQ(agent.volatileOption("limit.reached.delivered"), "1");
  const size_t clearsBefore = agent.logCount(CLEARED_LINE);

  agent.set("use.filetransfer.pols", "0");
  agent.checkTransfers();
  EXPECT_EQ(agent.logCount(CLEARED_LINE), clearsBefore + 1);
  int64_t amount = -1;
  EXPECT_EQ(agent.quota().checkTransferredDataStatus(qvp::TRANSFER_FILES, amount), TransferQuota::STATUS_WITHIN_LIMIT)
      << "the counters were cleared";
  EXPECT_FALSE(agent.blocksAll());
  EXPECT_EQ(agent.volatileOption("is_block_transfers"), "0");
  EXPECT_EQ(agent.volatileOption("limit.reached.delivered"), "0");
  // The rights deployed while transfers were blocked are deployed again.
  EXPECT_EQ(agent.redeploys(), 2u);

  // Switched on again and at the limit again: a new episode.
  agent.set("use.filetransfer.pols", "1");
  agent.transfer(qvp::TRANSFER_FILES, 3);
  agent.checkTransfers();
  EXPECT_EQ(agent.limitEvents(), "44|file_count|3\n44|file_count|3\n");
  EXPECT_EQ(agent.notifier.requests(), Strings(2, BLOCKED_MESSAGE));
}

struct BlockingCase {
  const char* appFileTransfers;
  const char* appDataTransfers;
  const char* action;
  bool blocksAll;
};

class TransferBlocking : public ::testing::TestWithParam<BlockingCase> {};

TEST_P(TransferBlocking, ApplicationChannelsAndActionDecideTheScannersBlock) {
  const BlockingCase& c = GetParam();
  Agent agent;
  agent.set("use.datatransfer.pols", "1");
  agent.set("app.file.transfers", c.appFileTransfers);
  agent.set("app.data.transfers", c.appDataTransfers);
  agent.set("transfer.limit.action", c.action);
  // The limit is reached on USB storage, which counts whatever the application
  // channels' switches say.
  agent.set("usb.data.transfers", "1");
  agent.transfer(qvp::TRANSFER_BYTES, 1, qvp::DATA_USB_STORAGE);
  // The opposite beforehand, so that each verdict is seen being set.
  agent.context->scannersPool().setBlockAllTransfers(!c.blocksAll);

  agent.checkTransfers();
  EXPECT_EQ(agent.blocksAll(), c.blocksAll);
  EXPECT_EQ(agent.volatileOption("is_block_transfers"), "1");
  EXPECT_EQ(agent.redeploys(), 1u);
}

INSTANTIATE_TEST_SUITE_P(ByFileDataAndAction, TransferBlocking,
                         ::testing::Values(BlockingCase{"1", "0", "0", true}, BlockingCase{"1", "1", "2", true},
                                           BlockingCase{"1", "1", "3", false}, BlockingCase{"0", "1", "0", true},
                                           BlockingCase{"0", "1", "2", true}, BlockingCase{"0", "1", "3", false},
                                           BlockingCase{"0", "0", "0", false}, BlockingCase{"0", "0", "2", false}));

// --- Interfaces switched off for a transfer limit ---------------------------

void blockTransfers(Agent& agent) {
  agent.options().setVolatileOption("is_block_transfers", "1");
  agent.set("transfer.limit.action", "2");
}

void releaseTransfers(Agent& agent) { agent.options().setVolatileOption("is_block_transfers", "0"); }

// The interfaces switched so far, in order, as the agent logged them
// ("qeth0 off").
Strings switches(const Agent& agent) {
  Strings found;
  const std::string text = agent.root.logText();
  const std::string marker = "The interface: '";
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
    const size_t nameStart = at + marker.size();
    const size_t nameEnd = text.find("' was be ", nameStart);
    if (nameEnd == std::string::npos) break;
    const bool enabled = text.compare(nameEnd + 9, 7, "enabled") == 0;
    found.push_back(text.substr(nameStart, nameEnd - nameStart) + (enabled ? " on" : " off"));
  }
  return found;
}

// The host's adapters as links of the test's private network namespace: wired
// Ethernet and Wi-Fi up, the modem down.
void addHostInterfaces(const Agent& agent) {
  ASSERT_TRUE(qvp_test::addHostAdapters(agent.root));
  ASSERT_EQ(qvp_test::runIp({"link", "set", "qmodem0", "down"}), 0);
}

TEST(TransferLimitInterfaces, BlockedWithInterfacesActionSwitchesUpInterfacesOffAndStoresThem) {
  QVP_IN_NETWORK_NAMESPACE([] {
    Agent agent;
    addHostInterfaces(agent);
    blockTransfers(agent);

    agent.checkInterfaces();
    EXPECT_EQ(switches(agent), (Strings{"qeth0 off", "qwifi0 off"}));
    EXPECT_FALSE(qvp_test::linkIsUp("qeth0"));
    EXPECT_FALSE(qvp_test::linkIsUp("qwifi0"));
    EXPECT_EQ(agent.option("interfaces"), "qeth0;qwifi0;");
    EXPECT_NE(agent.savedSettings().find("interfaces=qeth0;qwifi0;\n"), std::string::npos) << agent.savedSettings();
    EXPECT_EQ(agent.checker().disabledInterfaces(), (Strings{"qeth0", "qwifi0"}));

    // Nothing is up any more: nothing to do.
    agent.checkInterfaces();
    EXPECT_EQ(switches(agent).size(), 2u);
    EXPECT_EQ(agent.option("interfaces"), "qeth0;qwifi0;");
  });
}

class TransferLimitOtherAction : public ::testing::TestWithParam<const char*> {};

TEST_P(TransferLimitOtherAction, LeavesInterfacesAlone) {
  const char* action = GetParam();
  QVP_IN_NETWORK_NAMESPACE([action] {
    Agent agent;
    addHostInterfaces(agent);
    agent.options().setVolatileOption("is_block_transfers", "1");
    agent.set("transfer.limit.action", action);

    agent.checkInterfaces();
    EXPECT_TRUE(switches(agent).empty());
    EXPECT_TRUE(qvp_test::linkIsUp("qeth0"));
    EXPECT_TRUE(qvp_test::linkIsUp("qwifi0"));
    EXPECT_EQ(agent.option("interfaces"), "<absent>");
    EXPECT_TRUE(agent.checker().disabledInterfaces().empty());
  });
}

INSTANTIATE_TEST_SUITE_P(ByAction, TransferLimitOtherAction, ::testing::Values("0", "1", "3"));

TEST(TransferLimitInterfaces, ReleaseSwitchesStoredInterfacesOnAndRemovesThem) {
  QVP_IN_NETWORK_NAMESPACE([] {
    Agent agent;
    addHostInterfaces(agent);
    blockTransfers(agent);
    agent.checkInterfaces();

    releaseTransfers(agent);
    agent.checkInterfaces();
    EXPECT_EQ(switches(agent), (Strings{"qeth0 off", "qwifi0 off", "qeth0 on", "qwifi0 on"}));
    EXPECT_TRUE(qvp_test::linkIsUp("qeth0"));
    EXPECT_TRUE(qvp_test::linkIsUp("qwifi0"));
    EXPECT_FALSE(qvp_test::linkIsUp("qmodem0"));
    EXPECT_EQ(agent.option("interfaces"), "<absent>");
    EXPECT_EQ(agent.savedSettings().find("interfaces="), std::string::npos) << agent.savedSettings();
    // What this process switched off is still switched on when the checker ends.
    EXPECT_EQ(agent.checker().disabledInterfaces(), (Strings{"qeth0", "qwifi0"}));

    agent.checkInterfaces();
    EXPECT_EQ(switches(agent).size(), 4u) << "nothing stored, nothing switched";
  });
}

TEST(TransferLimitInterfaces, EveryEpisodeStoresWhatItSwitchesOffUntilTheRelease) {
  QVP_IN_NETWORK_NAMESPACE([] {
    Agent agent;
    addHostInterfaces(agent);
    blockTransfers(agent);
    agent.checkInterfaces();
    releaseTransfers(agent);
    agent.checkInterfaces();
    ASSERT_EQ(agent.option("interfaces"), "<absent>");

    // The second episode switches off the same interfaces again: they are stored
    // again, though this process already knows them.
    blockTransfers(agent);
    agent.checkInterfaces();
    EXPECT_EQ(agent.option("interfaces"), "qeth0;qwifi0;");

    // While blocked, a new interface and one switched on by hand are switched off;
    // the list keeps every name once.
    ASSERT_EQ(qvp_test::runIp({"link", "set", "qmodem0", "up"}), 0);
    ASSERT_EQ(qvp_test::runIp({"link", "set", "qeth0", "up"}), 0);
    agent.checkInterfaces();
    EXPECT_EQ(agent.option("interfaces"), "qeth0;qwifi0;qmodem0;");
    EXPECT_NE(agent.savedSettings().find("interfaces=qeth0;qwifi0;qmodem0;\n"), std::string::npos)
        << agent.savedSettings();
    EXPECT_EQ(agent.checker().disabledInterfaces(), (Strings{"qeth0", "qwifi0", "qmodem0"}));

    const size_t before = switches(agent).size();
    releaseTransfers(agent);
    agent.checkInterfaces();
    const Strings all = switches(agent);
    EXPECT_EQ(Strings(all.begin() + static_cast<long>(before), all.end()), (Strings{"qeth0 on", "qwifi0 on", "qmodem0 on"}));
    EXPECT_EQ(agent.option("interfaces"), "<absent>");
  });
}

TEST(TransferLimitInterfaces, RestartSwitchesStoredInterfacesOnAgain) {
  QVP_IN_NETWORK_NAMESPACE([] {
    Agent agent;
    addHostInterfaces(agent);
    blockTransfers(agent);
    agent.checkInterfaces();
    ASSERT_EQ(agent.option("interfaces"), "qeth0;qwifi0;");

    // Transfers are not blocked after a restart until a check decides so.
    agent.restart();
    ASSERT_EQ(agent.option("interfaces"), "qeth0;qwifi0;") << "read back from the saved settings";
    EXPECT_TRUE(agent.checker().disabledInterfaces().empty());
    agent.checkInterfaces();
    EXPECT_EQ(switches(agent), (Strings{"qeth0 off", "qwifi0 off", "qeth0 on", "qwifi0 on"}));
    EXPECT_TRUE(qvp_test::linkIsUp("qeth0"));
    EXPECT_TRUE(qvp_test::linkIsUp("qwifi0"));
    EXPECT_EQ(agent.option("interfaces"), "<absent>");
    EXPECT_EQ(agent.savedSettings().find("interfaces="), std::string::npos) << agent.savedSettings();
  });
}

}  // namespace
