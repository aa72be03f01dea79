#include <BluetoothTestInterface.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/BluetoothMonitor.h"
#include "src/base/QvpContext.h"
#include "support/CheckerAgent.h"
#include "support/WaitUntil.h"

namespace {

using qvp::BluetoothDevice;
using qvp::BluetoothMonitor;

const char PHONE[] = "00-1a-7d-da-71-13";
const char MOUSE[] = "28-37-37-0a-0b-0c";
const char KEYBOARD[] = "28-37-37-0a-0b-0d";

// Serves the main loop, as the agent's main thread does, until every
// notification fired so far has been handled.
void deliver() {
  while (qvp_platform::pendingBluetoothNotifications() > 0) {
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1, true);
  }
}

// The context with its rights policy over the real database, and paired devices
// that are gone again afterwards.
struct BluetoothAgent : qvp_test::CheckerAgent {
  BluetoothAgent() {
    qvp_platform::resetBluetooth();
    context->rightsList().initialize(&context->database(), &context->kextClient(), &context->options(),
                                     &context->devicesList(), &context->eventsLog(), &context->transferQuota(),
                                     &context->scannerConfig());
  }
  ~BluetoothAgent() {
    monitor().StopMonitoring();
    qvp_platform::resetBluetooth();
  }

  BluetoothMonitor& monitor() { return context->bluetoothMonitor(); }
  void pair(uint32_t major, uint32_t minor, const char* address, const char* name, bool connected = false) {
    ASSERT_TRUE(qvp_platform::addPairedBluetoothDevice({major, minor, address, name, connected}));
  }
  void connect(const char* address) {
    qvp_platform::fireBluetoothConnect(address);
    deliver();
  }
  void disconnect(const char* address) {
    qvp_platform::fireBluetoothDisconnect(address);
    deliver();
  }
  // One class rule per entry: device type and right.
  void setClassRights(const std::vector<std::pair<DeviceType, DeviceRight>>& classRights) {
    std::vector<qvp::RightItem> rules;
    for (const auto& entry : classRights) {
      rules.emplace_back(entry.first, 0, 0, "", entry.second, false, "", true, "", 0);
    }
    ASSERT_TRUE(context->rightsList().setRights(rules, false));
  }
  std::string bluetoothEvents() const {
    return rows("event_type, device_type, vendor_id, product_id, serial_number, vendor_name, product_name, device_right",
                "where device_type in (36, 37, 38, 39, 43)");
  }
};

// What a test callback saw, one line per call: "+address" or "-address".
struct Calls {
  std::vector<std::string> lines;
};

void recordCall(const BluetoothDevice& device, bool connected, void* context) {
  static_cast<Calls*>(context)->lines.push_back((connected ? "+" : "-") + device.address);
}

TEST(BluetoothMonitor, RepeatedDisconnectsOfOneAddressAreReportedFourTimesUntilAnotherDisconnects) {
  BluetoothAgent agent;
  agent.pair(2, 12, PHONE, "Phone");
  agent.pair(5, 0x20, MOUSE, "Mouse");
  Calls calls;
  ASSERT_TRUE(agent.monitor().StartMonitoring(recordCall, &calls));

  for (int i = 0; i < 5; ++i) {
    agent.connect(PHONE);
    agent.disconnect(PHONE);
  }
  const std::string phoneDown = std::string("-") + PHONE;
  const std::string phoneUp = std::string("+") + PHONE;
  EXPECT_EQ(calls.lines, (std::vector<std::string>{phoneUp, phoneDown, phoneUp, phoneDown, phoneUp, phoneDown, phoneUp,
                                                   phoneDown, phoneUp}));

  // Another address is reported and restarts the count for the first.
  calls.lines.clear();
  agent.connect(MOUSE);
  agent.disconnect(MOUSE);
  agent.connect(PHONE);
  agent.disconnect(PHONE);
  EXPECT_EQ(calls.lines, (std::vector<std::string>{std::string("+") + MOUSE, std::string("-") + MOUSE, phoneUp,
                                                   phoneDown}));
}

TEST(BluetoothMonitor, DevicesConnectedAtStartAreWatchedButNotReported) {
  BluetoothAgent agent;
  agent.pair(2, 12, PHONE, "Phone", true);
  agent.pair(5, 0x20, MOUSE, "Mouse", false);
  Calls calls;
  ASSERT_TRUE(agent.monitor().StartMonitoring(recordCall, &calls));
  deliver();
  EXPECT_TRUE(calls.lines.empty());

  EXPECT_EQ(qvp_platform::fireBluetoothDisconnect(PHONE), 1u);
  EXPECT_EQ(qvp_platform::fireBluetoothDisconnect(MOUSE), 0u);  // was not connected: nothing watches it
  deliver();
  EXPECT_EQ(calls.lines, std::vector<std::string>{std::string("-") + PHONE});
  // The disconnect ended that watch; the next disconnect has no receiver.
  EXPECT_EQ(qvp_platform::fireBluetoothDisconnect(PHONE), 0u);
}

TEST(BluetoothMonitor, StartingTwiceWatchesOnceAndStoppingTwiceIsHarmless) {
  BluetoothAgent agent;
  agent.pair(5, 0x10, KEYBOARD, "Keyboard");
  Calls calls;
  ASSERT_TRUE(agent.monitor().StartMonitoring(recordCall, &calls));
  ASSERT_TRUE(agent.monitor().StartMonitoring(recordCall, &calls));
  EXPECT_EQ(qvp_platform::fireBluetoothConnect(KEYBOARD), 1u);
  deliver();
  EXPECT_EQ(calls.lines.size(), 1u);

  EXPECT_TRUE(agent.monitor().StopMonitoring());
  EXPECT_TRUE(agent.monitor().StopMonitoring());
  EXPECT_EQ(qvp_platform::fireBluetoothConnect(KEYBOARD), 0u);
  EXPECT_EQ(qvp_platform::fireBluetoothDisconnect(KEYBOARD), 0u);

  // Monitoring starts again after a stop.
  ASSERT_TRUE(agent.monitor().StartMonitoring(recordCall, &calls));
  agent.connect(KEYBOARD);
  EXPECT_EQ(calls.lines.size(), 2u);
}

struct RightsCase {
  const char* name;
  uint32_t classMajor;
  uint32_t classMinor;
  DeviceType type;
  DeviceRight ownRight;
  DeviceRight bluetoothRight;
  bool closed;
};

TEST(BluetoothDeviceEventCallback, DeniedDevicesAreDisconnectedAndEveryConnectIsReportedWithItsRight) {
  const RightsCase cases[] = {
      {"allowed phone", 2, 12, DEVICE_TYPE_36, DEVICE_RIGHT_ALLOW, DEVICE_RIGHT_ALLOW, false},
      {"denied phone", 2, 12, DEVICE_TYPE_36, DEVICE_RIGHT_DENY, DEVICE_RIGHT_ALLOW, true},
      {"phone while Bluetooth is denied", 2, 12, DEVICE_TYPE_36, DEVICE_RIGHT_ALLOW, DEVICE_RIGHT_DENY, true},
      {"phone while Bluetooth is read-only", 2, 12, DEVICE_TYPE_36, DEVICE_RIGHT_ALLOW, DEVICE_RIGHT_READ_ONLY, true},
      {"allowed mouse", 5, 0x20, DEVICE_TYPE_37, DEVICE_RIGHT_ALLOW, DEVICE_RIGHT_ALLOW, false},
      {"denied keyboard and mouse", 5, 0x30, DEVICE_TYPE_38, DEVICE_RIGHT_DENY, DEVICE_RIGHT_ALLOW, true},
      {"allowed laptop", 1, 3, DEVICE_TYPE_39, DEVICE_RIGHT_ALLOW, DEVICE_RIGHT_ALLOW, false},
  };
  for (const RightsCase& c : cases) {
    SCOPED_TRACE(c.name);
    BluetoothAgent agent;
    agent.setClassRights({{c.type, c.ownRight}, {DEVICE_TYPE_BLUETOOTH, c.bluetoothRight}});
    agent.pair(c.classMajor, c.classMinor, PHONE, "Anna's device");
    ASSERT_TRUE(agent.monitor().StartMonitoring(qvp::BluetoothDeviceEventCallback, agent.context.get()));

    agent.connect(PHONE);  // a closed connection also delivers its disconnect
    EXPECT_EQ(qvp_platform::bluetoothCloseConnectionCalls(PHONE), c.closed ? 1u : 0u);
    const std::string line = std::to_string(c.type) + "|" + std::to_string(c.classMajor) + "|" +
                             std::to_string(c.classMinor) + "|" + PHONE + "|Bluetooth|Anna's device|" +
                             std::to_string(c.ownRight) + "\n";
    // The registry follows each connect with the device's rights event: enabled
    // for its own right 1, disabled for 0.
    const std::string connected = "1|" + line + (c.ownRight == DEVICE_RIGHT_DENY ? "4|" : "3|") + line;
    const qvp::QvpDevice* device = agent.context->devicesList().findDevice(c.type, c.classMajor, c.classMinor, PHONE);
    ASSERT_NE(device, nullptr);
    if (c.closed) {
      EXPECT_EQ(agent.bluetoothEvents(), connected + "2|" + line);
      EXPECT_FALSE(device->getConnected());
    } else {
      EXPECT_EQ(agent.bluetoothEvents(), connected);
      EXPECT_TRUE(device->getConnected());
      agent.disconnect(PHONE);
      EXPECT_EQ(agent.bluetoothEvents(), connected + "2|" + line);
      EXPECT_FALSE(device->getConnected());
    }
  }
}

TEST(BluetoothDeviceEventCallback, ADeniedDeviceWhoseConnectionStaysIsStillReported) {
  BluetoothAgent agent;
  agent.setClassRights({{DEVICE_TYPE_36, DEVICE_RIGHT_DENY}});
  agent.pair(2, 12, PHONE, "Phone");
  qvp_platform::setBluetoothCloseConnectionResult(PHONE, kIOReturnError);
  ASSERT_TRUE(agent.monitor().StartMonitoring(qvp::BluetoothDeviceEventCallback, agent.context.get()));
  agent.connect(PHONE);
  EXPECT_EQ(qvp_platform::bluetoothCloseConnectionCalls(PHONE), 1u);
  const std::string line = std::string("36|2|12|") + PHONE + "|Bluetooth|Phone|0\n";
  EXPECT_EQ(agent.bluetoothEvents(), "1|" + line + "4|" + line);
  const qvp::QvpDevice* device = agent.context->devicesList().findDevice(DEVICE_TYPE_36, 2, 12, PHONE);
  ASSERT_NE(device, nullptr);
  EXPECT_TRUE(device->getConnected());
  EXPECT_TRUE(agent.logged("IOBluetoothDeviceCloseConnection failed; address: " + std::string(PHONE)));
}

// A callback that notes whether it ran after the monitor's stop had returned.
struct BurstCalls {
  std::atomic<int> calls{0};
  std::atomic<bool> stopped{false};
  std::atomic<int> callsAfterStop{0};
};

void countBurstCall(const BluetoothDevice&, bool, void* context) {
  auto* burst = static_cast<BurstCalls*>(context);
  if (burst->stopped) ++burst->callsAfterStop;
  ++burst->calls;
  std::this_thread::yield();
}

void ignoreConnect(void*, IOBluetoothUserNotificationRef, IOBluetoothObjectRef) {}

TEST(BluetoothMonitor, StopDuringABurstOfNotificationsEndsEveryCallback) {
  BluetoothAgent agent;
  const char* const addresses[] = {PHONE, MOUSE, KEYBOARD};
  for (const char* address : addresses) agent.pair(5, 0x20, address, "Device");
  BurstCalls burst;
  ASSERT_TRUE(agent.monitor().StartMonitoring(countBurstCall, &burst));

  // The system fires from its own thread and the agent stops from a third one,
  // while the main thread serves its loop.
  std::atomic<bool> done{false};
  std::thread stopper([&] {
    for (int round = 0; round < 300; ++round) {
      for (const char* address : addresses) {
        qvp_platform::fireBluetoothConnect(address);
        qvp_platform::fireBluetoothDisconnect(address);
      }
      if (round == 150) {
        // The stop falls into the burst only once the loop has served some of it,
        // however slowly this machine runs the main thread.
        EXPECT_TRUE(qvp_test::waitUntil([&] { return burst.calls.load() > 0; }));
        agent.monitor().StopMonitoring();
        burst.stopped = true;
      }
    }
    done = true;
  });
  while (!done) CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
  stopper.join();

  // Whatever was still queued for the monitor reaches nobody: another
  // registration keeps the loop serving until the queue is empty.
  IOBluetoothUserNotificationRef other = IOBluetoothRegisterForDeviceConnectNotifications(ignoreConnect, nullptr);
  deliver();
  IOBluetoothUserNotificationUnregister(other);
  EXPECT_GT(burst.calls.load(), 0);
  EXPECT_EQ(burst.callsAfterStop.load(), 0);
}

}  // namespace
