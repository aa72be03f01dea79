#include <BluetoothTestInterface.h>
#include <IOBluetooth/QVP_IOBluetooth.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using qvp_platform::PairedBluetoothDevice;

const char* const PHONE = "00-1A-7D-DA-71-13";
const char* const PHONE_PRINTED = "00-1a-7d-da-71-13";
const char* const MOUSE = "28:37:37:0a:0b:0c";

std::string textOf(CFStringRef string) {
  char buffer[256];
  return string != nullptr && CFStringGetCString(string, buffer, sizeof(buffer), kCFStringEncodingUTF8)
             ? std::string(buffer)
             : std::string("<none>");
}

struct Received {
  IOBluetoothUserNotificationRef notification;
  std::string address;
  bool connected;
};

void record(void* refCon, IOBluetoothUserNotificationRef notification, IOBluetoothObjectRef device) {
  static_cast<std::vector<Received>*>(refCon)->push_back(
      {notification, textOf(QVP_IOBluetoothDeviceGetAddressString(device)), QVP_IOBluetoothDeviceIsConnected(device) != 0});
}

// Serves the main loop, as the daemon's main thread does, until nothing waits.
void deliver() {
  while (qvp_platform::pendingBluetoothNotifications() > 0) {
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1, true);
  }
}

IOBluetoothDeviceRef deviceAt(const std::string& text) {
  BluetoothDeviceAddress address;
  CFStringRef string = CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8);
  const IOReturn parsed = IOBluetoothCFStringToDeviceAddress(string, &address);
  CFRelease(string);
  return parsed == kIOReturnSuccess ? QVP_IOBluetoothDeviceCreateWithAddress(&address) : nullptr;
}

class IOBluetooth : public ::testing::Test {
 protected:
  void SetUp() override {
    qvp_platform::resetBluetooth();
    ASSERT_TRUE(qvp_platform::addPairedBluetoothDevice({2, 12, PHONE, "Anna's phone", true}));
    ASSERT_TRUE(qvp_platform::addPairedBluetoothDevice({5, 0x20, MOUSE, "", false}));
  }
  void TearDown() override { qvp_platform::resetBluetooth(); }
};

TEST_F(IOBluetooth, ListsPairedDevicesWithTheirClassAddressNameAndConnection) {
  CFArrayRef paired = QVP_IOBluetoothPairedDevices();
  ASSERT_EQ(CFArrayGetCount(paired), 2);
  std::vector<std::string> seen;
  for (CFIndex i = 0; i < CFArrayGetCount(paired); ++i) {
    auto device = static_cast<IOBluetoothDeviceRef>(const_cast<void*>(CFArrayGetValueAtIndex(paired, i)));
    seen.push_back(std::to_string(QVP_IOBluetoothDeviceGetDeviceClassMajor(device)) + "/" +
                   std::to_string(QVP_IOBluetoothDeviceGetDeviceClassMinor(device)) + " " +
                   textOf(QVP_IOBluetoothDeviceGetAddressString(device)) + " '" +
                   textOf(QVP_IOBluetoothDeviceGetName(device)) + "' " +
                   (QVP_IOBluetoothDeviceIsConnected(device) ? "connected" : "idle"));
  }
  CFRelease(paired);
  EXPECT_EQ(seen, (std::vector<std::string>{"2/12 00-1a-7d-da-71-13 'Anna's phone' connected",
                                            "5/32 28-37-37-0a-0b-0c '' idle"}));

  EXPECT_TRUE(qvp_platform::removePairedBluetoothDevice(MOUSE));
  EXPECT_FALSE(qvp_platform::removePairedBluetoothDevice(MOUSE));
  paired = QVP_IOBluetoothPairedDevices();
  EXPECT_EQ(CFArrayGetCount(paired), 1);
  CFRelease(paired);
}

TEST(IOBluetoothAddress, ReadsDashedAndColonTextOnly) {
  struct Case {
    const char* text;
    IOReturn result;
    UInt8 last;
  };
  const Case cases[] = {
      {"00-1a-7d-da-71-13", kIOReturnSuccess, 0x13}, {"00:1A:7D:DA:71:FE", kIOReturnSuccess, 0xfe},
      {"00-1a-7d-da-71", kIOReturnBadArgument, 0},    {"00-1a-7d-da-71-1g", kIOReturnBadArgument, 0},
      {"001a7dda7113", kIOReturnBadArgument, 0},       {"", kIOReturnBadArgument, 0},
  };
  for (const Case& c : cases) {
    CFStringRef text = CFStringCreateWithCString(kCFAllocatorDefault, c.text, kCFStringEncodingUTF8);
    BluetoothDeviceAddress address = {};
    EXPECT_EQ(IOBluetoothCFStringToDeviceAddress(text, &address), c.result) << c.text;
    if (c.result == kIOReturnSuccess) {
      EXPECT_EQ(address.data[0], 0x00) << c.text;
      EXPECT_EQ(address.data[5], c.last) << c.text;
    }
    CFRelease(text);
  }
}

TEST_F(IOBluetooth, DeviceByAddressOnlyForPairedDevices) {
  IOBluetoothDeviceRef phone = deviceAt(PHONE_PRINTED);
  ASSERT_NE(phone, nullptr);
  EXPECT_EQ(textOf(QVP_IOBluetoothDeviceGetName(phone)), "Anna's phone");
  CFRelease(phone);
  EXPECT_EQ(deviceAt("11-22-33-44-55-66"), nullptr);
}

TEST_F(IOBluetooth, ConnectNotificationsArriveOnTheMainRunLoop) {
  std::vector<Received> received;
  IOBluetoothUserNotificationRef registration = IOBluetoothRegisterForDeviceConnectNotifications(record, &received);
  ASSERT_NE(registration, nullptr);

  // Fired from another thread, as the system does; nothing is called until the
  // main loop runs.
  size_t queued = 0;
  std::thread([&] { queued = qvp_platform::fireBluetoothConnect(MOUSE); }).join();
  EXPECT_EQ(queued, 1u);
  EXPECT_TRUE(received.empty());
  deliver();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].notification, registration);
  EXPECT_EQ(received[0].address, "28-37-37-0a-0b-0c");
  EXPECT_TRUE(received[0].connected);

  EXPECT_EQ(qvp_platform::fireBluetoothConnect("11-22-33-44-55-66"), 0u);  // not paired
  IOBluetoothUserNotificationUnregister(registration);
  EXPECT_EQ(qvp_platform::fireBluetoothConnect(MOUSE), 0u);
  // Without registrations the main loop has nothing to serve.
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 10, false), kCFRunLoopRunFinished);
}

TEST_F(IOBluetooth, DisconnectGoesToTheWatchedDeviceOnlyUntilUnregistered) {
  std::vector<Received> received;
  IOBluetoothDeviceRef phone = deviceAt(PHONE);
  IOBluetoothDeviceRef mouse = deviceAt(MOUSE);
  IOBluetoothUserNotificationRef phoneWatch = IOBluetoothDeviceRegisterForDisconnectNotification(phone, record, &received);
  IOBluetoothUserNotificationRef mouseWatch = IOBluetoothDeviceRegisterForDisconnectNotification(mouse, record, &received);
  ASSERT_NE(phoneWatch, nullptr);
  ASSERT_NE(mouseWatch, nullptr);
  EXPECT_EQ(IOBluetoothDeviceRegisterForDisconnectNotification(nullptr, record, &received), nullptr);

  EXPECT_EQ(qvp_platform::fireBluetoothDisconnect(PHONE), 1u);
  deliver();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].notification, phoneWatch);
  EXPECT_FALSE(received[0].connected);

  // Queued but unregistered before the loop ran: never called.
  EXPECT_EQ(qvp_platform::fireBluetoothDisconnect(PHONE), 1u);
  IOBluetoothUserNotificationUnregister(phoneWatch);
  deliver();
  EXPECT_EQ(received.size(), 1u);

  IOBluetoothUserNotificationUnregister(mouseWatch);
  CFRelease(phone);
  CFRelease(mouse);
}

TEST_F(IOBluetooth, ClosingAConnectionCountsAndDisconnectsUnlessScriptedToFail) {
  std::vector<Received> received;
  IOBluetoothDeviceRef phone = deviceAt(PHONE);
  IOBluetoothUserNotificationRef watch = IOBluetoothDeviceRegisterForDisconnectNotification(phone, record, &received);

  qvp_platform::setBluetoothCloseConnectionResult(PHONE, kIOReturnError);
  EXPECT_EQ(QVP_IOBluetoothDeviceCloseConnection(phone), kIOReturnError);
  EXPECT_TRUE(QVP_IOBluetoothDeviceIsConnected(phone));
  EXPECT_EQ(qvp_platform::pendingBluetoothNotifications(), 0u);

  qvp_platform::setBluetoothCloseConnectionResult(PHONE, kIOReturnSuccess);
  EXPECT_EQ(QVP_IOBluetoothDeviceCloseConnection(phone), kIOReturnSuccess);
  EXPECT_FALSE(QVP_IOBluetoothDeviceIsConnected(phone));
  deliver();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].notification, watch);

  EXPECT_EQ(qvp_platform::bluetoothCloseConnectionCalls(PHONE_PRINTED), 2u);
  EXPECT_EQ(qvp_platform::bluetoothCloseConnectionCalls(MOUSE), 0u);
  IOBluetoothUserNotificationUnregister(watch);
  CFRelease(phone);
}

}  // namespace
