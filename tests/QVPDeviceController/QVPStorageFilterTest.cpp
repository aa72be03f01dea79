#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/QVPDeviceController/StorageFilterKext.h"

using namespace kext_test;
using qvp_kernel_platform::DeviceTree;
using qvp_kernel_platform::PluggedDevice;

namespace {

// The device lines of the test devices, without their right.
const char kTrustedStick[] = "1\t951\t1690\t0123\tGeneric\tFlash Disk";  // trust level 3
const char kPlainStick[] = "1\t781\t5567\tCRUZER01\tSanDisk\tCruzer Blade";
const char kLevel2Stick[] = "1\ta16\t3003\tL2\tGeneric\tFlash Disk";
const char kLevel4Stick[] = "1\t124c\t4006\tL4\tGeneric\tFlash Disk";
const char kCardReader[] = "6\t14e4\t16bc\t\tApple\tSDXC Card Reader";
const char kFireWireDisk[] = "8\td04b\t1\t30E0F4E3A1B2C3\tLaCie\tRugged";
const char kThunderboltDisk[] = "1c\t1\t8003\t00A1B2C3D4E5F607\tApple Inc.\tThunderbolt Display";
const char kPressedDvd[] = "a\t0\t0\tACME DVD-ROM XY-100\tACME\tDVD-ROM XY-100";
const char kBlankDvd[] = "a\t0\t0\tACME DVD-R XY-100\tACME\tDVD-R XY-100";

const uint64_t kFireWireGuid = 0x0030E0F4E3A1B2C3ull;
const uint64_t kThunderboltUid = 0x00A1B2C3D4E5F607ull;

DeviceTree trustedStick() { return usbStick(0x951, 0x1690, "0123"); }
DeviceTree plainStick() { return usbStick(0x781, 0x5567, "CRUZER01", "SanDisk", "Cruzer Blade"); }
DeviceTree encryptedStick() {
  DeviceTree tree = plainStick();
  tree.medium.boolean("CoreStorage Encrypted", true);
  return tree;
}
DeviceTree pressedDvd() { return opticalDisc("ACME DVD-ROM XY-100", "DVD-ROM"); }
DeviceTree blankDvd() { return opticalDisc("ACME DVD-R XY-100", "DVD-R"); }

std::string hex(unsigned value) {
  char text[16];
  snprintf(text, sizeof(text), "%x", value);
  return text;
}

std::string lineOf(const char* device, unsigned right) { return std::string(device) + "\t" + hex(right); }

// A rights line that gives every device of the type the right.
std::string rightForType(const char* device, unsigned right) {
  const std::string type(device, strchr(device, '\t') - device);
  return type + "\t0\t0\t\t" + hex(right);
}

enum Outcome {
  kUnfiltered,  // the filter declined: the system mounts the medium itself
  kHidden,      // the filter holds the medium and publishes nothing
  kReadOnly,    // a read-only child "QVP_Controlled_<right>" is published
  kEjected,     // the disc was ejected and has left
};

class StorageFilter : public KextFixture {
 protected:
  com_varnholt_driver_QVPStorageFilter* startedFilter(PluggedDevice* device) {
    com_varnholt_driver_QVPStorageFilter* filter = filterOf(device);
    EXPECT_NE(filter, nullptr);
    return filter;
  }

  // The child medium of the filter, published or not.
  static IOMedia* childOf(com_varnholt_driver_QVPStorageFilter* filter) {
    return filter != nullptr ? OSDynamicCast(IOMedia, filter->getClient()) : nullptr;
  }

  static std::string qvpMatchOf(IOMedia* media) {
    const OSString* text = OSDynamicCast(OSString, media->getProperty("QVPMatch"));
    return text != nullptr ? text->getCStringNoCopy() : "<none>";
  }
};

// A filter that the medium asks to close while it terminates on request, as
// happens when a disk is ejected and the eject is then given up.
class KextTestClosingFilter : public com_varnholt_driver_QVPStorageFilter {
  OSDeclareDefaultStructors(KextTestClosingFilter)

 public:
  bool willTerminate(IOService* provider, IOOptionBits options) override {
    message(kIOMessageServiceIsRequestingClose, provider);
    return com_varnholt_driver_QVPStorageFilter::willTerminate(provider, options);
  }
};

OSDefineMetaClassAndStructors(KextTestClosingFilter, com_varnholt_driver_QVPStorageFilter)

class StorageFilterAskedToClose : public StorageFilter {
 protected:
  const char* filterClass() const override { return "KextTestClosingFilter"; }
};

}  // namespace

TEST_F(StorageFilter, DecidesEveryDeviceByItsRightTrustLevelAndEncryption) {
  struct Case {
    const char* what;
    DeviceTree tree;
    const char* device;
    unsigned right;
    Outcome outcome;
  };
  // Devices without trust level or encryption, by right.
  struct ByRight {
    unsigned right;
    Outcome plain;      // any bus but optical
    Outcome pressedDvd; // a disc that cannot be written
    Outcome blankDvd;   // a recordable disc
  };
  const ByRight byRight[] = {
      {0, kHidden, kEjected, kEjected},          {1, kUnfiltered, kUnfiltered, kUnfiltered},
      {3, kUnfiltered, kUnfiltered, kUnfiltered}, {10, kReadOnly, kUnfiltered, kEjected},
      {101, kUnfiltered, kUnfiltered, kUnfiltered}, {102, kUnfiltered, kUnfiltered, kUnfiltered},
      {201, kHidden, kEjected, kEjected},        {301, kHidden, kEjected, kEjected},
      {302, kReadOnly, kEjected, kEjected},      {401, kHidden, kEjected, kEjected},
      {500, kHidden, kEjected, kEjected},        {600, kReadOnly, kReadOnly, kEjected},
      {1000, kUnfiltered, kUnfiltered, kUnfiltered},
  };
  struct Kind {
    const char* what;
    DeviceTree tree;
    const char* device;
  };
  const std::vector<Kind> kinds = {
      {"USB stick", plainStick(), kPlainStick},
      {"card reader", cardReader(), kCardReader},
      {"FireWire disk", fireWireDisk(kFireWireGuid), kFireWireDisk},
      {"Thunderbolt disk", thunderboltDisk(kThunderboltUid), kThunderboltDisk},
      {"pressed DVD", pressedDvd(), kPressedDvd},
      {"blank DVD-R", blankDvd(), kBlankDvd},
  };
  std::vector<Case> cases;
  for (const Kind& kind : kinds) {
    for (const ByRight& row : byRight) {
      const Outcome outcome =
          kind.device == kPressedDvd ? row.pressedDvd : kind.device == kBlankDvd ? row.blankDvd : row.plain;
      cases.push_back({kind.what, kind.tree, kind.device, row.right, outcome});
    }
  }
  // USB sticks of the trusted-device table, and encrypted volumes.
  const std::vector<Case> trusted = {
      {"stick of level 2", usbStick(0xA16, 0x3003, "L2"), kLevel2Stick, 201, kUnfiltered},
      {"stick of level 3", trustedStick(), kTrustedStick, 201, kUnfiltered},
      {"stick of level 2", usbStick(0xA16, 0x3003, "L2"), kLevel2Stick, 301, kHidden},
      {"stick of level 3", trustedStick(), kTrustedStick, 301, kUnfiltered},
      {"encrypted stick", encryptedStick(), kPlainStick, 301, kUnfiltered},
      {"stick of level 2", usbStick(0xA16, 0x3003, "L2"), kLevel2Stick, 302, kReadOnly},
      {"stick of level 3", trustedStick(), kTrustedStick, 302, kUnfiltered},
      {"encrypted stick", encryptedStick(), kPlainStick, 302, kUnfiltered},
      {"stick of level 3", trustedStick(), kTrustedStick, 401, kHidden},
      {"stick of level 4", usbStick(0x124C, 0x4006, "L4"), kLevel4Stick, 401, kUnfiltered},
      {"encrypted stick", encryptedStick(), kPlainStick, 401, kHidden},
      {"stick of level 3", trustedStick(), kTrustedStick, 500, kHidden},
      {"stick of level 2", usbStick(0xA16, 0x3003, "L2"), kLevel2Stick, 600, kUnfiltered},
      {"encrypted stick", encryptedStick(), kPlainStick, 600, kUnfiltered},
      {"stick of level 4", usbStick(0x124C, 0x4006, "L4"), kLevel4Stick, 0, kHidden},
      {"stick of level 4", usbStick(0x124C, 0x4006, "L4"), kLevel4Stick, 10, kReadOnly},
  };
  cases.insert(cases.end(), trusted.begin(), trusted.end());

  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ", right " + std::to_string(c.right));
    const bool optical = c.device[0] == 'a';
    const std::string line = lineOf(c.device, c.right);
    ASSERT_EQ(pushRights({rightForType(c.device, c.right)}), kIOReturnSuccess);
    PluggedDevice* device = plug(c.tree);
    ASSERT_NE(device, nullptr);
    IOMedia* medium = qvp_kernel_platform::deviceMedium(device);
    com_varnholt_driver_QVPStorageFilter* filter = filterOf(device);

    std::vector<std::string> attached;
    if (!optical || c.outcome == kUnfiltered) attached.push_back(record(DEV_EVENT_ATTACHED, line));
    EXPECT_EQ(queue->takeAll(), attached);

    switch (c.outcome) {
      case kUnfiltered:
        EXPECT_EQ(filter, nullptr);
        EXPECT_EQ(mountable(device), std::vector<std::string>{medium->getName()});
        EXPECT_TRUE(listDevices(connection).empty());
        break;
      case kHidden:
        ASSERT_NE(filter, nullptr);
        EXPECT_TRUE(filter->isRegistered());
        EXPECT_TRUE(mountable(device).empty());
        EXPECT_EQ(listDevices(connection), std::vector<std::string>{line});
        break;
      case kReadOnly: {
        ASSERT_NE(filter, nullptr);
        IOMedia* child = childOf(filter);
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(mountable(device), std::vector<std::string>{"QVP_Controlled_" + std::to_string(c.right)});
        EXPECT_FALSE(child->isWritable());
        EXPECT_EQ(qvpMatchOf(child), line);
        EXPECT_EQ(listDevices(connection), optical ? std::vector<std::string>{} : std::vector<std::string>{line});
        break;
      }
      case kEjected:
        EXPECT_EQ(qvp_kernel_platform::ejectCount(qvp_kernel_platform::deviceDriver(device)), 1u);
        EXPECT_TRUE(medium->isInactive());
        EXPECT_TRUE(mountable(device).empty());
        EXPECT_TRUE(listDevices(connection).empty());
        break;
    }
    if (c.outcome != kEjected) {
      EXPECT_EQ(qvp_kernel_platform::ejectCount(qvp_kernel_platform::deviceDriver(device)), 0u);
    }

    unplug(device);
    std::vector<std::string> stopped;
    if (!optical && c.outcome != kUnfiltered) stopped.push_back(record(DEV_EVENT_STOPPED, line));
    EXPECT_EQ(queue->takeAll(), stopped);
    EXPECT_TRUE(listDevices(connection).empty());
  }
}

TEST_F(StorageFilter, ReadOnlyChildCarriesTheMediumsIdentityAndPassesReadsOnly) {
  ASSERT_EQ(pushRights({"1\t951\t1690\t\ta"}), kIOReturnSuccess);
  DeviceTree tree = trustedStick();
  tree.medium.number("Partition ID", 7).text("Type", "Generic").data("Medium Unique ID", "\x01\x02", 2);
  tree.medium.number("Volume Status", 3, 64).text("Medium Type", "not a number");  // a wrong type is not copied
  tree.partitions.push_back({"Stick Data", 2 << 20, "Apple_HFS"});
  PluggedDevice* stick = plug(tree);
  IOMedia* medium = qvp_kernel_platform::deviceMedium(stick);
  com_varnholt_driver_QVPStorageFilter* filter = startedFilter(stick);
  IOMedia* child = childOf(filter);
  ASSERT_NE(child, nullptr);

  EXPECT_STREQ(child->getName(), "QVP_Controlled_10");
  EXPECT_STREQ(child->getLocation(), "10");
  EXPECT_TRUE(child->isRegistered());
  EXPECT_EQ(child->getSize(), medium->getSize());
  EXPECT_EQ(child->getPreferredBlockSize(), medium->getPreferredBlockSize());
  EXPECT_EQ(child->getBase(), 0u);
  EXPECT_TRUE(child->isWhole());
  EXPECT_TRUE(child->isEjectable());
  EXPECT_FALSE(child->isWritable());
  EXPECT_STREQ(child->getContentHint(), "GUID_partition_scheme");
  for (const char* key : {"UUID", "Removable", "Partition ID", "Type", "Medium Unique ID", "Volume Status"}) {
    EXPECT_TRUE(child->getProperty(key) != nullptr && child->getProperty(key)->isEqualTo(medium->getProperty(key)))
        << key;
  }
  EXPECT_EQ(child->getProperty("Medium Type"), nullptr);
  // The marker is the filter's one device data string.
  OSString* line = filter->getDeviceDataString();
  EXPECT_EQ(child->getProperty("QVPMatch"), line);
  line->release();

  // The system mounts the partition inside the child: reads reach the disk, writes fail.
  std::vector<IOMedia*> volumes = qvp_kernel_platform::mountableMedia(stick);
  ASSERT_EQ(volumes.size(), 1u);
  IOMedia* volume = volumes[0];
  EXPECT_STREQ(volume->getName(), "Stick Data");
  EXPECT_FALSE(volume->isWritable());
  IOBufferMemoryDescriptor* data = IOBufferMemoryDescriptor::withBytes("secret", 6, kIODirectionOut);
  ASSERT_EQ(qvp_kernel_platform::deviceDriver(stick)->write(nullptr, (1 << 20) + 512, data), kIOReturnSuccess);
  IOBufferMemoryDescriptor* readBack = IOBufferMemoryDescriptor::withCapacity(6, kIODirectionIn);
  EXPECT_EQ(volume->read(nullptr, 512, readBack), kIOReturnSuccess);
  EXPECT_EQ(memcmp(readBack->getBytesNoCopy(), "secret", 6), 0);
  EXPECT_EQ(volume->write(nullptr, 0, data), kIOReturnNotWritable);
  EXPECT_EQ(child->write(nullptr, 0, data), kIOReturnNotWritable);
  EXPECT_FALSE(volume->open(filter, 0, kIOStorageAccessReaderWriter));

  // Opening the volume for reading opens the medium in the filter's name.
  IOService* reader = new IOService;
  reader->init(nullptr);
  EXPECT_TRUE(volume->open(reader, 0, kIOStorageAccessReader));
  EXPECT_TRUE(medium->isOpen(filter));
  EXPECT_TRUE(filter->isOpen(child));
  volume->close(reader);
  EXPECT_FALSE(medium->isOpen(filter));
  reader->release();
  data->release();
  readBack->release();
}

TEST_F(StorageFilter, PassesTransfersToTheMediumInItsOwnName) {
  ASSERT_EQ(pushRights({"1\t0\t0\t\t0"}), kIOReturnSuccess);
  PluggedDevice* stick = plug(plainStick());
  com_varnholt_driver_QVPStorageFilter* filter = startedFilter(stick);
  ASSERT_NE(filter, nullptr);
  IOBufferMemoryDescriptor* data = IOBufferMemoryDescriptor::withBytes("through", 7, kIODirectionOut);
  UInt64 count = 0;
  EXPECT_EQ(filter->write(nullptr, 4096, data, nullptr, &count), kIOReturnSuccess);
  EXPECT_EQ(count, 7u);
  IOBufferMemoryDescriptor* onDisk = IOBufferMemoryDescriptor::withCapacity(7, kIODirectionIn);
  EXPECT_EQ(qvp_kernel_platform::deviceDriver(stick)->read(nullptr, 4096, onDisk), kIOReturnSuccess);
  EXPECT_EQ(memcmp(onDisk->getBytesNoCopy(), "through", 7), 0);
  EXPECT_EQ(filter->read(nullptr, kDiskSize, onDisk), kIOReturnBadArgument);  // past the end of the medium
  EXPECT_EQ(filter->synchronizeCache(nullptr), kIOReturnSuccess);
  EXPECT_FALSE(filter->handleIsOpen(nullptr));
  data->release();
  onDisk->release();
}

TEST_F(StorageFilter, ReDecidesAttachedDevicesWhenTheRightsTableChanges) {
  ASSERT_EQ(pushRights({"1\t0\t0\t\t0"}), kIOReturnSuccess);
  PluggedDevice* stick = plug(plainStick());
  com_varnholt_driver_QVPStorageFilter* filter = startedFilter(stick);
  EXPECT_TRUE(mountable(stick).empty());
  EXPECT_EQ(queue->takeAll(), std::vector<std::string>{record(DEV_EVENT_ATTACHED, lineOf(kPlainStick, 0))});

  // Hidden to read-only: the child is published; the daemon hears nothing new.
  ASSERT_EQ(pushRights({"1\t0\t0\t\ta"}), kIOReturnSuccess);
  ASSERT_TRUE(qvp_kernel_platform::waitQuiet());
  EXPECT_EQ(mountable(stick), std::vector<std::string>{"QVP_Controlled_10"});
  EXPECT_EQ(qvpMatchOf(childOf(filter)), lineOf(kPlainStick, 0));  // the line built at start
  // Read-only to user-set on a plain stick: a new read-only child.
  ASSERT_EQ(pushRights({"1\t0\t0\t\t258"}), kIOReturnSuccess);
  ASSERT_TRUE(qvp_kernel_platform::waitQuiet());
  EXPECT_EQ(mountable(stick), std::vector<std::string>{"QVP_Controlled_600"});
  // A right the decisions do not know keeps what there is.
  ASSERT_EQ(pushRights({"1\t0\t0\t\t1f4"}), kIOReturnSuccess);
  ASSERT_TRUE(qvp_kernel_platform::waitQuiet());
  EXPECT_EQ(mountable(stick), std::vector<std::string>{"QVP_Controlled_600"});
  // Back to deny: hidden again.
  ASSERT_EQ(pushRights({"1\t0\t0\t\t0"}), kIOReturnSuccess);
  ASSERT_TRUE(qvp_kernel_platform::waitQuiet());
  EXPECT_TRUE(mountable(stick).empty());
  EXPECT_EQ(filterOf(stick), filter);
  EXPECT_TRUE(queue->takeAll().empty());
  EXPECT_EQ(listDevices(connection), std::vector<std::string>{lineOf(kPlainStick, 0)});

  // The same table again changes nothing.
  ASSERT_EQ(pushRights({"1\t0\t0\t\t0"}), kIOReturnSuccess);
  ASSERT_TRUE(qvp_kernel_platform::waitQuiet());
  EXPECT_EQ(filterOf(stick), filter);
  EXPECT_TRUE(queue->takeAll().empty());
}

TEST_F(StorageFilter, AllowingRightMakesAHeldDeviceUsableAgain) {
  struct Case {
    const char* what;
    DeviceTree tree;
    const char* device;
    unsigned before;
    unsigned after;
  };
  const std::vector<Case> cases = {
      {"hidden, then allowed", plainStick(), kPlainStick, 0, 1},
      {"read-only, then allowed without scan", plainStick(), kPlainStick, 10, 3},
      {"read-only, then custom policy", plainStick(), kPlainStick, 10, 1000},
      {"hidden, then 102", plainStick(), kPlainStick, 0, 102},
      {"read-only, then 101", plainStick(), kPlainStick, 10, 101},
      {"read-only, then 301 at level 3", trustedStick(), kTrustedStick, 10, 301},
      {"hidden, then 201 at level 3", trustedStick(), kTrustedStick, 0, 201},
      {"read-only, then 600 encrypted", encryptedStick(), kPlainStick, 10, 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(pushRights({rightForType(c.device, c.before)}), kIOReturnSuccess);
    PluggedDevice* stick = plug(c.tree);
    ASSERT_NE(filterOf(stick), nullptr);
    queue->takeAll();

    ASSERT_EQ(pushRights({rightForType(c.device, c.after)}), kIOReturnSuccess);
    ASSERT_TRUE(qvp_kernel_platform::waitQuiet());
    // The old filter stops with its line; the medium is offered again and a new
    // filter reports the device with its new right and declines it.
    EXPECT_EQ(filterOf(stick), nullptr);
    EXPECT_EQ(mountable(stick), std::vector<std::string>{qvp_kernel_platform::deviceMedium(stick)->getName()});
    EXPECT_EQ(queue->takeAll(), (std::vector<std::string>{record(DEV_EVENT_STOPPED, lineOf(c.device, c.before)),
                                                          record(DEV_EVENT_ATTACHED, lineOf(c.device, c.after))}));
    EXPECT_TRUE(listDevices(connection).empty());
    unplug(stick);
    EXPECT_TRUE(queue->takeAll().empty());
  }
}

TEST_F(StorageFilter, Right301WithoutTrustHidesAfterARestart) {
  ASSERT_EQ(pushRights({"1\t0\t0\t\ta"}), kIOReturnSuccess);
  PluggedDevice* stick = plug(plainStick());
  com_varnholt_driver_QVPStorageFilter* before = filterOf(stick);
  before->retain();
  queue->takeAll();
  ASSERT_EQ(pushRights({"1\t0\t0\t\t12d"}), kIOReturnSuccess);
  ASSERT_TRUE(qvp_kernel_platform::waitQuiet());
  com_varnholt_driver_QVPStorageFilter* after = filterOf(stick);
  ASSERT_NE(after, nullptr);
  EXPECT_NE(after, before);
  EXPECT_TRUE(before->isInactive());
  before->release();
  EXPECT_TRUE(mountable(stick).empty());
  EXPECT_EQ(queue->takeAll(), (std::vector<std::string>{record(DEV_EVENT_STOPPED, lineOf(kPlainStick, 10)),
                                                        record(DEV_EVENT_ATTACHED, lineOf(kPlainStick, 301))}));
}

TEST_F(StorageFilter, StopEventNamesTheRightFoundAtStart) {
  ASSERT_EQ(pushRights({"1\t0\t0\t\ta"}), kIOReturnSuccess);
  PluggedDevice* stick = plug(plainStick());
  ASSERT_EQ(pushRights({"1\t0\t0\t\t0"}), kIOReturnSuccess);
  ASSERT_TRUE(qvp_kernel_platform::waitQuiet());
  EXPECT_TRUE(mountable(stick).empty());
  com_varnholt_driver_QVPStorageFilter* filter = filterOf(stick);
  OSString* first = filter->getDeviceDataString();
  OSString* second = filter->getDeviceDataString();
  EXPECT_EQ(first, second);
  EXPECT_STREQ(first->getCStringNoCopy(), lineOf(kPlainStick, 10).c_str());
  first->release();
  second->release();

  unplug(stick);
  EXPECT_EQ(queue->takeAll(), (std::vector<std::string>{record(DEV_EVENT_ATTACHED, lineOf(kPlainStick, 10)),
                                                        record(DEV_EVENT_STOPPED, lineOf(kPlainStick, 10))}));
}

TEST_F(StorageFilter, PartlyInvalidTableLeavesAttachedDevicesAlone) {
  ASSERT_EQ(pushRights({"1\t0\t0\t\ta"}), kIOReturnSuccess);
  PluggedDevice* stick = plug(plainStick());
  EXPECT_EQ(pushRights({"1\t0\t0\t\t0", "1\t0\t0\tno right"}), kIOReturnBadArgument);
  ASSERT_TRUE(qvp_kernel_platform::waitQuiet());
  EXPECT_EQ(mountable(stick), std::vector<std::string>{"QVP_Controlled_10"});
}

TEST_F(StorageFilter, LongIdentityKeepsAllSevenFieldsOfTheDeviceLine) {
  const std::string serial(63, 'S');
  const std::string vendor(63, 'V');
  const std::string product(63, 'P');
  ASSERT_EQ(pushRights({"1\t0\t0\t\ta"}), kIOReturnSuccess);
  PluggedDevice* stick = plug(usbStick(0x951, 0x1690, serial + "XYZ", vendor + "XYZ", product + "XYZ"));
  const std::string line = "1\t951\t1690\t" + serial + "\t" + vendor + "\t" + product + "\ta";
  ASSERT_GT(line.size(), 127u);
  EXPECT_EQ(queue->takeAll(), std::vector<std::string>{record(DEV_EVENT_ATTACHED, line)});
  EXPECT_EQ(qvpMatchOf(childOf(filterOf(stick))), line);
  EXPECT_EQ(listDevices(connection), std::vector<std::string>{line});
}

TEST_F(StorageFilter, OpticalDiscWithRight1IsReportedOnce) {
  ASSERT_EQ(pushRights({"a\t0\t0\t\t1"}), kIOReturnSuccess);
  PluggedDevice* disc = plug(blankDvd());
  EXPECT_EQ(filterOf(disc), nullptr);
  EXPECT_EQ(queue->takeAll(), std::vector<std::string>{record(DEV_EVENT_ATTACHED, lineOf(kBlankDvd, 1))});
  EXPECT_EQ(mountable(disc), std::vector<std::string>{"ACME DVD-R XY-100"});
}

TEST_F(StorageFilter, FailedEjectKeepsTheDiscHiddenWithItsRealRight) {
  ASSERT_EQ(pushRights({"a\t0\t0\t\t0"}), kIOReturnSuccess);
  DeviceTree tree = pressedDvd();
  tree.ejectResult = kIOReturnBusy;
  PluggedDevice* disc = plug(tree);
  IOBlockStorageDriver* drive = qvp_kernel_platform::deviceDriver(disc);
  com_varnholt_driver_QVPStorageFilter* filter = startedFilter(disc);
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(qvp_kernel_platform::ejectCount(drive), 1u);
  // The unpublished child keeps the disc from the system.
  IOMedia* child = childOf(filter);
  ASSERT_NE(child, nullptr);
  EXPECT_FALSE(child->isRegistered());
  EXPECT_EQ(qvpMatchOf(child), lineOf(kPressedDvd, 0));
  EXPECT_TRUE(mountable(disc).empty());
  EXPECT_TRUE(queue->takeAll().empty());

  // The filter kept right 0: the same table again asks for nothing.
  ASSERT_EQ(pushRights({"a\t0\t0\t\t0"}), kIOReturnSuccess);
  EXPECT_EQ(qvp_kernel_platform::ejectCount(drive), 1u);
  // A new right on a disc ejects it again; when that works the disc leaves.
  qvp_kernel_platform::setEjectResult(drive, kIOReturnSuccess);
  ASSERT_EQ(pushRights({"a\t0\t0\t\ta"}), kIOReturnSuccess);
  ASSERT_TRUE(qvp_kernel_platform::waitQuiet());
  EXPECT_EQ(qvp_kernel_platform::ejectCount(drive), 2u);
  EXPECT_TRUE(qvp_kernel_platform::deviceMedium(disc)->isInactive());
  EXPECT_TRUE(queue->takeAll().empty());  // optical discs send no stop
}

TEST_F(StorageFilter, WithoutRightsServiceTheDeviceIsAllowedAfter15Seconds) {
  disconnect();
  qvp_kernel_platform::removeDriverPersonalities(kRightsServiceClass);
  ASSERT_TRUE(qvp_kernel_platform::waitQuiet());
  const uint64_t before = qvp_kernel_platform::simulatedNanoseconds();
  PluggedDevice* stick = plug(plainStick());
  EXPECT_EQ(filterOf(stick), nullptr);
  EXPECT_EQ(mountable(stick), std::vector<std::string>{"SanDisk Cruzer Blade Media"});
  EXPECT_GE(qvp_kernel_platform::simulatedNanoseconds() - before, 15 * NSEC_PER_SEC);
}

TEST_F(StorageFilter, TerminateOnRequestSendsNoStopEvent) {
  ASSERT_EQ(pushRights({"1\t0\t0\t\t0"}), kIOReturnSuccess);
  PluggedDevice* stick = plug(plainStick());
  queue->takeAll();
  com_varnholt_driver_QVPStorageFilter* filter = startedFilter(stick);
  filter->retain();
  EXPECT_TRUE(filter->terminate(kIOServiceRequired | kIOServiceSynchronous));
  ASSERT_TRUE(qvp_kernel_platform::waitQuiet());
  // No stop from the filter that went; the medium, offered again, has a new one.
  EXPECT_NE(filterOf(stick), filter);
  filter->release();
  EXPECT_EQ(queue->takeAll(), std::vector<std::string>{record(DEV_EVENT_ATTACHED, lineOf(kPlainStick, 0))});
}

TEST_F(StorageFilterAskedToClose, RequestToCloseAfterTerminateOnRequestSendsTheStopEvent) {
  ASSERT_EQ(pushRights({"1\t0\t0\t\t0"}), kIOReturnSuccess);
  PluggedDevice* stick = plug(plainStick());
  queue->takeAll();
  com_varnholt_driver_QVPStorageFilter* filter = startedFilter(stick);
  ASSERT_NE(OSDynamicCast(KextTestClosingFilter, filter), nullptr);
  EXPECT_TRUE(filter->terminate(kIOServiceRequired | kIOServiceSynchronous));
  ASSERT_TRUE(qvp_kernel_platform::waitQuiet());
  EXPECT_EQ(queue->takeAll(), (std::vector<std::string>{record(DEV_EVENT_STOPPED, lineOf(kPlainStick, 0)),
                                                        record(DEV_EVENT_ATTACHED, lineOf(kPlainStick, 0))}));
}

TEST_F(StorageFilter, FilterOnItsWayOutIsNotReEvaluated) {
  ASSERT_EQ(pushRights({"1\t0\t0\t\ta"}), kIOReturnSuccess);
  PluggedDevice* stick = plug(plainStick());
  com_varnholt_driver_QVPStorageFilter* filter = startedFilter(stick);
  filter->retain();
  unplug(stick);
  ASSERT_TRUE(pushRights({"1\t0\t0\t\t0"}) == kIOReturnSuccess);
  EXPECT_FALSE(filter->onRightsChangeNotification());
  EXPECT_EQ(filter->getClient(), nullptr);
  filter->release();
}

TEST_F(StorageFilter, RightsPushesDuringRemovalLeaveNothingBehind) {
  const std::vector<std::vector<std::string>> tables = {
      {"1\t0\t0\t\ta"}, {"1\t0\t0\t\t0"}, {"1\t0\t0\t\t258"}, {"1\t0\t0\t\t1"}, {"1\t0\t0\t\ta"}};
  for (int round = 0; round < 5; ++round) {
    ASSERT_EQ(pushRights({"1\t0\t0\t\ta"}), kIOReturnSuccess);
    std::vector<PluggedDevice*> sticks;
    for (int i = 0; i < 4; ++i) sticks.push_back(plug(usbStick(0x781, 0x5567, "S" + std::to_string(i))));
    std::atomic<bool> removing{true};
    std::thread daemon([&] {
      for (size_t push = 0; removing || push < tables.size(); ++push) pushRights(tables[push % tables.size()]);
    });
    for (PluggedDevice* stick : sticks) unplug(stick);
    removing = false;
    daemon.join();
    ASSERT_TRUE(qvp_kernel_platform::waitQuiet());
    EXPECT_TRUE(listDevices(connection).empty());
    queue->takeAll();
  }
}
