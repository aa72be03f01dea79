#include "app/DeviceStatusChecker.h"

#include <cups/cups.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PlatformTestInterface.h"
#include "src/base/rights/FileWhiteList.h"
#include "src/base/ipc/IpcCallbacks.h"
#include "src/base/QvpContext.h"
#include "src/util/Logger.h"
#include "support/CheckerAgent.h"
#include "support/CupsPeer.h"
#include "support/EnvironmentSetting.h"
#include "support/Fixture.h"
#include "support/NetworkNamespace.h"
#include "support/PluggedDevices.h"
#include "support/RecordingTool.h"
#include "support/TransferCounters.h"
#include "support/TempRoot.h"
#include "support/WaitUntil.h"

namespace {

using qvp::DeviceCheckSchedule;
using qvp::DeviceStatusChecker;

using qvp_test::CHECKER_SETTINGS_FILE;
using qvp_test::RecordingTool;

// The checker's context with its rights policy set up over the real database.
struct CheckerAgent : qvp_test::CheckerAgent {
  CheckerAgent() {
    context->rightsList().initialize(&context->database(), &context->kextClient(), &context->options(),
                                     &context->devicesList(), &context->eventsLog(), &context->transferQuota(),
                                     &context->scannerConfig());
  }

  void setConsoleUser(unsigned uid, unsigned gid) {
    root.writeFile("/dev/console", "");
    ASSERT_EQ(chown(root.path("/dev/console").c_str(), uid, gid), 0) << "tests run as root";
  }
  // One class rule per entry: device type and right.
  void setClassRights(const std::vector<std::pair<DeviceType, DeviceRight>>& classRights) {
    std::vector<qvp::RightItem> rules;
    for (const auto& entry : classRights) {
      rules.emplace_back(entry.first, 0, 0, "", entry.second, false, "", true, "", 0);
    }
    ASSERT_TRUE(context->rightsList().setRights(rules, false));
  }
};

DeviceCheckSchedule::Pass laterPass() {
  DeviceCheckSchedule::Pass pass;
  pass.number = 2;
  return pass;
}

DeviceCheckSchedule::Pass firstPass() {
  DeviceCheckSchedule::Pass pass;
  pass.number = 1;
  pass.firstPass = true;
  pass.integrityGroup = true;
  return pass;
}

TEST(DeviceStatusCheckerUserLogin, ANewConsoleUserIsRecordedDeployedAndAnnounced) {
  CheckerAgent agent;
  qvp::OptionsStore& options = agent.options();
  options.setVolatileOption("group_domain.20", "corp.example");
  EXPECT_EQ(agent.context->stateMachine().wakeFlags() & qvp::StateMachine::WAKE_SEND_CONNECTED_DEVICES, 0);
  unsigned lastUser = 0;

  // Nobody at the console: nothing happens.
  EXPECT_EQ(agent.checker().detectUserLogin(*agent.context, lastUser), 0u);
  EXPECT_EQ(lastUser, 0u);

  agent.setConsoleUser(501, 20);
  EXPECT_EQ(agent.checker().detectUserLogin(*agent.context, lastUser), 501u);
  EXPECT_EQ(lastUser, 501u);
  EXPECT_EQ(agent.rows("event_type", "where event_type = 23"), "23\n");
  std::string domain = "unchanged";
  options.getVolatileOption("group_domain.20", domain, "absent");
  EXPECT_EQ(domain, "") << "the group's domain is looked up again";
  EXPECT_NE(agent.context->stateMachine().wakeFlags() & qvp::StateMachine::WAKE_SEND_CONNECTED_DEVICES, 0);
  EXPECT_EQ(agent.logCount("INFO   Logged user changed from: 0 to 501"), 1u) << agent.root.logText();

  // The same user again changes nothing; another user is a new login.
  EXPECT_EQ(agent.checker().detectUserLogin(*agent.context, lastUser), 501u);
  agent.setConsoleUser(502, 20);
  EXPECT_EQ(agent.checker().detectUserLogin(*agent.context, lastUser), 502u);
  EXPECT_EQ(agent.rows("event_type", "where event_type = 23"), "23\n23\n");
  EXPECT_EQ(agent.logCount("Logged user changed from: 501 to 502"), 1u);
}

// A rule bound to a user applies from the change of console user on, whatever
// event types the log keeps: the deployment made at the change carries it to
// the kernel extension.
TEST(DeviceStatusCheckerUserLogin, TheNewUsersOwnRulesAreDeployedWhateverEventsAreKept) {
  static const char USER_SID[] = "S-1-5-21-7";
  static const char DEQUEUED[] = "Dequeued disk unmount/eject job with ";
  // A user with a login name, as a console user has.
  const passwd* user = getpwnam("nobody");
  if (user == nullptr) GTEST_SKIP() << "no user \"nobody\"";
  const unsigned uid = user->pw_uid;
  const unsigned gid = user->pw_gid;
  for (const char* kept : {"6,23", "6", ""}) {
    SCOPED_TRACE(std::string("filter_ql=") + kept);
    qvp_test::PluggedDevices plugged;
    CheckerAgent agent;
    ASSERT_TRUE(agent.context->kextClient().isConnected());
    agent.context->eventsLog().setEventLogFilters(kept);
    // The directory gives the new console user this SID.
    agent.root.writeFile("/usr/bin/dsmemberutil", std::string("#!/bin/sh\necho '") + USER_SID + "'\n", 0755);
    std::vector<qvp::RightItem> rules = {
        qvp::RightItem(DEVICE_TYPE_USB_STORAGE, 0, 0, "", DEVICE_RIGHT_DENY, false, USER_SID, false, "", 0)};
    ASSERT_TRUE(agent.context->rightsList().setRights(rules, false));
    unsigned lastUser = 0;
    agent.setConsoleUser(uid, gid);

    EXPECT_EQ(agent.checker().detectUserLogin(*agent.context, lastUser), uid);
    EXPECT_EQ(agent.context->rightsList().rightForDevice(DEVICE_TYPE_USB_STORAGE, 0x781, 0x5567, "AB12"),
              DEVICE_RIGHT_DENY);
    std::string table;
    ASSERT_TRUE(agent.context->rightsList().toStringForKext(table, qvp::RightsList::CLIENT_BY_RULES));
    EXPECT_EQ(table, "1\t0\t0\t\t0");
    // Jobs run one at a time: once a second one starts, the first has pushed.
    agent.context->rightsList().deployRights(qvp::RightsList::DEPLOY_NEW_CONTENT_POLICIES);
    ASSERT_TRUE(qvp_test::waitUntil([&agent] { return agent.logCount(DEQUEUED) >= 2; }));
    const std::string log = agent.root.logText();
    const size_t first = log.find(DEQUEUED);
    const std::string firstJob = log.substr(first, log.find('\n', first) - first);
    EXPECT_EQ(firstJob.find("right list has: 0 bytes"), std::string::npos)
        << "the deployment at the change carries the rule: " << firstJob;
    ASSERT_TRUE(qvp_kernel_platform::waitQuiet());
    qvp_kernel_platform::PluggedDevice* stick =
        plugged.plug(qvp_test::usbStick(0x781, 0x5567, "AB12", "", "SanDisk", "Cruzer"));
    ASSERT_TRUE(qvp_kernel_platform::waitQuiet());
    EXPECT_TRUE(qvp_test::mountableNames(stick).empty()) << "the kernel denies the stick";
  }
}

// The host's adapters as links of the test's private network namespace, wired
// Ethernet up unless `ethernetUp` is false.
void addAdapters(const qvp_test::TempRoot& root, bool ethernetUp = true) {
  ASSERT_TRUE(qvp_test::addHostAdapters(root));
  if (!ethernetUp) {
    ASSERT_EQ(qvp_test::runIp({"link", "set", "qeth0", "down"}), 0);
  }
}

TEST(DeviceStatusCheckerWireless, AdaptersAreSwitchedOffAsTheirRightsAsk) {
  const struct {
    DeviceRight wifi;
    DeviceRight modem;
    bool ethernetUp;
    bool wifiOff;
    bool modemOff;
  } cases[] = {
      {DEVICE_RIGHT_WIFI_OFF_ON_WIRED, DEVICE_RIGHT_ALLOW, true, true, false},
      {DEVICE_RIGHT_WIFI_OFF_ON_WIRED, DEVICE_RIGHT_ALLOW, false, false, false},
      {DEVICE_RIGHT_ALLOW, DEVICE_RIGHT_ALLOW, true, false, false},
      {DEVICE_RIGHT_DENY, DEVICE_RIGHT_ALLOW, false, true, false},
      {DEVICE_RIGHT_ALLOW, DEVICE_RIGHT_MODEM_OFF_ON_WIRED, true, false, true},
      {DEVICE_RIGHT_ALLOW, DEVICE_RIGHT_MODEM_OFF_ON_WIRED, false, false, false},
      {DEVICE_RIGHT_ALLOW, DEVICE_RIGHT_DENY, false, false, true},
      {DEVICE_RIGHT_DENY, DEVICE_RIGHT_DENY, true, true, true},
      {DEVICE_RIGHT_WIFI_OFF_ON_WIRED, DEVICE_RIGHT_MODEM_OFF_ON_WIRED, true, true, true},
  };
  for (const auto& c : cases) {
    QVP_IN_NETWORK_NAMESPACE([&c] {
      CheckerAgent agent;
      agent.setClassRights({{DEVICE_TYPE_WIFI, c.wifi}, {DEVICE_TYPE_USB_MODEM, c.modem}});
      addAdapters(agent.root, c.ethernetUp);
      agent.checker().checkWirelessInterfaces(agent.context->rightsList());
      const std::string which = "Wi-Fi " + std::to_string(c.wifi) + ", modem " + std::to_string(c.modem) +
                                ", Ethernet " + (c.ethernetUp ? "up" : "down");
      EXPECT_EQ(qvp_test::linkIsUp("qwifi0"), !c.wifiOff) << which;
      EXPECT_EQ(qvp_test::linkIsUp("qmodem0"), !c.modemOff) << which;
      EXPECT_EQ(qvp_test::linkIsUp("qeth0"), c.ethernetUp) << which << ": wired Ethernet is never switched";
    });
  }
}

TEST(DeviceStatusCheckerWireless, APolicyChangeIsActedOnAtTheNextIntegrityGroupOnly) {
  QVP_IN_NETWORK_NAMESPACE([] {
    CheckerAgent agent;
    agent.setClassRights({{DEVICE_TYPE_WIFI, DEVICE_RIGHT_DENY}});
    addAdapters(agent.root);
    DeviceStatusChecker::ThreadState state;
    agent.checker().runPass(*agent.context, laterPass(), state);
    EXPECT_TRUE(qvp_test::linkIsUp("qwifi0")) << "a later pass without a policy change checks no adapter";

    agent.checker().setPolicyChanged();
    agent.checker().runPass(*agent.context, laterPass(), state);
    EXPECT_TRUE(qvp_test::linkIsUp("qwifi0")) << "only the integrity group reacts";
    EXPECT_TRUE(agent.checker().policyChanged());

    DeviceCheckSchedule::Pass integrity = laterPass();
    integrity.integrityGroup = true;
    agent.checker().runPass(*agent.context, integrity, state);
    EXPECT_FALSE(qvp_test::linkIsUp("qwifi0"));
    EXPECT_FALSE(agent.checker().policyChanged());
    EXPECT_EQ(agent.logCount("INFO   The device status checker detected a policy change"), 1u);
  });
}

TEST(DeviceStatusCheckerIntegrity, AMissingFullDiskAccessGrantIsReportedOnce) {
  CheckerAgent agent;
  agent.options().setOptionString("full_disk_access_prompt", "Content Aware Protection", false);
  DeviceStatusChecker::ThreadState state;
  state.integrityEventSent = true;  // the installation files are another test's matter
  DeviceCheckSchedule::Pass integrity = laterPass();
  integrity.integrityGroup = true;
  agent.checker().runPass(*agent.context, integrity, state);
  agent.checker().runPass(*agent.context, integrity, state);

  EXPECT_EQ(agent.rows("file_name, file_type", "where event_type = 35"),
            "Content Aware Protection|Requires full disk access\n");
  std::string prompt;
  agent.options().getOptionString("full_disk_access_prompt", prompt, "");
  EXPECT_EQ(prompt, "-");
  EXPECT_EQ(agent.logCount("INFO   Sending an integrity event with reason: FullDiskAccess required"), 1u);
}

TEST(DeviceStatusCheckerDevices, PrintersFollowThePrintingSystemAtEveryPass) {
  qvp_test::CupsPeer printingSystem;
  if (!printingSystem.running()) {
    GTEST_SKIP() << "no private CUPS scheduler could run here: " << printingSystem.failure();
  }
  CheckerAgent agent;
  qvp_test::EnvironmentSetting server("CUPS_SERVER", printingSystem.server().c_str());
  // libcups keeps the server it found first; make it look again.
  cupsSetServer(nullptr);
  const std::string localUri = "usb://HP/LaserJet%20400?serial=PRN-1";
  const std::string networkUri = "ipp://office.invalid/ipp/print";
  ASSERT_TRUE(printingSystem.addPrinter("laser", localUri));
  ASSERT_TRUE(printingSystem.addPrinter("office", networkUri));

  DeviceStatusChecker::ThreadState state;
  agent.checker().runPass(*agent.context, laterPass(), state);
  agent.checker().runPass(*agent.context, laterPass(), state);

  qvp::DevicesList& devices = agent.context->devicesList();
  const qvp::QvpDevice* local = devices.findDevice(DEVICE_TYPE_LOCAL_PRINTER, 0, 0, localUri.c_str());
  const qvp::QvpDevice* network = devices.findDevice(DEVICE_TYPE_NETWORK_PRINTER, 0, 0, networkUri.c_str());
  ASSERT_NE(local, nullptr);
  ASSERT_NE(network, nullptr);
  EXPECT_TRUE(local->getConnected());
  EXPECT_EQ(agent.rows("event_type, serial_number", "where event_type = 1"),
            "1|" + localUri + "\n1|" + networkUri + "\n")
      << "a printer seen at every pass is connected once";

  // A printer that the printing system no longer lists is disconnected.
  ASSERT_TRUE(printingSystem.remove("laser"));
  agent.checker().runPass(*agent.context, laterPass(), state);
  EXPECT_FALSE(local->getConnected());
  EXPECT_TRUE(network->getConnected());
  cupsSetServer(nullptr);
}

TEST(DeviceStatusCheckerDevices, TheInternalBluetoothControllerIsDiscoveredOnceAndStored) {
  const std::string line = "11\t5ac\t828f\t00-11-22-33-44-55\tBroadcom\tBluetooth Device\t1\t";
  {
    CheckerAgent agent;
    RecordingTool systemProfiler(agent.root, "/usr/sbin/system_profiler");
    systemProfiler.answer("SPBluetoothDataType", qvp_test::readFixture(qvp_test::BLUETOOTH_PROFILE_FIXTURE));
    DeviceStatusChecker::ThreadState state;
    agent.checker().runPass(*agent.context, firstPass(), state);
    EXPECT_NE(agent.context->devicesList().findDevice(DEVICE_TYPE_BLUETOOTH, 0x5ac, 0x828f, "00-11-22-33-44-55"),
              nullptr);
    EXPECT_NE(agent.root.readFile(CHECKER_SETTINGS_FILE).find("internal_bt_info=" + line), std::string::npos)
        << "stored and committed";
  }
  {
    // Stored: the controller is not asked again.
    CheckerAgent agent;
    RecordingTool systemProfiler(agent.root, "/usr/sbin/system_profiler");
    agent.options().setOptionString("internal_bt_info", line.c_str(), false);
    DeviceStatusChecker::ThreadState state;
    agent.checker().runPass(*agent.context, firstPass(), state);
    EXPECT_NE(agent.context->devicesList().findDevice(DEVICE_TYPE_BLUETOOTH, 0x5ac, 0x828f, "00-11-22-33-44-55"),
              nullptr);
    EXPECT_EQ(agent.logCount("DEBUG  internal Bluetooth info was stored as: " + qvp::detail::escapedForLog(line)), 1u)
        << agent.root.logText();
    EXPECT_EQ(agent.logCount("trying to discover internal Bluetooth info ..."), 0u);
    EXPECT_TRUE(systemProfiler.calls().empty());
  }
  {
    CheckerAgent agent;
    RecordingTool systemProfiler(agent.root, "/usr/sbin/system_profiler");
    systemProfiler.answer("SPBluetoothDataType", "", 1);
    DeviceStatusChecker::ThreadState state;
    agent.checker().runPass(*agent.context, firstPass(), state);
    agent.checker().runPass(*agent.context, laterPass(), state);
    EXPECT_EQ(agent.logCount("ERROR  trying to discover internal Bluetooth info failed."), 1u)
        << "asked at the first pass only";
    EXPECT_EQ(systemProfiler.calls(), std::vector<std::string>{"SPBluetoothDataType"});
  }
}

TEST(DeviceStatusCheckerBluetooth, ThePowerFollowsBothBluetoothRightsWhileSomeoneIsAtTheConsole) {
  // The default system is 10.15, whose controller is switched off by signalling
  // bluetoothd once the preference reads on; the first denial refreshes first.
  const std::string readPower = "/usr/bin/defaults read /Library/Preferences/com.apple.Bluetooth ControllerPowerState";
  const std::string signal = "/usr/bin/killall -SIGHUP bluetoothd";
  const struct {
    DeviceRight first;
    DeviceRight second;
    bool signalFails;
    std::vector<std::string> expected;
  } cases[] = {
      {DEVICE_RIGHT_ALLOW, DEVICE_RIGHT_ALLOW, false, {readPower}},
      {DEVICE_RIGHT_DENY, DEVICE_RIGHT_ALLOW, false, {signal, readPower, signal}},
      {DEVICE_RIGHT_ALLOW, DEVICE_RIGHT_DENY, false, {signal, readPower, signal}},
      {DEVICE_RIGHT_DENY, DEVICE_RIGHT_DENY, true, {signal, readPower, signal}},
  };
  for (const auto& c : cases) {
    CheckerAgent agent;
    RecordingTool defaults(agent.root, "/usr/bin/defaults");
    RecordingTool killall(agent.root, "/usr/bin/killall");
    defaults.answer("ControllerPowerState", "1\n");
    if (c.signalFails) killall.answer("bluetoothd", "No matching processes belonging to you were found\n", 1);
    agent.setClassRights({{DEVICE_TYPE_BLUETOOTH, c.first}, {DEVICE_TYPE_BLUETOOTH_SECOND, c.second}});
    DeviceStatusChecker::ThreadState state;
    state.isRoot = true;
    agent.checker().runPass(*agent.context, laterPass(), state);
    EXPECT_TRUE(RecordingTool::allCalls(agent.root).empty()) << "nobody at the console: Bluetooth is left alone";

    agent.setConsoleUser(501, 20);
    agent.checker().runPass(*agent.context, laterPass(), state);
    EXPECT_EQ(RecordingTool::allCalls(agent.root), c.expected) << c.first << " " << c.second;
    // A switching that fails is logged, and tried again at the next pass.
    EXPECT_EQ(agent.logCount("ERROR  Error encountered while checking/controlling Bluetooth."), c.signalFails ? 1u : 0u)
        << agent.root.logText();
  }
}

// The checker on its own thread, as the daemon runs it.
struct RunningChecker {
  explicit RunningChecker(CheckerAgent& agent, unsigned intervalMs) : agent(agent) {
    agent.options().setOptionInt("device_polling_interval_ms", static_cast<int>(intervalMs), false);
    thread = std::thread([&agent] { agent.checker().doCheck(agent.context.get()); });
  }
  ~RunningChecker() { stop(); }
  void stop() {
    if (!thread.joinable()) return;
    agent.checker().stop();
    thread.join();
  }
  CheckerAgent& agent;
  std::thread thread;
};

TEST(DeviceStatusCheckerThread, StopsAtOnceAndRunsTheExitSteps) {
  CheckerAgent agent;
  RecordingTool defaults(agent.root, "/usr/bin/defaults");
  RecordingTool killall(agent.root, "/usr/bin/killall");
  RecordingTool launchctl(agent.root, "/bin/launchctl");
  defaults.answer("ControllerPowerState", "0\n");
  {
    // An interval far longer than the test: only the stop ends the wait.
    RunningChecker running(agent, 600000);
    running.stop();
  }
  // Bluetooth is allowed again: nobody was at the console, so only the exit step
  // asked, and turning on is left to the user.
  EXPECT_EQ(defaults.calls(),
            std::vector<std::string>{"read /Library/Preferences/com.apple.Bluetooth ControllerPowerState"});
  EXPECT_TRUE(killall.calls().empty());
  EXPECT_TRUE(launchctl.calls().empty());
  EXPECT_EQ(agent.logCount("The interface: '"), 0u) << "no interface was switched off, so none is switched on";
  EXPECT_TRUE(qvp_test::bothCounterRowsStored(agent.root.path("/private/etc/qvp"))) << "the transfer counters are stored";
  EXPECT_EQ(agent.logCount("Commit to DB transferred files:"), 1u);
  EXPECT_EQ(agent.logCount("Commit to DB transferred data:"), 1u);
  EXPECT_EQ(agent.logCount("INFO   Device status checker exited."), 1u);
  std::string delivered;
  agent.options().getVolatileOption("limit.reached.delivered", delivered, "");
  EXPECT_EQ(delivered, "0");
}

// The child's side of the crash below: the daemon's context with the checker's
// loop on its thread. Each store the agent acknowledged is told to the parent by
// one byte on `acknowledged`; then the child waits to be killed.
[[noreturn]] void storeAndAcknowledgeWhileTheCheckerRuns(const qvp_test::TempRoot& root, int acknowledged) {
  cupsSetServer(nullptr);
  qvp::QvpContext context;
  context.rightsList().initialize(&context.database(), &context.kextClient(), &context.options(),
                                  &context.devicesList(), &context.eventsLog(), &context.transferQuota(),
                                  &context.scannerConfig());
  if (!context.fileWhiteList().initialize(&context.database())) _exit(2);
  std::thread checker([&context] { context.deviceChecker().doCheck(&context); });
  // Its first pass is made; from now on the loop waits for its next one.
  if (!qvp_test::waitUntil([&] { return root.logText().find("trying to discover internal Bluetooth info") !=
                                        std::string::npos; })) {
    _exit(3);
  }
  context.options().setOptionInt("device_polling_interval_ms", 600000, false);

  const char byte = 'a';
  for (int user = 0; user < 10; ++user) {
    qvp::IpcPeer peer;
    peer.uid = 0;
    peer.pid = getpid();
    std::string reply;
    const std::string request = "SET:NOTIFIER:SETTINGS:E-" + std::to_string(user) + "|+41 55 000|ann@example.org|Fin";
    if (qvp::ipc_callbacks::handlePipeEvent(request, peer, reply, &context) && reply == "1" &&
        write(acknowledged, &byte, 1) != 1) {
      _exit(4);
    }
  }
  context.fileWhiteList().insert("plan.pdf", "d1");
  context.fileWhiteList().insert("memo.doc", "");
  if (context.fileWhiteList().save() && write(acknowledged, &byte, 1) != 1) _exit(4);
  for (;;) pause();
}

// Whatever the agent acknowledged is in the database file when it returns: a
// crash right after takes no row or authorised file along.
TEST(DeviceStatusCheckerThread, AcknowledgedEventsAndAuthorizedFilesOutliveAKillWhileTheCheckerRuns) {
  qvp_test::TempRoot root;
  root.enableLog();
  root.writeFile(CHECKER_SETTINGS_FILE, std::string("filter_ql=") + qvp_test::ALL_EVENT_TYPES +
                                            "\ndevice_polling_interval_ms=20\n");
  root.writeFile("/proc/self/mounts", "");
  int acknowledged[2];
  ASSERT_EQ(pipe(acknowledged), 0);
  fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(acknowledged[0]);
    storeAndAcknowledgeWhileTheCheckerRuns(root, acknowledged[1]);
  }
  close(acknowledged[1]);
  size_t acknowledgements = 0;
  pollfd ready{acknowledged[0], POLLIN, 0};
  char byte = 0;
  while (acknowledgements < 11 && poll(&ready, 1, 20000) == 1 && read(acknowledged[0], &byte, 1) == 1) {
    ++acknowledgements;
  }
  // At once: nothing the agent does after its answers may count.
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(acknowledged[0]);

  ASSERT_EQ(acknowledgements, 11u) << "exit status " << status << "\n" << root.logText();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  const std::string database = root.path(qvp_test::CHECKER_DATABASE_FILE);
  EXPECT_EQ(qvp_test::eventRows(database, "serial_number", "where event_type = 43"),
            "E-0\nE-1\nE-2\nE-3\nE-4\nE-5\nE-6\nE-7\nE-8\nE-9\n");
  EXPECT_EQ(qvp_test::runSqliteTool(database,
                                    "pragma busy_timeout=5000; select item_name || '=' || ifnull(item_data, '') "
                                    "from file_rights where item_type = 1 order by 1;"),
            "5000\nmemo.doc=\nplan.pdf=d1\n");
}

// A link that comes up is acted on at once, without a pass: the wireless check
// runs and network DLP hears of the changed interfaces.
TEST(DeviceStatusCheckerThread, ALinkThatComesUpIsActedOnAtOnce) {
  QVP_IN_NETWORK_NAMESPACE([] {
    CheckerAgent agent;
    agent.setClassRights({{DEVICE_TYPE_WIFI, DEVICE_RIGHT_DENY}});
    addAdapters(agent.root);
    agent.context->rizezeEventQueue().publish(
        std::make_unique<qvp::RizezeEventQueue>(qvp::RizEzeEventProcessor(&agent.context->scannerConfig())));
    const std::string dlpEvent = "RizEzeEventProcessor, event: 'NetworkInterfacesChangeEvent'";
    RunningChecker running(agent, 600000);

    // Link events: turned on, an address configured, turned off, detached.
    for (uint32_t code : {13u, 3u, 4u, 12u, 11u}) ASSERT_TRUE(qvp_platform::sendKernelEvent(code));
    ASSERT_TRUE(qvp_test::waitUntil([&] { return agent.logCount("network data link is down event: 6") == 1; }));
    EXPECT_TRUE(qvp_test::waitUntil([&] { return agent.logCount(dlpEvent) == 1; }));
    EXPECT_EQ(agent.logCount("INFO   network data link is up event: 4"), 1u) << "once per link turned on";
    EXPECT_EQ(agent.logCount("INFO   network data link is down event: 5"), 1u);
    EXPECT_FALSE(qvp_test::linkIsUp("qwifi0"));
    EXPECT_EQ(agent.logCount("Logged user changed"), 0u);
    EXPECT_EQ(agent.rows("event_type", ""), "") << "no pass ran";
    running.stop();
    EXPECT_EQ(agent.logCount(dlpEvent), 1u);
  });
}

}  // namespace
