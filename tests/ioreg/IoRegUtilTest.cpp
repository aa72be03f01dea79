#include "ioreg/IoRegUtil.h"

#include <IOKit/IOService.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "ioreg/IoServiceAutoReleaser.h"
#include "kext/QvpKextClient.h"
#include "support/PluggedDevices.h"
#include "support/TempRoot.h"

// A hub, as the USB stack publishes it; the stand-in's registry knows no hub class.
class IOUSBHubDevice : public IOService {
  OSDeclareDefaultStructors(IOUSBHubDevice)
};
OSDefineMetaClassAndStructors(IOUSBHubDevice, IOService)

namespace {

using qvp::BaseDeviceInfo;
using qvp::ioreg::IoServiceAutoReleaser;

// The registered service of the class whose text property `key` is `value`
// (released by the caller), or 0.
io_service_t findService(const char* className, const char* key, const char* value) {
  CFMutableDictionaryRef matching = IOServiceMatching(className);
  CFMutableDictionaryRef properties =
      CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  CFStringRef cfKey = CFStringCreateWithCString(kCFAllocatorDefault, key, kCFStringEncodingUTF8);
  CFStringRef cfValue = CFStringCreateWithCString(kCFAllocatorDefault, value, kCFStringEncodingUTF8);
  CFDictionarySetValue(properties, cfKey, cfValue);
  CFDictionarySetValue(matching, CFSTR(kIOPropertyMatchKey), properties);
  CFRelease(cfKey);
  CFRelease(cfValue);
  CFRelease(properties);
  return IOServiceGetMatchingService(kIOMasterPortDefault, matching);
}

io_service_t mediumNamed(const char* bsdName) { return findService("IOMedia", "BSD Name", bsdName); }

// The device line as the kernel extension writes it, for the right `right`.
std::string deviceLine(const BaseDeviceInfo& info, unsigned right) {
  char text[512];
  snprintf(text, sizeof(text), "%x\t%x\t%x\t%s\t%s\t%s\t%x", static_cast<unsigned>(info.device_type),
           info.vendor_id, info.product_id, info.serial_number.c_str(), info.vendor_name.c_str(),
           info.product_name.c_str(), right);
  return text;
}

// The six identity fields of the line.
std::string identity(const BaseDeviceInfo& info) {
  const std::string line = deviceLine(info, 0);
  return line.substr(0, line.rfind('\t'));
}

using qvp_test::thunderboltDisk;

class IoRegUtil : public ::testing::Test {
 protected:
  void SetUp() override { root.enableLog(); }

  // The identity of the medium named `bsdName`, and whether one was found.
  bool identify(const char* bsdName, BaseDeviceInfo& info) {
    IoServiceAutoReleaser medium(mediumNamed(bsdName));
    EXPECT_NE(medium.get(), 0u) << bsdName;
    return qvp::ioreg::getDeviceInfoFromService(medium.get(), info, nullptr, bsdName, false);
  }

  qvp_test::TempRoot root;
  qvp_test::PluggedDevices plugged;
};

// --- Property getters ---

class IoRegGetters : public IoRegUtil {
 protected:
  void SetUp() override {
    IoRegUtil::SetUp();
    const uint8_t blob[] = {0x00, 0x01, 0xfe};
    std::string euros;
    for (int i = 0; i < 130; ++i) euros += "\xe2\x82\xac";
    qvp_kernel_platform::DeviceTree tree = qvp_test::usbStick(0x781, 0x5567, "GETTERS");
    tree.path[0]
        .text("Text", "caf\xc3\xa9")
        .text("Euros", euros)
        .number("Small", 0x951, 16)
        .number("Negative", 0xffffffff, 32)
        .number("Wide", 0x100000001ull, 64)
        .data("Blob", blob, sizeof(blob))
        .boolean("Flag", true);
    plugged.plug(tree);
    device.reset(new IoServiceAutoReleaser(findService("IOUSBHostDevice", "USB Serial Number", "GETTERS")));
    ASSERT_NE(device->get(), 0u);
  }

  io_service_t entry() const { return device->get(); }
  std::unique_ptr<IoServiceAutoReleaser> device;
};

TEST_F(IoRegGetters, StringsAreReadAsUtf8) {
  std::string text = "old";
  EXPECT_TRUE(qvp::ioreg::getStringProperty(entry(), "Text", text, true));
  EXPECT_EQ(text, "caf\xc3\xa9");

  text = "old";
  EXPECT_FALSE(qvp::ioreg::getStringProperty(entry(), "Missing", text, false));
  EXPECT_EQ(text, "");
  EXPECT_EQ(root.logText().find("Missing"), std::string::npos) << "not logged unless asked";
  EXPECT_FALSE(qvp::ioreg::getStringProperty(entry(), "Missing", text, true));
  EXPECT_NE(root.logText().find("Property: Missing was not found!"), std::string::npos);

  text = "old";
  EXPECT_FALSE(qvp::ioreg::getStringProperty(entry(), "Small", text, false));
  EXPECT_EQ(text, "");
  EXPECT_NE(root.logText().find("Wrong type for property: Small"), std::string::npos);

  // 130 characters of three bytes each do not fit 2 x 130 + 2 bytes.
  EXPECT_FALSE(qvp::ioreg::getStringProperty(entry(), "Euros", text, true));
  EXPECT_EQ(text, "");
  EXPECT_NE(root.logText().find("Failed to get/convert property: Euros"), std::string::npos);
}

TEST_F(IoRegGetters, DataIsCopiedUnchanged) {
  std::string bytes;
  EXPECT_TRUE(qvp::ioreg::getDataProperty(entry(), "Blob", bytes, true));
  EXPECT_EQ(bytes, std::string("\x00\x01\xfe", 3));
  EXPECT_FALSE(qvp::ioreg::getDataProperty(entry(), "Text", bytes, true));
  EXPECT_EQ(bytes, "");
  EXPECT_NE(root.logText().find("Wrong type for property: Text"), std::string::npos);
}

TEST_F(IoRegGetters, NumbersConvertOnlyWithoutLoss) {
  const struct {
    const char* name;
    bool read;
    int value;
  } cases[] = {
      {"Small", true, 0x951},
      {"Negative", true, -1},  // 32 bits read as signed
      {"Wide", false, 0},
      {"Text", false, 0},
      {"Missing", false, 0},
  };
  for (const auto& c : cases) {
    int value = 7;
    EXPECT_EQ(qvp::ioreg::getNumberProperty(entry(), c.name, value, true), c.read) << c.name;
    EXPECT_EQ(value, c.value) << c.name;
  }
  EXPECT_NE(root.logText().find("Failed to get/convert property: Wide"), std::string::npos);

  long long wide = 7;
  EXPECT_TRUE(qvp::ioreg::getInt64Property(entry(), "Wide", wide));
  EXPECT_EQ(wide, 0x100000001ll);
  EXPECT_FALSE(qvp::ioreg::getInt64Property(entry(), "Absent", wide));
  EXPECT_EQ(wide, 0);
  EXPECT_NE(root.logText().find("Property: Absent was not found!"), std::string::npos) << "always logged";
}

TEST_F(IoRegGetters, BooleansKeepTheDefaultWhenUnreadable) {
  bool flag = false;
  qvp::ioreg::getBooleanProperty(entry(), "Flag", flag, false);
  EXPECT_TRUE(flag);
  qvp::ioreg::getBooleanProperty(entry(), "Nothing", flag, true);
  EXPECT_TRUE(flag);
  EXPECT_NE(root.logText().find("Property: Nothing was not found!"), std::string::npos);
  qvp::ioreg::getBooleanProperty(entry(), "Small", flag, false);
  EXPECT_FALSE(flag);
}

TEST(IoServiceAutoReleaser, ReleasesWhatItStillOwns) {
  qvp_platform::startKernel();
  io_service_t kept = IO_OBJECT_NULL;
  io_service_t released = IO_OBJECT_NULL;
  {
    IoServiceAutoReleaser owner(IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceNameMatching("IOResources")));
    released = owner.get();
    ASSERT_NE(released, 0u);
    IoServiceAutoReleaser handedOver(IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceMatching("IOService")));
    kept = handedOver.releaseOwnership();
    EXPECT_EQ(handedOver.get(), 0u);
  }
  EXPECT_EQ(IOObjectRelease(released), kIOReturnBadArgument) << "already released";
  EXPECT_EQ(IOObjectRelease(kept), KERN_SUCCESS);
}

// --- Device identity ---

TEST_F(IoRegUtil, NullServiceIsNoDeviceAndNotLogged) {
  BaseDeviceInfo info;
  EXPECT_FALSE(qvp::ioreg::getDeviceInfoFromService(IO_OBJECT_NULL, info, nullptr, "none", false));
  EXPECT_EQ(root.logText(), "");
}

TEST_F(IoRegUtil, UsbStickIsItsUsbDevice) {
  plugged.plug(qvp_test::usbStick(0x781, 0x5567, " AB12 \n", "disk3", "SanDisk", "Cruzer Blade"));
  IoServiceAutoReleaser medium(mediumNamed("disk3"));
  BaseDeviceInfo info;
  io_service_t usb = IO_OBJECT_NULL;
  EXPECT_TRUE(qvp::ioreg::getDeviceInfoFromService(medium.get(), info, &usb, "disk3", false));
  EXPECT_EQ(identity(info), "1\t781\t5567\tAB12\tSanDisk\tCruzer Blade") << "the serial is trimmed";
  ASSERT_NE(usb, 0u);
  EXPECT_TRUE(IOObjectConformsTo(usb, "IOUSBHostDevice"));
  EXPECT_EQ(IOObjectRelease(usb), KERN_SUCCESS);
  EXPECT_NE(root.logText().find("Found device info: (1,0x781,0x5567,AB12,SanDisk,Cruzer Blade) for IOService: "),
            std::string::npos);
  EXPECT_NE(root.logText().find(",disk3"), std::string::npos);
}

TEST_F(IoRegUtil, UsbDeviceWithoutIdsIsStillTheUsbDeviceTheExtensionSees) {
  qvp_kernel_platform::DeviceTree tree;
  tree.path.push_back(qvp_kernel_platform::DeviceNode("IOUSBDevice", "Odd").text("USB Serial Number", "ODD1"));
  tree.medium.text("BSD Name", "disk3");
  tree.size = qvp_test::SMALL_DISK_SIZE;
  plugged.plug(tree);
  IoServiceAutoReleaser medium(mediumNamed("disk3"));
  BaseDeviceInfo info;
  io_service_t usb = IO_OBJECT_NULL;
  EXPECT_TRUE(qvp::ioreg::getDeviceInfoFromService(medium.get(), info, &usb, "disk3", false));
  EXPECT_EQ(identity(info), "1\t0\t0\tODD1\t\t");
  EXPECT_NE(usb, 0u) << "handed back";
  IOObjectRelease(usb);
}

TEST_F(IoRegUtil, UsbHubIsSkippedEvenWhenNamedAUsbDevice) {
  qvp_kernel_platform::DeviceTree tree;
  tree.path.push_back(qvp_kernel_platform::DeviceNode("IOUSBHubDevice", "Hub").number("idVendor", 0x5ac));
  tree.size = qvp_test::SMALL_DISK_SIZE;
  plugged.plug(tree);
  IoServiceAutoReleaser hub(IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceMatching("IOUSBHubDevice")));
  ASSERT_NE(hub.get(), 0u);
  BaseDeviceInfo info;
  io_service_t usb = IO_OBJECT_NULL;
  EXPECT_FALSE(qvp::ioreg::getDeviceInfoFromService(hub.get(), info, &usb, "Hub", true));
  EXPECT_EQ(usb, 0u);
  char line[64];
  snprintf(line, sizeof(line), "Skipping USB Hub device. Service: %08x", hub.get());
  EXPECT_NE(root.logText().find(line), std::string::npos);
}

TEST_F(IoRegUtil, DiscTakesTheIdentityOfItsDrive) {
  qvp_kernel_platform::DeviceTree usbDrive = qvp_test::usbStick(0x13fd, 0x840, "DRIVE", "", "Generic", "BD Writer");
  usbDrive.medium = qvp_kernel_platform::DeviceNode("IOCDMedia", "ACME CD-RW 52X");
  usbDrive.medium.text("BSD Name", "disk4");
  plugged.plug(usbDrive);
  qvp_kernel_platform::DeviceTree internal;
  internal.path.push_back(qvp_kernel_platform::DeviceNode("IOService", "IOAHCIBlockStorageDevice"));
  internal.medium = qvp_kernel_platform::DeviceNode("IODVDMedia", "ACME DVD-R XY-100");
  internal.medium.text("BSD Name", "disk5");
  internal.size = qvp_test::SMALL_DISK_SIZE;
  plugged.plug(internal);

  BaseDeviceInfo inUsbDrive;
  EXPECT_TRUE(identify("disk4", inUsbDrive));
  EXPECT_EQ(identity(inUsbDrive), "1\t13fd\t840\tDRIVE\tGeneric\tBD Writer");
  BaseDeviceInfo onInternalBus;
  EXPECT_TRUE(identify("disk5", onInternalBus));
  EXPECT_EQ(identity(onInternalBus), "a\t0\t0\tACME DVD-R XY-100\tACME\tDVD-R XY-100");
}

TEST_F(IoRegUtil, CardReaderIsNamedByItsPciMatch) {
  const struct {
    const char* nameMatched;
    bool found;
    const char* identity;
  } cases[] = {
      {"pci14e4,16bc", true, "6\t14e4\t16bc\t\tApple\tSDXC Card Reader"},
      // Long enough to name the reader for the extension, which then controls it.
      {"AppleSDXC", true, "6\t0\t0\t\tApple\tSDXC Card Reader"},
      {"pci", false, "6\t0\t0\t\tApple\tSDXC Card Reader"},
  };
  for (const auto& c : cases) {
    qvp_kernel_platform::PluggedDevice* reader = plugged.plug(qvp_test::cardReader(c.nameMatched, "disk2"));
    BaseDeviceInfo info;
    EXPECT_EQ(identify("disk2", info), c.found) << c.nameMatched;
    EXPECT_EQ(identity(info), c.identity) << c.nameMatched;
    plugged.unplug(reader);
  }
}

TEST_F(IoRegUtil, ThunderboltAndFireWireSerialsAreHexadecimal) {
  // Without the simulated clock the extension would wait for a missing switch.
  qvp_kernel_platform::useSimulatedClock(true);
  qvp_kernel_platform::DeviceTree withSwitch = thunderboltDisk(0xAB);
  withSwitch.medium.text("BSD Name", "disk2");
  plugged.plug(withSwitch);

  const uint64_t lostUid = 0xCD;
  qvp_kernel_platform::DeviceTree withoutSwitch;
  withoutSwitch.path.push_back(qvp_kernel_platform::DeviceNode("IOPCIDevice", "pci-bridge")
                                   .text("Thunderbolt Path", "1/4")
                                   .data("Tunnel Endpoint GUID", &lostUid, sizeof(lostUid)));
  withoutSwitch.medium.text("BSD Name", "disk3");
  withoutSwitch.size = qvp_test::SMALL_DISK_SIZE;
  plugged.plug(withoutSwitch);

  qvp_kernel_platform::DeviceTree fireWire;
  fireWire.path.push_back(qvp_kernel_platform::DeviceNode("IOFireWireUnit")
                              .number("GUID", 0xAB, 64)
                              .number("Vendor_ID", 0xD04B)
                              .number("Model_ID", 0x1)
                              .text("FireWire Vendor Name", "LaCie")
                              .text("FireWire Product Name", "Rugged"));
  fireWire.medium.text("BSD Name", "disk4");
  fireWire.size = qvp_test::SMALL_DISK_SIZE;
  plugged.plug(fireWire);

  const struct {
    const char* bsdName;
    const char* identity;
  } cases[] = {
      {"disk2", "1c\t1\t8003\t00000000000000AB\tApple Inc.\tThunderbolt Display"},
      {"disk3", "1c\t8086\t0\t000000\tIntel\tThunderbolt Controller"},
      {"disk4", "8\td04b\t1\tAB\tLaCie\tRugged"},
  };
  for (const auto& c : cases) {
    BaseDeviceInfo info;
    EXPECT_TRUE(identify(c.bsdName, info)) << c.bsdName;
    EXPECT_EQ(identity(info), c.identity) << c.bsdName;
  }
  EXPECT_NE(root.logText().find("Found matching IOThunderboltSwitch service: "), std::string::npos);
  qvp_kernel_platform::useSimulatedClock(false);
}

// The daemon's identity of a medium must be the kernel extension's own: the rules
// it pushes match on it. The extension publishes its device data string on the
// child medium of a read-only device.
TEST_F(IoRegUtil, IdentityOfEveryControlledMediumIsTheExtensionsDeviceDataString) {
  qvp_kernel_platform::useSimulatedClock(true);
  qvp::QvpKextClient client;
  // Read-only, and for discs the user-set right under which a pressed disc stays.
  ASSERT_EQ(client.sendRightsList("1\t0\t0\t\ta\n6\t0\t0\t\ta\n8\t0\t0\t\ta\na\t0\t0\t\t258\n1c\t0\t0\t\ta\n"), 0);

  const std::string longName(70, 'N');
  qvp_kernel_platform::DeviceTree fireWire;
  fireWire.path.push_back(qvp_kernel_platform::DeviceNode("IOFireWireUnit")
                              .number("GUID", 0x0000123456789ABCull, 64)
                              .number("Vendor_ID", 0xD04B)
                              .number("Model_ID", 0x1)
                              .text("FireWire Vendor Name", "LaCie")
                              .text("FireWire Product Name", "Rugged"));
  fireWire.size = qvp_test::SMALL_DISK_SIZE;
  qvp_kernel_platform::DeviceTree disc;
  disc.path.push_back(qvp_kernel_platform::DeviceNode("IOService", "IOAHCIBlockStorageDevice"));
  disc.medium = qvp_kernel_platform::DeviceNode("IODVDMedia", " PLEXTOR DVDR PX-891SA");
  disc.medium.text("Type", "DVD-ROM");
  disc.writable = false;
  disc.blockSize = 2048;
  disc.size = qvp_test::SMALL_DISK_SIZE;
  const struct {
    qvp_kernel_platform::DeviceTree tree;
    unsigned right;
  } devices[] = {
      {qvp_test::usbStick(0x781, 0x5567, "4C530001", "", "SanDisk", "Cruzer Blade"), 0xa},
      // Sixty-three characters are kept of each text, the serial cut before it is trimmed.
      {qvp_test::usbStick(0x90c, 0x1000, "   " + std::string(68, 'S'), "", longName, longName + " Disk"), 0xa},
      {qvp_test::cardReader("pci14e4,16bc"), 0xa},
      {fireWire, 0xa},
      {disc, 0x258},
      {thunderboltDisk(0x0123456789ABCDEFull), 0xa},
  };
  int disk = 2;
  for (const auto& plugging : devices) {
    qvp_kernel_platform::DeviceTree tree = plugging.tree;
    const std::string bsdName = "disk" + std::to_string(disk++);
    tree.medium.text("BSD Name", bsdName);
    qvp_kernel_platform::PluggedDevice* device = plugged.plug(tree);
    IOMedia* child = qvp_test::controlledChild(device);
    ASSERT_NE(child, nullptr) << bsdName;
    const OSString* published = OSDynamicCast(OSString, child->getProperty("QVPMatch"));
    ASSERT_NE(published, nullptr) << bsdName;
    BaseDeviceInfo info;
    EXPECT_TRUE(identify(bsdName.c_str(), info)) << bsdName;
    EXPECT_EQ(deviceLine(info, plugging.right), published->getCStringNoCopy()) << bsdName;
  }
  EXPECT_EQ(client.sendRightsList(""), 0);
  qvp_kernel_platform::useSimulatedClock(false);
}

// --- USB device types and blocking ---

TEST_F(IoRegUtil, UsbDeviceTypeFollowsVendorClassAndName) {
  const int classes[] = {0, 3, 0xFF};
  for (const int deviceClass : classes) {
    qvp_kernel_platform::DeviceTree tree = qvp_test::usbStick(0x1, 0x1, "CLASS" + std::to_string(deviceClass));
    tree.path[0].number("bDeviceClass", static_cast<uint64_t>(deviceClass), 8);
    plugged.plug(tree);
  }
  const struct {
    int deviceClass;
    unsigned vendor;
    const char* name;
    DeviceType type;
  } cases[] = {
      {0xFF, 0x04B9, "Sentinel HL", DEVICE_TYPE_40},
      {0, 0x04B9, "Sentinel HL", DEVICE_TYPE_NONE},
      {0xFF, 0x04B9, "sentinel", DEVICE_TYPE_NONE},
      {0, 0x1050, "Security YubiKey 5", DEVICE_TYPE_40},
      {0, 0x1050, "YUBICO U2F", DEVICE_TYPE_40},
      {3, 0x1050, "YubiKey OTP", DEVICE_TYPE_NONE},
      {3, 0x18D1, "Pixel", DEVICE_TYPE_ANDROID},
      {0xFF, 0x04E8, "", DEVICE_TYPE_ANDROID},
      {0, 0x05AC, "iPhone", DEVICE_TYPE_IPHONE},
      {0, 0x05AC, "iPad Air", DEVICE_TYPE_IPAD},
      {0, 0x05AC, "iPod touch", DEVICE_TYPE_IPOD},
      {0, 0x05AC, "Apple iPhone", DEVICE_TYPE_NONE},
      {0, 0x0781, "iPhone", DEVICE_TYPE_NONE},
  };
  for (const auto& c : cases) {
    IoServiceAutoReleaser device(
        findService("IOUSBHostDevice", "USB Serial Number", ("CLASS" + std::to_string(c.deviceClass)).c_str()));
    ASSERT_NE(device.get(), 0u);
    EXPECT_EQ(qvp::ioreg::get_usb_device_type(device.get(), c.vendor, c.name), c.type)
        << c.name << " of " << std::hex << c.vendor;
  }
}

TEST(ControlModeBlock, PhonesAreSeizedAndSuspendedSecurityKeysSuspended) {
  const struct {
    DeviceType type;
    bool exclusive;
    bool seize;
    bool suspend;
  } cases[] = {
      {DEVICE_TYPE_IPHONE, true, true, true},   {DEVICE_TYPE_IPAD, true, true, true},
      {DEVICE_TYPE_ANDROID, true, true, true},  {DEVICE_TYPE_40, true, false, true},
      {DEVICE_TYPE_IPOD, true, false, false},   {DEVICE_TYPE_USB_STORAGE, true, false, false},
  };
  for (const auto& c : cases) {
    BaseDeviceInfo info;
    info.device_type = c.type;
    const qvp::ControlModeBlock block = qvp::get_control_mode_block(info);
    EXPECT_EQ(block.openExclusively, c.exclusive) << c.type;
    EXPECT_EQ(block.seizeInterfaces, c.seize) << c.type;
    EXPECT_EQ(block.suspendDevice, c.suspend) << c.type;
  }
}

}  // namespace
