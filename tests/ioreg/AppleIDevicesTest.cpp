#include "ioreg/AppleIDevices.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <ostream>
#include <string>
#include <vector>

#include "ioreg/AppleDevicesWatcher.h"

namespace {

using qvp_kernel_platform::PluggedDevice;
using qvp_platform::usbCallLog;
using qvp_test::AppleDevicesWatcher;
using qvp_test::entryId;
using qvp_test::usbCalls;
using qvp_test::usbGadget;
using Calls = std::vector<std::string>;

const char IPHONE_SERIAL[] = "f00dface01";

// What seizing an iPhone does: opened exclusively, both interfaces opened, suspended.
const Calls IPHONE_SEIZED = {"IOCreatePlugInInterfaceForService",
                             "USBDeviceOpenSeize",
                             "CreateInterfaceIterator",
                             "IOCreatePlugInInterfaceForService",
                             "USBInterfaceOpen(0)",
                             "IOCreatePlugInInterfaceForService",
                             "USBInterfaceOpen(1)",
                             "USBDeviceSuspend(1)"};
const Calls IPHONE_RELEASED = {"USBInterfaceClose(0)", "USBInterfaceClose(1)", "USBDeviceClose"};

Calls joined(Calls first, const Calls& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

std::string failed(const char* call, IOReturn result) {
  char line[64];
  snprintf(line, sizeof(line), "%s -> 0x%08x", call, static_cast<unsigned>(result));
  return line;
}

TEST(AppleIDevices, DeniedIPhoneIsHeldUntilUnplugged) {
  AppleDevicesWatcher agent;
  agent.setClassRight(DEVICE_TYPE_IPHONE, DEVICE_RIGHT_DENY);
  agent.start();

  PluggedDevice* phone = agent.plugged.plug(usbGadget(0x5ac, 0x12a8, IPHONE_SERIAL, "iPhone"));
  const uint64_t phoneId = entryId(phone);
  agent.arrived("iPhone");
  EXPECT_EQ(agent.deviceEvents(), "1|22|1452|4776|f00dface01|0\n");
  EXPECT_EQ(usbCallLog(phoneId), IPHONE_SEIZED);
  EXPECT_TRUE(agent.logged("See above ^^^ had to block USB device: 22,iPhone,f00dface01"));
  EXPECT_EQ(agent.deployments(), 1u);

  agent.plugged.unplug(phone);
  agent.left("iPhone");
  EXPECT_EQ(agent.deviceEvents(), "1|22|1452|4776|f00dface01|0\n2|22|1452|4776|f00dface01|0\n");
  EXPECT_EQ(usbCallLog(phoneId), joined(IPHONE_SEIZED, IPHONE_RELEASED));
  EXPECT_TRUE(agent.logged("Releasing seized USB device: "));
  EXPECT_EQ(agent.deployments(), 1u) << "no deployment after a removal";
}

// How a device of each kind and right is held, and what the watcher says of it.
struct HoldCase {
  const char* name;
  unsigned vendor;
  unsigned product;
  const char* productName;
  unsigned deviceClass;
  DeviceType type;
  DeviceRight right;
  Calls calls;
  const char* verb;
};

void PrintTo(const HoldCase& hold, std::ostream* out) { *out << hold.name; }

class AppleIDevicesHold : public ::testing::TestWithParam<HoldCase> {};

TEST_P(AppleIDevicesHold, ByTypeAndRight) {
  const HoldCase& hold = GetParam();
  AppleDevicesWatcher agent;
  agent.setClassRight(hold.type, hold.right);
  agent.start();

  PluggedDevice* device =
      agent.plugged.plug(usbGadget(hold.vendor, hold.product, "S1", hold.productName, hold.deviceClass));
  const std::string event = "1|" + std::to_string(hold.type) + "|" + std::to_string(hold.vendor) + "|" +
                            std::to_string(hold.product) + "|S1|" + std::to_string(hold.right) + "\n";
  agent.arrived(hold.productName);
  EXPECT_EQ(agent.deviceEvents(), event);
  EXPECT_EQ(usbCalls(device), hold.calls);
  EXPECT_TRUE(agent.logged(std::string("See above ^^^ had to ") + hold.verb + " USB device: " +
                           std::to_string(hold.type) + "," + hold.productName + ",S1"));
  EXPECT_EQ(agent.deployments(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, AppleIDevicesHold,
    ::testing::Values(
        HoldCase{"IPodOnlyOpened", 0x5ac, 0x1261, "iPod", 0, DEVICE_TYPE_IPOD, DEVICE_RIGHT_DENY,
                 {"IOCreatePlugInInterfaceForService", "USBDeviceOpenSeize"}, "block"},
        HoldCase{"SecurityKeyOpenedAndSuspended", 0x1050, 0x407, "YubiKey OTP+FIDO", 0, DEVICE_TYPE_40,
                 DEVICE_RIGHT_DENY, {"IOCreatePlugInInterfaceForService", "USBDeviceOpenSeize", "USBDeviceSuspend(1)"},
                 "block"},
        HoldCase{"AndroidSeized", 0x18d1, 0x4ee1, "Pixel", 0, DEVICE_TYPE_ANDROID, DEVICE_RIGHT_READ_ONLY,
                 IPHONE_SEIZED, "block"},
        HoldCase{"AllowedIPhoneLeftAlone", 0x5ac, 0x12a8, "iPhone", 0, DEVICE_TYPE_IPHONE, DEVICE_RIGHT_ALLOW, {},
                 "allow"},
        HoldCase{"PhoneFlagLeavesIPhoneAlone", 0x5ac, 0x12a8, "iPhone", 0, DEVICE_TYPE_IPHONE,
                 DEVICE_RIGHT_PHONE_FLAG, {}, "block"}),
    [](const ::testing::TestParamInfo<HoldCase>& info) { return std::string(info.param.name); });

TEST(AppleIDevices, UnknownUsbDeviceIsNotReportedAtArrivalButAtRemoval) {
  // The plug-in code is loaded once per process: the first unknown arrival here
  // writes the line unless an earlier test of this process had one.
  static bool pluginCodeLoaded = false;
  AppleDevicesWatcher agent;
  agent.start();

  PluggedDevice* mouse = agent.plugged.plug(usbGadget(0x46d, 0xc077, "M1", "USB Optical Mouse", 0));
  const uint64_t mouseId = entryId(mouse);
  agent.arrived("USB Optical Mouse");
  PluggedDevice* other = agent.plugged.plug(usbGadget(0x46d, 0xc078, "M2", "Second Mouse", 0));
  agent.arrived("Second Mouse");
  EXPECT_EQ(agent.deviceEvents(), "");
  EXPECT_EQ(agent.logCount(qvp_test::CACHING_LINE), pluginCodeLoaded ? 0u : 1u);
  const Calls loaded = {"IOCreatePlugInInterfaceForService"};
  EXPECT_EQ(usbCalls(mouse), pluginCodeLoaded ? Calls{} : loaded) << "looked at, never opened";
  EXPECT_EQ(usbCalls(other), Calls{});
  pluginCodeLoaded = true;
  EXPECT_EQ(agent.deployments(), 0u);

  // Never stored, but identified again as it leaves: the registry, which had it
  // connected from another listener, hears of its removal.
  agent.reportConnected(DEVICE_TYPE_USB_STORAGE, 0x46d, 0xc077, "M1");
  agent.plugged.unplug(mouse);
  agent.left("USB Optical Mouse");
  EXPECT_EQ(agent.deviceEvents(), "1|1|1133|49271|M1|1\n2|1|1133|49271|M1|1\n");
  EXPECT_TRUE(agent.logged("entry ID: " + std::to_string(mouseId) + " was not found."));
  EXPECT_EQ(agent.deployments(), 0u);
}

TEST(AppleIDevices, KnownUsbDeviceIsReportedWithItsRightAndNotHeld) {
  AppleDevicesWatcher agent;
  agent.registerDevice(DEVICE_TYPE_USB_STORAGE, 0x781, 0x5567, "KNOWN1");
  agent.setRight(DEVICE_TYPE_USB_STORAGE, 0x781, 0x5567, "KNOWN1", DEVICE_RIGHT_DENY);
  agent.start();

  PluggedDevice* stick = agent.plugged.plug(usbGadget(0x781, 0x5567, "KNOWN1", "Cruzer", 0));
  agent.arrived("Cruzer");
  EXPECT_EQ(agent.deviceEvents(), "1|1|1921|21863|KNOWN1|0\n");
  EXPECT_TRUE(agent.logged("device is known, skip controlling, maybe generating a connect notification"));
  EXPECT_FALSE(agent.logged("See above ^^^"));
  EXPECT_EQ(usbCalls(stick), Calls{});
  EXPECT_EQ(agent.deployments(), 1u);
}

TEST(AppleIDevices, InternalCardReaderArrivalIsSilentButItsCardIsReported) {
  AppleDevicesWatcher agent;
  agent.registerDevice(DEVICE_TYPE_USB_STORAGE, 0x5ac, 0x8406, "000000000820");
  agent.start();

  PluggedDevice* reader = agent.plugged.plug(usbGadget(0x5ac, 0x8406, "000000000820", "Card Reader", 0));
  agent.arrived("Card Reader");
  EXPECT_TRUE(agent.logged("device is known, skip controlling, maybe generating a connect notification"));
  EXPECT_EQ(agent.deviceEvents(), "");
  EXPECT_EQ(usbCalls(reader), Calls{});

  PluggedDevice* card =
      qvp_kernel_platform::plugDevice(qvp_test::anonymousMedium("SD Card"), qvp_kernel_platform::deviceNode(reader, 0));
  ASSERT_NE(card, nullptr);
  agent.handled("IOServiceFirstMatch", "IOMedia", "SD Card");
  EXPECT_EQ(agent.deviceEvents(), "1|1|1452|33798|000000000820|1\n");
  qvp_kernel_platform::unplugDevice(card);
  ASSERT_TRUE(qvp_kernel_platform::waitQuiet());
}

TEST(AppleIDevices, DevicesPresentAtStartAreHandledAsArrivals) {
  AppleDevicesWatcher agent;
  agent.setClassRight(DEVICE_TYPE_IPHONE, DEVICE_RIGHT_DENY);
  PluggedDevice* phone = agent.plugged.plug(usbGadget(0x5ac, 0x12a8, IPHONE_SERIAL, "iPhone"));
  agent.plugged.plug(qvp_test::usbStick(0x951, 0x1690, "STICK1"));
  agent.start();

  agent.arrived("iPhone");
  EXPECT_EQ(agent.deviceEvents(), "1|1|2385|5776|STICK1|1\n1|22|1452|4776|f00dface01|0\n");
  EXPECT_EQ(usbCalls(phone), IPHONE_SEIZED);
  EXPECT_GE(agent.deployments(), 1u);
}

// An optical disc in a USB drive, by the drive's right and what the disc is.
struct DiscCase {
  const char* name;
  DeviceRight right;
  bool blank;
  const char* controlled;  // the line of a controlled disc, null when left alone
  unsigned ejects;
};

void PrintTo(const DiscCase& disc, std::ostream* out) { *out << disc.name; }

class AppleIDevicesDisc : public ::testing::TestWithParam<DiscCase> {};

TEST_P(AppleIDevicesDisc, IsControlledByTheDriveRightAndItsPathKept) {
  const DiscCase& disc = GetParam();
  qvp_platform::resetOpticalDrives();
  qvp_platform::setDefaultOpticalDriveStatuses({disc.blank ? qvp_test::blankDvd() : qvp_test::pressedDisc()});
  AppleDevicesWatcher agent;
  agent.setRight(DEVICE_TYPE_USB_STORAGE, 0xe8d, 0x1887, "DRIVE1", disc.right);
  agent.start();

  PluggedDevice* drive = agent.plugged.plug(qvp_test::usbOpticalDriveTree(0xe8d, 0x1887, "DRIVE1", "IODVDMedia"));
  agent.handled("IOServiceFirstMatch", "IOMedia", "MATSHITA DVD-R");
  EXPECT_EQ(agent.deviceEvents(), "1|1|3725|6279|DRIVE1|" + std::to_string(disc.right) + "\n");
  EXPECT_TRUE(agent.logged("CD/DVD Media on USB detected - right: " + std::to_string(disc.right)));
  if (disc.controlled != nullptr) {
    EXPECT_EQ(agent.logCount(disc.controlled), 1u);
  } else {
    EXPECT_FALSE(agent.logged("Successfully controlled CD/DVD USB device"));
  }
  EXPECT_FALSE(agent.logged("Failed to control external CD/DVD USB device"));

  std::string path;
  {
    std::lock_guard<qvp::RecursiveMutex> guard(agent.context->devicesList().getLock());
    const qvp::QvpDevice* device =
        agent.context->devicesList().findDevice(DEVICE_TYPE_USB_STORAGE, 0xe8d, 0x1887, "DRIVE1");
    ASSERT_NE(device, nullptr);
    ASSERT_NE(device->getDRDevicePath(), nullptr);
    path = device->getDRDevicePath();
  }
  EXPECT_EQ(qvp_platform::opticalDriveActivity(path).ejects, disc.ejects) << path;
  // The path names the disc's medium in the service plane.
  io_registry_entry_t entry = IORegistryEntryFromPath(kIOMasterPortDefault, path.c_str());
  ASSERT_NE(entry, IO_OBJECT_NULL) << path;
  uint64_t id = 0;
  IORegistryEntryGetRegistryEntryID(entry, &id);
  IOObjectRelease(entry);
  EXPECT_EQ(id, qvp_kernel_platform::deviceMedium(drive)->getRegistryEntryID()) << path;
  qvp_platform::resetOpticalDrives();
}

const char MADE_READ_ONLY[] = "Successfully controlled CD/DVD USB device, op: 2 e8d,1887 'DRIVE1' 'Maker' 'DVD Writer'";
const char EJECTED[] = "Successfully controlled CD/DVD USB device, op: 1 e8d,1887 'DRIVE1' 'Maker' 'DVD Writer'";

INSTANTIATE_TEST_SUITE_P(
    Rights, AppleIDevicesDisc,
    ::testing::Values(DiscCase{"ReadOnlyEjectsABlankDisc", DEVICE_RIGHT_READ_ONLY, true, MADE_READ_ONLY, 1},
                      DiscCase{"ReadOnlyKeepsAPressedDisc", DEVICE_RIGHT_READ_ONLY, false, MADE_READ_ONLY, 0},
                      DiscCase{"DenyEjectsAnyDisc", DEVICE_RIGHT_DENY, false, EJECTED, 1},
                      DiscCase{"AllowLeavesABlankDisc", DEVICE_RIGHT_ALLOW, true, nullptr, 0}),
    [](const ::testing::TestParamInfo<DiscCase>& info) { return std::string(info.param.name); });

// A denied iPhone whose opens are refused: the exclusive open fails every time,
// the plain open `openFailures` times with `openResult`.
struct OpenCase {
  const char* name;
  unsigned openFailures;
  IOReturn openResult;
  bool opened;
  const char* line;  // what the watcher says of it
  size_t lineCount;
};

void PrintTo(const OpenCase& open, std::ostream* out) { *out << open.name; }

class AppleIDevicesOpen : public ::testing::TestWithParam<OpenCase> {};

TEST_P(AppleIDevicesOpen, IsRetriedUntilItSucceedsOrTheDeviceIsGone) {
  const OpenCase& open = GetParam();
  AppleDevicesWatcher agent;
  agent.setClassRight(DEVICE_TYPE_IPHONE, DEVICE_RIGHT_DENY);
  // Present at start, so that the failures are in place before the watcher looks.
  PluggedDevice* phone = agent.plugged.plug(usbGadget(0x5ac, 0x12a8, IPHONE_SERIAL, "iPhone"));
  const uint64_t phoneId = entryId(phone);
  qvp_platform::failUsbCalls(phoneId, qvp_platform::UsbCall::kDeviceOpenSeize, 20, kIOReturnExclusiveAccess);
  qvp_platform::failUsbCalls(phoneId, qvp_platform::UsbCall::kDeviceOpen, open.openFailures, open.openResult);
  agent.start();
  agent.arrived("iPhone");

  Calls expected = {"IOCreatePlugInInterfaceForService"};
  for (unsigned attempt = 0; attempt < 20; ++attempt) {
    expected.push_back(failed("USBDeviceOpenSeize", kIOReturnExclusiveAccess));
    if (attempt < open.openFailures) {
      expected.push_back(failed("USBDeviceOpen", open.openResult));
      if (open.openResult == kIOReturnNoDevice) break;
    } else {
      expected.push_back("USBDeviceOpen");
      break;
    }
  }
  if (open.opened) expected = joined(expected, Calls(IPHONE_SEIZED.begin() + 2, IPHONE_SEIZED.end()));
  EXPECT_EQ(usbCallLog(phoneId), expected);
  EXPECT_EQ(agent.logCount(open.line), open.lineCount);
  // Held or not, the phone is reported with its right.
  EXPECT_EQ(agent.deviceEvents(), "1|22|1452|4776|f00dface01|0\n");
  EXPECT_TRUE(agent.logged("See above ^^^ had to block USB device: 22,iPhone,f00dface01"));

  agent.plugged.unplug(phone);
  agent.left("iPhone");
  EXPECT_EQ(usbCallLog(phoneId), open.opened ? joined(expected, IPHONE_RELEASED) : expected)
      << "closed only when it was opened";
}

INSTANTIATE_TEST_SUITE_P(
    Failures, AppleIDevicesOpen,
    ::testing::Values(OpenCase{"OpenSucceedsOnTheThirdTry", 2, kIOReturnExclusiveAccess, true,
                               "Device open succeeded this time (2)", 1},
                      OpenCase{"DeviceGone", 1, kIOReturnNoDevice, false,
                               "USBDeviceOpen returned no such device, disappeared ?", 1},
                      OpenCase{"TwentyFailures", 20, kIOReturnNotReady, false,
                               "USBDeviceOpen returned: xE00002D8. Retrying in 1/8 seconds.", 20}),
    [](const ::testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });

TEST(AppleIDevices, StopBeforeTheThreadRunsIsKept) {
  AppleDevicesWatcher agent;
  auto stopped = std::async(std::launch::async, [&] {
    qvp::AppleIDevices watcher(agent.context->rightsList(), agent.context->devicesList(), agent.context->eventsLog());
    watcher.stop();
    return watcher.join();
  });
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(stopped.get(), nullptr);
  EXPECT_TRUE(agent.logged("Run loop was terminated. Back from CFRunLoopRun!"));

  // Destroyed at once: the destructor stops and waits.
  auto destroyed = std::async(std::launch::async, [&] {
    qvp::AppleIDevices watcher(agent.context->rightsList(), agent.context->devicesList(), agent.context->eventsLog());
  });
  ASSERT_EQ(destroyed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(agent.logCount("Run loop was terminated. Back from CFRunLoopRun!"), 2u);
}

}  // namespace
