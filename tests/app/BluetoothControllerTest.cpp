#include "app/BluetoothController.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PlatformTestInterface.h"
#include "support/Fixture.h"
#include "support/RecordingTool.h"
#include "support/TempRoot.h"

namespace {

using qvp::BluetoothController;
using qvp_test::RecordingTool;

const std::string READ_POWER = "/usr/bin/defaults read /Library/Preferences/com.apple.Bluetooth ControllerPowerState";
const std::string WRITE_POWER_OFF =
    "/usr/bin/defaults write /Library/Preferences/com.apple.Bluetooth ControllerPowerState -int 0";
const std::string SIGNAL_BLUED = "/usr/bin/killall -SIGHUP blued";
const std::string SIGNAL_BLUETOOTHD = "/usr/bin/killall -SIGHUP bluetoothd";
const std::string UNLOAD_DAEMON = "/bin/launchctl unload /System/Library/LaunchDaemons/com.apple.blued.plist";
const std::string LOAD_DAEMON = "/bin/launchctl load /System/Library/LaunchDaemons/com.apple.blued.plist";

// Kernel releases of the systems whose rules differ.
const char TIGER[] = "8.11.0";
const char LION[] = "11.4.2";
const char EL_CAPITAN[] = "15.6.0";
const char SIERRA[] = "16.7.0";
const char CATALINA[] = "19.6.0";

// A Mac with a Bluetooth controller under a private root: the tools the
// controller runs record their calls, and the power preference reads as set.
struct BluetoothHost {
  explicit BluetoothHost(const char* kernelRelease) { qvp_platform::setKernelRelease(kernelRelease); }
  ~BluetoothHost() { qvp_platform::setKernelRelease(CATALINA); }
  BluetoothHost(const BluetoothHost&) = delete;
  BluetoothHost& operator=(const BluetoothHost&) = delete;

  // 0 off, 1 on; a negative value makes the query fail.
  void setPowerPreference(int value) const {
    if (value < 0) {
      defaults.answer("ControllerPowerState", "", 1);
    } else {
      defaults.answer("ControllerPowerState", std::to_string(value) + "\n");
    }
  }
  // The calls made since the last time this was asked.
  std::vector<std::string> newCalls() {
    std::vector<std::string> all = RecordingTool::allCalls(root);
    std::vector<std::string> fresh(all.begin() + static_cast<long>(seen), all.end());
    seen = all.size();
    return fresh;
  }
  size_t logCount(const std::string& text) const {
    const std::string log = root.logText();
    size_t count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
  }

  qvp_test::TempRoot root;
  std::string logFile = root.enableLog();
  RecordingTool defaults{root, "/usr/bin/defaults"};
  RecordingTool killall{root, "/usr/bin/killall"};
  RecordingTool launchctl{root, "/bin/launchctl"};
  RecordingTool systemProfiler{root, "/usr/sbin/system_profiler"};
  size_t seen = 0;
};

// One request to the controller, with the preference as it reads at the time,
// and what it must run and answer.
struct Step {
  int power;
  BluetoothController::State state;
  bool force;
  std::vector<std::string> commands;
  bool result;
};

void play(const char* kernelRelease, const std::vector<Step>& steps, const char* what) {
  BluetoothHost host(kernelRelease);
  BluetoothController controller;
  int number = 0;
  for (const Step& step : steps) {
    ++number;
    host.setPowerPreference(step.power);
    EXPECT_EQ(controller.setCurrentState(step.state, step.force), step.result) << what << ", step " << number;
    EXPECT_EQ(host.newCalls(), step.commands) << what << ", step " << number;
  }
}

const BluetoothController::State OFF = BluetoothController::OFF;
const BluetoothController::State ON = BluetoothController::ON;

TEST(BluetoothController, DoesNothingBeforeLeopard) {
  BluetoothHost host(TIGER);
  BluetoothController controller;
  EXPECT_EQ(host.logCount("WARN   Bluetooth control is not enabled on Mac OS X Tiger!"), 1u) << host.root.logText();
  host.setPowerPreference(1);
  EXPECT_FALSE(controller.setCurrentState(OFF, false));
  EXPECT_FALSE(controller.setCurrentState(ON, true));
  EXPECT_FALSE(controller.refreshState());
  EXPECT_TRUE(host.newCalls().empty());
}

TEST(BluetoothController, OnLionDenyingAlsoUnloadsTheDaemonUntilBluetoothIsAllowedAgain) {
  // The preference already reads off, but the daemon still runs: it is switched
  // off all the same, without a refresh first.
  play(LION,
       {
           {0, OFF, false, {READ_POWER, WRITE_POWER_OFF, SIGNAL_BLUED, UNLOAD_DAEMON}, true},
           {0, OFF, false, {READ_POWER}, true},
           {0, ON, true, {READ_POWER, LOAD_DAEMON}, true},
           {0, ON, true, {READ_POWER}, true},
       },
       "10.7");
}

TEST(BluetoothController, OnLionAnOrdinaryPassReloadsTheDaemonOnlyAfterThisProcessUnloadedIt) {
  BluetoothHost host(LION);
  BluetoothController controller;
  host.setPowerPreference(0);
  EXPECT_TRUE(controller.setCurrentState(ON, false));
  EXPECT_EQ(host.newCalls(), std::vector<std::string>{READ_POWER}) << "never unloaded: nothing to load";
  EXPECT_TRUE(controller.setCurrentState(OFF, false));
  EXPECT_EQ(host.logCount("INFO   controlling Bluetooth, state: 0, disable kexts: yes"), 1u) << host.root.logText();
  host.newCalls();
  EXPECT_TRUE(controller.setCurrentState(ON, false));
  EXPECT_EQ(host.newCalls(), (std::vector<std::string>{READ_POWER, LOAD_DAEMON}));
  EXPECT_EQ(host.logCount("INFO   controlling Bluetooth, state: 1, disable kexts: yes"), 1u);
}

TEST(BluetoothController, BeforeSierraDenyingWritesThePreferenceAndSignalsBlued) {
  play(EL_CAPITAN,
       {
           // The first denial refreshes the daemon before reading the preference.
           {1, OFF, false, {SIGNAL_BLUED, READ_POWER, WRITE_POWER_OFF, SIGNAL_BLUED}, true},
           {0, OFF, false, {READ_POWER}, true},
           // Allowing leaves the controller off for the user to switch on.
           {0, ON, false, {READ_POWER}, true},
           {0, ON, true, {READ_POWER}, true},
           {1, OFF, false, {READ_POWER, WRITE_POWER_OFF, SIGNAL_BLUED}, true},
       },
       "10.11");
}

TEST(BluetoothController, FromSierraDenyingOnlySignalsBluetoothdAtEveryPassWhileThePreferenceReadsOn) {
  play(SIERRA,
       {
           {1, OFF, false, {SIGNAL_BLUETOOTHD, READ_POWER, SIGNAL_BLUETOOTHD}, true},
           {1, OFF, false, {READ_POWER, SIGNAL_BLUETOOTHD}, true},
           {1, OFF, false, {READ_POWER, SIGNAL_BLUETOOTHD}, true},
           {0, OFF, false, {READ_POWER}, true},
           {0, ON, true, {READ_POWER}, true},
       },
       "10.12");
  play(CATALINA,
       {
           // A preference that cannot be read counts as on.
           {-1, OFF, false, {SIGNAL_BLUETOOTHD, READ_POWER, SIGNAL_BLUETOOTHD}, true},
           {-1, ON, false, {READ_POWER}, true},
           {-1, ON, true, {READ_POWER}, true},
           {0, OFF, false, {READ_POWER}, true},
       },
       "10.15");
}

TEST(BluetoothController, AFailingCommandEndsTheSwitchingOff) {
  {
    BluetoothHost host(EL_CAPITAN);
    BluetoothController controller;
    host.setPowerPreference(1);
    host.defaults.answer("0", "Could not write domain\n", 1);
    EXPECT_FALSE(controller.setCurrentState(OFF, false));
    EXPECT_EQ(host.newCalls(), (std::vector<std::string>{SIGNAL_BLUED, READ_POWER, WRITE_POWER_OFF}))
        << "the daemon is not signalled after a failed write";
    EXPECT_EQ(host.logCount("ERROR  ERROR: the command cannot be executed"), 1u) << host.root.logText();
  }
  {
    BluetoothHost host(CATALINA);
    BluetoothController controller;
    host.setPowerPreference(1);
    host.killall.answer("bluetoothd", "No matching processes\n", 1);
    EXPECT_FALSE(controller.refreshState());
    EXPECT_FALSE(controller.setCurrentState(OFF, false));
    EXPECT_EQ(host.logCount("ERROR  ERROR: the command cannot be executed"), 1u) << host.root.logText();
  }
}

TEST(BluetoothController, TheInternalControllerIsIdentifiedFromTheSystemProfiler) {
  BluetoothHost host(CATALINA);
  BluetoothController controller;
  host.systemProfiler.answer("SPBluetoothDataType", qvp_test::readFixture(qvp_test::BLUETOOTH_PROFILE_FIXTURE));
  qvp::DeviceString line;
  ASSERT_TRUE(controller.getInternalBluetoothDeviceInfo(line));
  EXPECT_EQ(line.str(), "11\t5ac\t828f\t00-11-22-33-44-55\tBroadcom\tBluetooth Device\t1\t");
  EXPECT_EQ(host.newCalls(), std::vector<std::string>{"/usr/sbin/system_profiler SPBluetoothDataType"});

  // A failing profiler gives no line and leaves the caller's alone.
  host.systemProfiler.answer("SPBluetoothDataType", "", 1);
  EXPECT_FALSE(controller.getInternalBluetoothDeviceInfo(line));
  EXPECT_EQ(line.str(), "11\t5ac\t828f\t00-11-22-33-44-55\tBroadcom\tBluetooth Device\t1\t");
}

}  // namespace
