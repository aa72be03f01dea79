#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/QVPDeviceController/StorageFilterKext.h"

using namespace kext_test;
using qvp_kernel_platform::DeviceNode;
using qvp_kernel_platform::DeviceTree;
using qvp_kernel_platform::PluggedDevice;

namespace {

// Devices plugged without the extension, and a filter object of its own that
// identifies their media the way a probed filter does.
class MediumIdentification : public ::testing::Test {
 protected:
  void SetUp() override {
    qvp_kernel_platform::useSimulatedClock(true);
    IOService::getResourceService();
    objectsBefore_ = qvp_kernel_platform::liveObjectCount();
    filter = new com_varnholt_driver_QVPStorageFilter;
    ASSERT_TRUE(filter->init(nullptr));
  }

  void TearDown() override {
    filter->release();
    for (PluggedDevice* device : devices_) qvp_kernel_platform::unplugDevice(device);
    EXPECT_TRUE(qvp_kernel_platform::waitQuiet());
    qvp_kernel_platform::useSimulatedClock(false);
    EXPECT_EQ(qvp_kernel_platform::liveObjectCount(), objectsBefore_) << "objects leaked";
  }

  IOMedia* plugMedium(const DeviceTree& tree) {
    PluggedDevice* device = qvp_kernel_platform::plugDevice(tree);
    EXPECT_NE(device, nullptr);
    if (device == nullptr) return nullptr;
    devices_.push_back(device);
    EXPECT_TRUE(qvp_kernel_platform::waitQuiet());
    return qvp_kernel_platform::deviceMedium(device);
  }

  // Identifies the medium of the tree; the record and whether it was identified.
  DeviceInfo identify(const DeviceTree& tree, bool* identified) {
    DeviceInfo info;
    *identified = filter->getDeviceInfo(plugMedium(tree), info);
    return info;
  }

  com_varnholt_driver_QVPStorageFilter* filter = nullptr;

 private:
  std::vector<PluggedDevice*> devices_;
  long objectsBefore_ = 0;
};

DeviceTree withPath(std::vector<DeviceNode> path, const char* mediumClass = "IOMedia") {
  DeviceTree tree;
  tree.path = std::move(path);
  tree.medium = DeviceNode(mediumClass, "Medium");
  tree.size = 64 << 10;
  return tree;
}

}  // namespace

TEST_F(MediumIdentification, ClassifiesTheMediumByTheFirstAncestorThatTells) {
  struct Case {
    const char* what;
    DeviceTree tree;
    DeviceType expected;
  };
  const std::vector<Case> cases = {
      {"USB device", withPath({DeviceNode("IOUSBDevice")}), DEVICE_TYPE_USB_STORAGE},
      {"USB host device", withPath({DeviceNode("IOUSBHostDevice")}), DEVICE_TYPE_USB_STORAGE},
      {"FireWire unit", withPath({DeviceNode("IOFireWireUnit")}), DEVICE_TYPE_FIREWIRE},
      {"card reader", withPath({DeviceNode("IOPCIDevice"), DeviceNode("AppleSDXC")}),
       DEVICE_TYPE_INTERNAL_CARD_READER},
      {"PCI tunnel", withPath({DeviceNode("IOPCIDevice").text("Thunderbolt Path", "1")}),
       DEVICE_TYPE_THUNDERBOLT_STORAGE},
      {"Thunderbolt switch", withPath({DeviceNode("IOThunderboltSwitch"), DeviceNode("IOPCIDevice")}),
       DEVICE_TYPE_THUNDERBOLT_STORAGE},
      {"internal optical disc", withPath({DeviceNode("IOService")}, "IOCDMedia"), DEVICE_TYPE_INTERNAL_CD_DVD},
      {"internal DVD", withPath({DeviceNode("IOService")}, "IODVDMedia"), DEVICE_TYPE_INTERNAL_CD_DVD},
      {"medium inside a disc", withPath({DeviceNode("IODVDMedia")}), DEVICE_TYPE_INTERNAL_CD_DVD},
      {"internal disk", withPath({DeviceNode("IOService")}), DEVICE_TYPE_NONE},
      {"PCI device without a tunnel", withPath({DeviceNode("IOPCIDevice")}), DEVICE_TYPE_NONE},
      {"USB above the card reader", withPath({DeviceNode("IOUSBHostDevice"), DeviceNode("AppleSDXC")}),
       DEVICE_TYPE_INTERNAL_CARD_READER},
      {"card reader above USB", withPath({DeviceNode("AppleSDXC"), DeviceNode("IOUSBHostDevice")}),
       DEVICE_TYPE_USB_STORAGE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(filter->isDeviceInteresting(plugMedium(c.tree)), c.expected) << c.what;
  }
  EXPECT_EQ(filter->isDeviceInteresting(nullptr), DEVICE_TYPE_NONE);
}

TEST_F(MediumIdentification, LeavesSystemPartitionsAlone) {
  const char* const ignored[] = {"SANDS", "C12A7328-F81F-11D2-BA4B-00A0C93EC93B",
                                 "426F6F74-0000-11AA-AA11-00306543ECAC", "53746F72-6167-11AA-AA11-00306543ECAC"};
  for (const char* hint : ignored) {
    DeviceTree tree = usbStick(0x951, 0x1690, "S");
    tree.contentHint = hint;
    EXPECT_EQ(filter->isDeviceInteresting(plugMedium(tree)), DEVICE_TYPE_NONE) << hint;
  }
  // An empty hint falls back to the content.
  DeviceTree tree = usbStick(0x951, 0x1690, "S");
  tree.medium.text("Content Hint", "").text("Content", "C12A7328-F81F-11D2-BA4B-00A0C93EC93B");
  IOMedia* efi = plugMedium(tree);
  EXPECT_STREQ(getSafeContentHint(efi), "C12A7328-F81F-11D2-BA4B-00A0C93EC93B");
  EXPECT_EQ(filter->isDeviceInteresting(efi), DEVICE_TYPE_NONE);
  // Upper case only: a lower-case GUID is another partition.
  tree = usbStick(0x951, 0x1690, "S");
  tree.contentHint = "c12a7328-f81f-11d2-ba4b-00a0c93ec93b";
  EXPECT_EQ(filter->isDeviceInteresting(plugMedium(tree)), DEVICE_TYPE_USB_STORAGE);
}

TEST_F(MediumIdentification, SafeContentHintPrefersTheHintThenTheContent) {
  DeviceTree tree = usbStick(0x951, 0x1690, "S");
  tree.contentHint = "Apple_HFS";
  tree.medium.text("Content", "Other");
  EXPECT_STREQ(getSafeContentHint(plugMedium(tree)), "Apple_HFS");
  tree = usbStick(0x951, 0x1690, "S");
  EXPECT_EQ(getSafeContentHint(plugMedium(tree)), nullptr);  // both empty
  EXPECT_EQ(getSafeContentHint(nullptr), nullptr);
}

TEST_F(MediumIdentification, ProbeTakesControlledClassesButNotItsOwnMedia) {
  SInt32 score = 0;
  IOMedia* stick = plugMedium(usbStick(0x951, 0x1690, "S"));
  EXPECT_EQ(filter->probe(stick, &score), filter);
  EXPECT_EQ(filter->getDeviceInfoRecord().getDeviceType(), DEVICE_TYPE_USB_STORAGE);

  struct Case {
    const char* what;
    DeviceTree tree;
  };
  DeviceTree usbOptical = withPath({DeviceNode("IOUSBHostDevice")}, "IOCDMedia");
  DeviceTree insideDisc = withPath({DeviceNode("IOCDMedia")});
  DeviceTree child = usbStick(0x951, 0x1690, "S");
  child.medium.text("QVPMatch", "1\t951\t1690\tS\tGeneric\tFlash Disk\ta");
  DeviceTree insideChild = withPath({DeviceNode("IOUSBHostDevice"), DeviceNode("IOMedia").text("QVPMatch", "x")});
  DeviceTree marker = usbStick(0x951, 0x1690, "S");
  marker.medium.number("QVPMatch", 1);  // not a string: no marker
  const std::vector<Case> refused = {
      {"internal disk", withPath({DeviceNode("IOService")})},
      {"optical disc on USB", usbOptical},
      {"plain medium inside a disc", insideDisc},
      {"child medium", child},
      {"medium inside a child medium", insideChild},
  };
  for (const Case& c : refused) {
    com_varnholt_driver_QVPStorageFilter* other = new com_varnholt_driver_QVPStorageFilter;
    other->init(nullptr);
    EXPECT_EQ(other->probe(plugMedium(c.tree), &score), nullptr) << c.what;
    other->release();
  }
  EXPECT_EQ(filter->probe(plugMedium(marker), &score), filter);
  EXPECT_EQ(filter->probe(IOService::getResourceService(), &score), nullptr);  // not a medium
}

TEST_F(MediumIdentification, UsbStickIsNamedByItsUsbDevice) {
  bool identified = false;
  DeviceInfo info = identify(usbStick(0x951, 0x1690, "  0123 \n", "Kingston", "DataTraveler"), &identified);
  EXPECT_TRUE(identified);
  EXPECT_EQ(info.getDeviceType(), DEVICE_TYPE_USB_STORAGE);
  EXPECT_EQ(info.getVendorId(), 0x951u);
  EXPECT_EQ(info.getProductId(), 0x1690u);
  EXPECT_STREQ(info.getSerialNumber(), "0123");
  EXPECT_STREQ(info.getVendorName(), "Kingston");
  EXPECT_STREQ(info.getProductName(), "DataTraveler");
  EXPECT_EQ(info.getTrustedLevel(), 3);
  EXPECT_TRUE(info.doNotAttachIfAllowed());
  EXPECT_FALSE(info.isCoreStorageEncrypted());

  // Without any USB property the device is still identified, with empty texts.
  info = identify(withPath({DeviceNode("IOUSBDevice")}), &identified);
  EXPECT_TRUE(identified);
  EXPECT_EQ(info.getVendorId(), 0u);
  EXPECT_STREQ(info.getSerialNumber(), "");
  EXPECT_STREQ(info.getVendorName(), "");
  EXPECT_EQ(info.getTrustedLevel(), 0);

  // Properties of another type are ignored.
  info = identify(withPath({DeviceNode("IOUSBHostDevice").text("idVendor", "951").number("USB Serial Number", 5)}),
                  &identified);
  EXPECT_EQ(info.getVendorId(), 0u);
  EXPECT_STREQ(info.getSerialNumber(), "");

  DeviceTree encrypted = usbStick(0x124C, 0x4006, "E");
  encrypted.medium.boolean("CoreStorage Encrypted", true);
  info = identify(encrypted, &identified);
  EXPECT_TRUE(info.isCoreStorageEncrypted());
  EXPECT_EQ(info.getTrustedLevel(), 4);
}

TEST_F(MediumIdentification, FireWireSerialIsTheGuidInUpperCaseHexadecimal) {
  bool identified = false;
  DeviceInfo info = identify(fireWireDisk(0x0000123456789ABCull, 0xD04B, 0x7), &identified);
  EXPECT_TRUE(identified);
  EXPECT_EQ(info.getDeviceType(), DEVICE_TYPE_FIREWIRE);
  EXPECT_STREQ(info.getSerialNumber(), "123456789ABC");
  EXPECT_EQ(info.getVendorId(), 0xD04Bu);
  EXPECT_EQ(info.getProductId(), 0x7u);
  EXPECT_STREQ(info.getVendorName(), "LaCie");
  EXPECT_STREQ(info.getProductName(), "Rugged");
  EXPECT_EQ(info.getTrustedLevel(), 0);  // only USB devices are looked up
}

TEST_F(MediumIdentification, OpticalDiscIsNamedByItsRegistryName) {
  struct Case {
    const char* name;
    const char* type;
    const char* vendor;
    const char* product;
    bool burnable;
  };
  const Case cases[] = {
      {"ACME DVD-R XY-100", "DVD+RW", "ACME", "DVD-R XY-100", true},
      {"ACME DVD-R XY-100", "DVD-ROM", "ACME", "DVD-R XY-100", false},
      {"ACME DVD-R XY-100", "DVD-RAM", "ACME", "DVD-R XY-100", false},
      {"Superdrive", "CD-R", "Superdrive", "Superdrive", true},
      {" Leading space", "CD-RW", " Leading space", "Leading space", true},
  };
  for (const Case& c : cases) {
    bool identified = false;
    DeviceInfo info = identify(opticalDisc(c.name, c.type), &identified);
    EXPECT_TRUE(identified) << c.name;
    EXPECT_EQ(info.getDeviceType(), DEVICE_TYPE_INTERNAL_CD_DVD);
    EXPECT_EQ(info.getVendorId(), 0u);
    EXPECT_EQ(info.getProductId(), 0u);
    EXPECT_STREQ(info.getSerialNumber(), std::string(c.name).substr(c.name[0] == ' ' ? 1 : 0).c_str());
    EXPECT_STREQ(info.getVendorName(), c.vendor) << c.name;
    EXPECT_STREQ(info.getProductName(), c.product) << c.name;
    EXPECT_EQ(info.isBurnable(), c.burnable) << c.name << " " << c.type;
  }
  // An optical medium above the medium names the device and may be overruled by a bus further up.
  bool identified = false;
  DeviceInfo info = identify(withPath({DeviceNode("IODVDMedia", "ACME DVD XY").text("Type", "DVD-R")}), &identified);
  EXPECT_TRUE(identified);
  EXPECT_STREQ(info.getVendorName(), "ACME");
  EXPECT_TRUE(info.isBurnable());
  info = identify(withPath({DeviceNode("IOUSBHostDevice").text("USB Vendor Name", "USBCo"), DeviceNode("IOCDMedia")}),
                  &identified);
  EXPECT_EQ(info.getDeviceType(), DEVICE_TYPE_USB_STORAGE);
  EXPECT_STREQ(info.getVendorName(), "USBCo");
}

TEST_F(MediumIdentification, WritableOpticalTypesAreTheRecordableOnes) {
  for (const char* type : {"CD-R", "CD-RW", "HD DVD-R", "HD DVD-RW", "DVD+R", "DVD+RW", "DVD-R", "DVD-RW"}) {
    EXPECT_EQ(qvp_is_witeable_cd_dvd_media(type), 1) << type;
  }
  for (const char* type : {"DVD-ROM", "DVD-RAM", "CD-ROM", "dvd-r", "DVD-R ", "BD-R", ""}) {
    EXPECT_EQ(qvp_is_witeable_cd_dvd_media(type), 0) << type;
  }
  EXPECT_EQ(qvp_is_witeable_cd_dvd_media(nullptr), 0);
}

TEST_F(MediumIdentification, CardReaderIsNamedByItsPciMatch) {
  struct Case {
    const char* nameMatched;
    bool identified;
    uint32_t vendor;
    uint32_t product;
  };
  const Case cases[] = {
      {"pci14e4,16bc", true, 0x14E4, 0x16BC},
      {"pci14e4", true, 0x14E4, 0},
      {"pci", false, 0, 0},
      {"sdxc", true, 0, 0},
  };
  for (const Case& c : cases) {
    bool identified = false;
    DeviceInfo info = identify(cardReader(c.nameMatched), &identified);
    EXPECT_EQ(identified, c.identified) << c.nameMatched;
    if (!c.identified) continue;
    EXPECT_EQ(info.getDeviceType(), DEVICE_TYPE_INTERNAL_CARD_READER);
    EXPECT_EQ(info.getVendorId(), c.vendor) << c.nameMatched;
    EXPECT_EQ(info.getProductId(), c.product) << c.nameMatched;
    EXPECT_STREQ(info.getVendorName(), "Apple");
    EXPECT_STREQ(info.getProductName(), "SDXC Card Reader");
    EXPECT_STREQ(info.getSerialNumber(), "");
  }
  bool identified = true;
  identify(withPath({DeviceNode("AppleSDXC")}), &identified);
  EXPECT_FALSE(identified);
}

TEST_F(MediumIdentification, ThunderboltDiskIsNamedByItsSwitch) {
  const uint64_t uid = 0x00A1B2C3D4E5F607ull;
  bool identified = false;
  DeviceInfo info = identify(thunderboltDisk(uid), &identified);
  EXPECT_TRUE(identified);
  EXPECT_EQ(info.getDeviceType(), DEVICE_TYPE_THUNDERBOLT_STORAGE);
  EXPECT_EQ(info.getVendorId(), 0x1u);
  EXPECT_EQ(info.getProductId(), 0x8003u);
  EXPECT_STREQ(info.getVendorName(), "Apple Inc.");
  EXPECT_STREQ(info.getProductName(), "Thunderbolt Display");
  EXPECT_STREQ(info.getSerialNumber(), "00A1B2C3D4E5F607");

  // The switch as the disk's own ancestor.
  info = identify(withPath({DeviceNode("IOThunderboltSwitch").number("UID", 0xABCDEF, 64)}), &identified);
  EXPECT_TRUE(identified);
  EXPECT_STREQ(info.getSerialNumber(), "0000000000ABCDEF");
  EXPECT_STREQ(info.getVendorName(), "Intel");
}

TEST_F(MediumIdentification, ThunderboltDiskWithoutItsSwitchKeepsTheControllerNames) {
  struct Case {
    const char* what;
    DeviceTree tree;
    bool waits;  // for the switch, 10 seconds
  };
  DeviceTree shortGuid = withPath({DeviceNode("IOPCIDevice").text("Thunderbolt Path", "1").data("Tunnel Endpoint GUID",
                                                                                                "\x01\x02\x03", 3)});
  const std::vector<Case> cases = {
      {"switch not plugged", thunderboltDisk(0x1111, false), true},
      {"GUID shorter than 8 bytes", shortGuid, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t before = qvp_kernel_platform::simulatedNanoseconds();
    bool identified = false;
    DeviceInfo info = identify(c.tree, &identified);
    EXPECT_TRUE(identified);
    EXPECT_EQ(info.getVendorId(), 0x8086u);
    EXPECT_EQ(info.getProductId(), 0u);
    EXPECT_STREQ(info.getVendorName(), "Intel");
    EXPECT_STREQ(info.getProductName(), "Thunderbolt Controller");
    EXPECT_STREQ(info.getSerialNumber(), "000000");
    const uint64_t waited = qvp_kernel_platform::simulatedNanoseconds() - before;
    if (c.waits) {
      EXPECT_GE(waited, 10 * NSEC_PER_SEC);
    } else {
      EXPECT_EQ(waited, 0u);
    }
  }
  // A switch with another UID is no match either.
  DeviceTree other = thunderboltDisk(0x2222, false);
  other.path.insert(other.path.begin(), DeviceNode("IOThunderboltSwitch").number("UID", 0x3333, 64));
  bool identified = false;
  DeviceInfo info = identify(other, &identified);
  EXPECT_STREQ(info.getVendorName(), "Intel");
}
