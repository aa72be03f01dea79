#include <IOKit/IOKitKeys.h>
#include <IOKit/storage/IOPartitionScheme.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KernelTestInterface.h"

using qvp_kernel_platform::DeviceNode;
using qvp_kernel_platform::DeviceTree;
using qvp_kernel_platform::DriverPersonality;
using qvp_kernel_platform::PluggedDevice;

namespace {

// What the test drivers saw, and on which threads.
struct Journal {
  std::mutex lock;
  std::vector<std::string> entries;
  std::thread::id startThread;
  std::thread::id stopThread;

  void note(const std::string& entry) {
    std::lock_guard<std::mutex> guard(lock);
    entries.push_back(entry);
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<std::string> taken;
    taken.swap(entries);
    return taken;
  }
};

Journal g_journal;

// A driver of media that notes its probe, start and stop by class name.
class DeviceTreeTestDriver : public IOService {
  OSDeclareDefaultStructors(DeviceTreeTestDriver)

 public:
  IOService* probe(IOService* provider, SInt32* score) override {
    g_journal.note(std::string(getMetaClass()->getClassName()) + " probe " + provider->getName());
    return refuses() ? nullptr : IOService::probe(provider, score);
  }
  bool start(IOService* provider) override {
    g_journal.note(std::string(getMetaClass()->getClassName()) + " start");
    g_journal.startThread = std::this_thread::get_id();
    return IOService::start(provider);
  }
  void stop(IOService* provider) override {
    g_journal.note(std::string(getMetaClass()->getClassName()) + " stop");
    g_journal.stopThread = std::this_thread::get_id();
    IOService::stop(provider);
  }

 protected:
  virtual bool refuses() const { return false; }
};

OSDefineMetaClassAndStructors(DeviceTreeTestDriver, IOService)

class DeviceTreeTestRefusingDriver : public DeviceTreeTestDriver {
  OSDeclareDefaultStructors(DeviceTreeTestRefusingDriver)

 protected:
  bool refuses() const override { return true; }
};

OSDefineMetaClassAndStructors(DeviceTreeTestRefusingDriver, DeviceTreeTestDriver)

class DeviceTreeTestOtherDriver : public DeviceTreeTestDriver {
  OSDeclareDefaultStructors(DeviceTreeTestOtherDriver)
};

OSDefineMetaClassAndStructors(DeviceTreeTestOtherDriver, DeviceTreeTestDriver)

class DeviceTreeTestSecondCategoryDriver : public DeviceTreeTestDriver {
  OSDeclareDefaultStructors(DeviceTreeTestSecondCategoryDriver)
};

OSDefineMetaClassAndStructors(DeviceTreeTestSecondCategoryDriver, DeviceTreeTestDriver)

class PluggedDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    IOService::getResourceService();
    objectsBefore_ = qvp_kernel_platform::liveObjectCount();
    g_journal.take();
  }

  void TearDown() override {
    for (PluggedDevice* device : devices_) qvp_kernel_platform::unplugDevice(device);
    for (const char* driver : {"DeviceTreeTestDriver", "DeviceTreeTestRefusingDriver", "DeviceTreeTestOtherDriver",
                               "DeviceTreeTestSecondCategoryDriver"}) {
      qvp_kernel_platform::removeDriverPersonalities(driver);
    }
    EXPECT_TRUE(qvp_kernel_platform::waitQuiet());
    EXPECT_EQ(qvp_kernel_platform::liveObjectCount(), objectsBefore_) << "objects leaked";
  }

  PluggedDevice* plug(const DeviceTree& tree) {
    PluggedDevice* device = qvp_kernel_platform::plugDevice(tree);
    if (device != nullptr) devices_.push_back(device);
    EXPECT_TRUE(qvp_kernel_platform::waitQuiet());
    return device;
  }

  void unplug(PluggedDevice* device) {
    devices_.erase(std::find(devices_.begin(), devices_.end(), device));
    qvp_kernel_platform::unplugDevice(device);
    EXPECT_TRUE(qvp_kernel_platform::waitQuiet());
  }

  static std::vector<std::string> mountable(PluggedDevice* device) {
    std::vector<std::string> names;
    for (IOMedia* media : qvp_kernel_platform::mountableMedia(device)) names.push_back(media->getName());
    return names;
  }

 private:
  std::vector<PluggedDevice*> devices_;
  long objectsBefore_ = 0;
};

DeviceTree smallDisk() {
  DeviceTree tree;
  tree.path.push_back(DeviceNode("IOUSBHostDevice", "Stick"));
  tree.medium.name = "Stick Media";
  tree.size = 4 << 20;
  return tree;
}

}  // namespace

TEST_F(PluggedDevices, PluggedDeviceIsAChainOfRegisteredObjectsWithItsProperties) {
  DeviceTree tree;
  const unsigned char guid[] = {1, 2, 3, 4, 5, 6, 7, 8};
  tree.path.push_back(DeviceNode("IOPCIDevice", "pci-bridge").text("Thunderbolt Path", "1/3"));
  tree.path.push_back(DeviceNode("IOUSBHostDevice", "Flash Disk")
                          .number("idVendor", 0x951)
                          .number("UID", 0x0123456789ABCDEFull, 64)
                          .boolean("Trusted", true)
                          .data("GUID", guid, sizeof(guid)));
  tree.medium = DeviceNode("IOMedia", "Flash Disk Media");
  tree.medium.text("UUID", "ABCD").boolean("CoreStorage Encrypted", true);
  tree.size = 1 << 20;
  tree.blockSize = 4096;
  tree.removable = false;
  tree.contentHint = "Apple_HFS";
  PluggedDevice* device = plug(tree);
  ASSERT_NE(device, nullptr);

  IOService* bridge = qvp_kernel_platform::deviceNode(device, 0);
  IOService* usb = qvp_kernel_platform::deviceNode(device, 1);
  IOBlockStorageDriver* driver = qvp_kernel_platform::deviceDriver(device);
  IOMedia* medium = qvp_kernel_platform::deviceMedium(device);
  EXPECT_EQ(qvp_kernel_platform::deviceNode(device, 2), nullptr);
  EXPECT_STREQ(bridge->getMetaClass()->getClassName(), "IOPCIDevice");
  EXPECT_EQ(bridge->getProvider(), IOService::getServiceRoot());
  EXPECT_EQ(usb->getProvider(), bridge);
  EXPECT_EQ(driver->getProvider(), usb);
  EXPECT_EQ(medium->getProvider(), driver);
  for (IOService* object : std::vector<IOService*>{bridge, usb, driver, medium}) {
    EXPECT_TRUE(object->isRegistered()) << object->getName();
  }
  EXPECT_STREQ(usb->getName(), "Flash Disk");
  EXPECT_STREQ(driver->getName(), "IOBlockStorageDriver");
  EXPECT_EQ(OSDynamicCast(OSNumber, usb->getProperty("idVendor"))->unsigned32BitValue(), 0x951u);
  EXPECT_EQ(OSDynamicCast(OSNumber, usb->getProperty("UID"))->unsigned64BitValue(), 0x0123456789ABCDEFull);
  EXPECT_EQ(usb->getProperty("Trusted"), kOSBooleanTrue);
  EXPECT_EQ(OSDynamicCast(OSData, usb->getProperty("GUID"))->getLength(), 8u);
  EXPECT_EQ(OSDynamicCast(OSString, bridge->getProperty("Thunderbolt Path"))->isEqualTo("1/3"), true);

  EXPECT_STREQ(medium->getName(), "Flash Disk Media");
  EXPECT_EQ(medium->getSize(), 1u << 20);
  EXPECT_EQ(medium->getPreferredBlockSize(), 4096u);
  EXPECT_TRUE(medium->isWhole());
  EXPECT_TRUE(medium->isWritable());
  EXPECT_TRUE(medium->isEjectable());
  EXPECT_EQ(medium->getProperty(kIOMediaRemovableKey), kOSBooleanFalse);
  EXPECT_STREQ(medium->getContentHint(), "Apple_HFS");
  EXPECT_EQ(medium->getProperty("CoreStorage Encrypted"), kOSBooleanTrue);
  EXPECT_EQ(mountable(device), std::vector<std::string>{"Flash Disk Media"});

  unplug(device);
}

TEST_F(PluggedDevices, BusOnlyDeviceIsItsBusObjectsAndInterfacesWithoutDriverOrMedium) {
  DeviceTree phone;
  phone.busOnly = true;
  phone.path.push_back(DeviceNode("IOUSBHostDevice", "iPhone")
                           .number("idVendor", 0x5ac, 16)
                           .number("idProduct", 0x12a8, 16)
                           .number("bDeviceClass", 0, 8)
                           .text("USB Serial Number", "f00d")
                           .text("USB Vendor Name", "Apple Inc.")
                           .text("USB Product Name", "iPhone"));
  phone.interfaces.push_back(qvp_kernel_platform::usbInterface(0, 6, 1, 1));
  phone.interfaces.push_back(qvp_kernel_platform::usbInterface(1, 0xff, 0xfe, 2));
  PluggedDevice* device = plug(phone);
  ASSERT_NE(device, nullptr);

  IOService* usb = qvp_kernel_platform::deviceNode(device, 0);
  EXPECT_EQ(qvp_kernel_platform::deviceDriver(device), nullptr);
  EXPECT_EQ(qvp_kernel_platform::deviceMedium(device), nullptr);
  EXPECT_TRUE(mountable(device).empty());
  EXPECT_TRUE(usb->isRegistered());
  EXPECT_EQ(OSDynamicCast(OSNumber, usb->getProperty("idProduct"))->unsigned32BitValue(), 0x12a8u);
  std::vector<IOService*> clients;
  OSIterator* below = usb->getClientIterator();
  while (IOService* client = OSDynamicCast(IOService, below->getNextObject())) clients.push_back(client);
  below->release();
  ASSERT_EQ(clients.size(), 2u) << "the interfaces only";
  const unsigned expected[2][4] = {{0, 6, 1, 1}, {1, 0xff, 0xfe, 2}};
  for (size_t i = 0; i < 2; ++i) {
    IOService* interface = qvp_kernel_platform::deviceInterface(device, i);
    ASSERT_NE(interface, nullptr);
    EXPECT_EQ(interface->getProvider(), usb);
    EXPECT_TRUE(interface->isRegistered());
    EXPECT_NE(interface->metaCast("IOUSBHostInterface"), nullptr);
    const char* keys[4] = {"bInterfaceNumber", "bInterfaceClass", "bInterfaceSubClass", "bInterfaceProtocol"};
    for (size_t k = 0; k < 4; ++k) {
      EXPECT_EQ(OSDynamicCast(OSNumber, interface->getProperty(keys[k]))->unsigned32BitValue(), expected[i][k])
          << keys[k];
    }
    EXPECT_EQ(OSDynamicCast(OSNumber, interface->getProperty("bAlternateSetting"))->unsigned32BitValue(), 0u);
  }
  EXPECT_EQ(qvp_kernel_platform::deviceInterface(device, 2), nullptr);

  usb->retain();
  IOService* interface = qvp_kernel_platform::deviceInterface(device, 0);
  interface->retain();
  unplug(device);
  EXPECT_TRUE(usb->isInactive());
  EXPECT_TRUE(interface->isInactive()) << "interfaces leave with their device";
  interface->release();
  usb->release();
}

TEST_F(PluggedDevices, StorageDeviceMayHaveInterfacesBesideItsDriver) {
  DeviceTree tree = smallDisk();
  tree.interfaces.push_back(qvp_kernel_platform::usbInterface(0, 8, 6, 0x50));
  PluggedDevice* device = plug(tree);
  ASSERT_NE(device, nullptr);
  IOService* usb = qvp_kernel_platform::deviceNode(device, 0);
  EXPECT_EQ(qvp_kernel_platform::deviceInterface(device, 0)->getProvider(), usb);
  EXPECT_EQ(qvp_kernel_platform::deviceDriver(device)->getProvider(), usb);
  EXPECT_EQ(mountable(device), std::vector<std::string>{"Stick Media"});
}

TEST_F(PluggedDevices, InterfacesAndBusOnlyDevicesNeedABusObject) {
  DeviceTree nothing;
  nothing.busOnly = true;
  EXPECT_EQ(plug(nothing), nullptr);
  DeviceTree bareInterfaces = smallDisk();
  bareInterfaces.path.clear();
  bareInterfaces.interfaces.push_back(qvp_kernel_platform::usbInterface(0, 3, 1, 2));
  EXPECT_EQ(plug(bareInterfaces), nullptr);
  DeviceTree unknownInterface;
  unknownInterface.busOnly = true;
  unknownInterface.path.push_back(DeviceNode("IOUSBHostDevice", "Mouse"));
  unknownInterface.interfaces.push_back(DeviceNode("NoSuchClass"));
  EXPECT_EQ(plug(unknownInterface), nullptr);
}

TEST_F(PluggedDevices, DeviceClassesAreKnownByName) {
  unplug(plug(smallDisk()));  // the first plug brings the classes in
  for (const char* name : {"IOUSBDevice", "IOUSBHostDevice", "IOUSBInterface", "IOUSBHostInterface", "IOFireWireUnit",
                           "IOPCIDevice", "IOThunderboltSwitch", "AppleSDXC", "IOCDMedia", "IODVDMedia", "IOMedia",
                           "IOBlockStorageDriver", "IOPartitionScheme"}) {
    OSObject* object = OSMetaClass::allocClassWithName(name);
    ASSERT_NE(object, nullptr) << name;
    EXPECT_NE(OSDynamicCast(IOService, object), nullptr) << name;
    EXPECT_NE(object->metaCast(name), nullptr) << name;
    object->release();
  }
  for (const char* name : {"IOCDMedia", "IODVDMedia"}) {
    OSObject* object = OSMetaClass::allocClassWithName(name);
    EXPECT_NE(OSDynamicCast(IOMedia, object), nullptr) << name;
    object->release();
  }
}

TEST_F(PluggedDevices, ObjectThatCannotBeMadePlugsNothing) {
  DeviceTree unknownBus = smallDisk();
  unknownBus.path.push_back(DeviceNode("NoSuchClass"));
  EXPECT_EQ(plug(unknownBus), nullptr);
  DeviceTree notAMedium = smallDisk();
  notAMedium.medium = DeviceNode("IOService");
  EXPECT_EQ(plug(notAMedium), nullptr);
  DeviceTree notADriver = smallDisk();
  notADriver.driver = DeviceNode("IOMedia");
  EXPECT_EQ(plug(notADriver), nullptr);
  DeviceTree tooManyPartitions = smallDisk();
  for (int i = 0; i < 20; ++i) tooManyPartitions.partitions.push_back({"p", 4096, "Apple_HFS"});
  EXPECT_EQ(plug(tooManyPartitions), nullptr);
  DeviceTree partitionsTooLarge = smallDisk();
  partitionsTooLarge.partitions.push_back({"p", 8 << 20, "Apple_HFS"});
  EXPECT_EQ(plug(partitionsTooLarge), nullptr);
}

TEST_F(PluggedDevices, PartitionSchemePublishesThePartitionsOfAWholeMedium) {
  DeviceTree tree = smallDisk();
  tree.partitions.push_back({"EFI", 512 << 10, "C12A7328-F81F-11D2-BA4B-00A0C93EC93B"});
  tree.partitions.push_back({"Data", 2 << 20, "Apple_HFS"});
  PluggedDevice* device = plug(tree);
  ASSERT_NE(device, nullptr);
  IOMedia* medium = qvp_kernel_platform::deviceMedium(device);
  EXPECT_STREQ(medium->getContentHint(), "GUID_partition_scheme");
  ASSERT_NE(OSDynamicCast(IOPartitionScheme, medium->getClient()), nullptr);
  EXPECT_EQ(mountable(device), (std::vector<std::string>{"EFI", "Data"}));

  std::vector<IOMedia*> partitions = qvp_kernel_platform::mountableMedia(device);
  ASSERT_EQ(partitions.size(), 2u);
  IOMedia* data = partitions[1];
  EXPECT_EQ(partitions[0]->getBase(), 1u << 20);
  EXPECT_EQ(data->getBase(), (1u << 20) + (512u << 10));
  EXPECT_EQ(data->getSize(), 2u << 20);
  EXPECT_FALSE(data->isWhole());
  EXPECT_TRUE(data->isWritable());
  EXPECT_STREQ(data->getContentHint(), "Apple_HFS");

  // A write to the partition lands on the disk at the partition's base.
  IOBufferMemoryDescriptor* bytes = IOBufferMemoryDescriptor::withBytes("volume", 6, kIODirectionOut);
  EXPECT_EQ(data->write(nullptr, 100, bytes), kIOReturnSuccess);
  IOBufferMemoryDescriptor* onDisk = IOBufferMemoryDescriptor::withCapacity(6, kIODirectionIn);
  EXPECT_EQ(qvp_kernel_platform::deviceDriver(device)->read(nullptr, data->getBase() + 100, onDisk), kIOReturnSuccess);
  EXPECT_EQ(memcmp(onDisk->getBytesNoCopy(), "volume", 6), 0);
  bytes->release();
  onDisk->release();

  // Opening partitions opens the whole medium for the scheme, as long as one is open.
  IOService* reader = new IOService;
  reader->init(nullptr);
  EXPECT_TRUE(partitions[0]->open(reader, 0, kIOStorageAccessReader));
  EXPECT_TRUE(data->open(reader, 0, kIOStorageAccessReaderWriter));
  EXPECT_TRUE(medium->isOpen(medium->getClient()));
  partitions[0]->close(reader);
  EXPECT_TRUE(medium->isOpen(medium->getClient()));
  data->close(reader);
  EXPECT_FALSE(medium->isOpen());
  reader->release();
}

TEST_F(PluggedDevices, PartitionsOfAReadOnlyMediumAreReadOnly) {
  DeviceTree tree = smallDisk();
  tree.writable = false;
  tree.partitions.push_back({"Data", 1 << 20, "Apple_HFS"});
  PluggedDevice* device = plug(tree);
  std::vector<IOMedia*> partitions = qvp_kernel_platform::mountableMedia(device);
  ASSERT_EQ(partitions.size(), 1u);
  EXPECT_FALSE(partitions[0]->isWritable());
}

TEST_F(PluggedDevices, DriversStartOnTheMatchingThreadAndStopOnTheTerminationThread) {
  const DriverPersonality personality = {"DeviceTreeTestDriver", "IOMedia", nullptr, "Whole", 5000, nullptr};
  qvp_kernel_platform::addDriverPersonalities(&personality, 1);
  PluggedDevice* device = plug(smallDisk());
  IOMedia* medium = qvp_kernel_platform::deviceMedium(device);
  IOService* driver = medium->getClient();
  ASSERT_NE(OSDynamicCast(DeviceTreeTestDriver, driver), nullptr);
  EXPECT_STREQ(OSDynamicCast(OSString, driver->getProperty(kIOMatchCategoryKey))->getCStringNoCopy(),
               kIODefaultMatchCategoryKey);
  EXPECT_EQ(OSDynamicCast(OSNumber, driver->getProperty(kIOProbeScoreKey))->unsigned32BitValue(), 5000u);
  EXPECT_TRUE(mountable(device).empty());  // the driver sits on the medium
  unplug(device);
  EXPECT_EQ(g_journal.take(),
            (std::vector<std::string>{"DeviceTreeTestDriver probe Stick Media", "DeviceTreeTestDriver start",
                                      "DeviceTreeTestDriver stop"}));
  EXPECT_NE(g_journal.startThread, std::this_thread::get_id());
  EXPECT_NE(g_journal.stopThread, std::this_thread::get_id());
  EXPECT_NE(g_journal.startThread, g_journal.stopThread);
}

TEST_F(PluggedDevices, HigherScoresAreTriedFirstAndACategoryKeepsOneDriver) {
  const DriverPersonality personalities[] = {
      {"DeviceTreeTestOtherDriver", "IOMedia", nullptr, nullptr, 10, nullptr},
      {"DeviceTreeTestRefusingDriver", "IOMedia", nullptr, nullptr, 100, nullptr},
      {"DeviceTreeTestDriver", "IOMedia", nullptr, nullptr, 50, nullptr},
      {"DeviceTreeTestSecondCategoryDriver", "IOMedia", nullptr, nullptr, 1, "Second"},
  };
  qvp_kernel_platform::addDriverPersonalities(personalities, 4);
  PluggedDevice* device = plug(smallDisk());
  EXPECT_EQ(g_journal.take(), (std::vector<std::string>{
                                  "DeviceTreeTestRefusingDriver probe Stick Media", "DeviceTreeTestDriver probe Stick Media",
                                  "DeviceTreeTestDriver start", "DeviceTreeTestSecondCategoryDriver probe Stick Media",
                                  "DeviceTreeTestSecondCategoryDriver start"}));

  // Unloading a driver terminates its instances, and the medium goes to the next in line.
  qvp_kernel_platform::removeDriverPersonalities("DeviceTreeTestDriver");
  ASSERT_TRUE(qvp_kernel_platform::waitQuiet());
  EXPECT_EQ(g_journal.take(),
            (std::vector<std::string>{"DeviceTreeTestDriver stop", "DeviceTreeTestRefusingDriver probe Stick Media",
                                      "DeviceTreeTestOtherDriver probe Stick Media", "DeviceTreeTestOtherDriver start"}));
  unplug(device);
}

TEST_F(PluggedDevices, PersonalitiesMatchByClassNameAndTrueProperty) {
  const DriverPersonality personalities[] = {
      {"DeviceTreeTestDriver", "IOService", "Stick", nullptr, 0, nullptr},
      {"DeviceTreeTestOtherDriver", "IOMedia", nullptr, "Whole", 2000, nullptr},
  };
  qvp_kernel_platform::addDriverPersonalities(personalities, 2);
  DeviceTree tree = smallDisk();
  tree.partitions.push_back({"Data", 1 << 20, "Apple_HFS"});
  PluggedDevice* device = plug(tree);
  // The bus device by its name; the whole medium, ahead of the partition scheme; no partition.
  EXPECT_EQ(g_journal.take(), (std::vector<std::string>{"DeviceTreeTestDriver probe Stick", "DeviceTreeTestDriver start",
                                                        "DeviceTreeTestOtherDriver probe Stick Media",
                                                        "DeviceTreeTestOtherDriver start"}));
  EXPECT_TRUE(mountable(device).empty());

  // Loaded later, a personality is offered what is already there.
  const DriverPersonality late = {"DeviceTreeTestSecondCategoryDriver", "IOBlockStorageDriver", nullptr, nullptr, 0,
                                  nullptr};
  qvp_kernel_platform::addDriverPersonalities(&late, 1);
  ASSERT_TRUE(qvp_kernel_platform::waitQuiet());
  EXPECT_EQ(g_journal.take(), (std::vector<std::string>{"DeviceTreeTestSecondCategoryDriver probe IOBlockStorageDriver",
                                                        "DeviceTreeTestSecondCategoryDriver start"}));
  unplug(device);
  g_journal.take();
}

TEST_F(PluggedDevices, EjectedMediumLeavesWhenTheDeviceLetsItGo) {
  struct Case {
    const char* what;
    IOReturn answer;
    bool removes;
    bool leaves;
  };
  const Case cases[] = {
      {"disc drive", kIOReturnSuccess, true, true},
      {"disc drive that refuses", kIOReturnBusy, true, false},
      {"fixed medium", kIOReturnSuccess, false, false},
  };
  for (const Case& c : cases) {
    DeviceTree tree = smallDisk();
    tree.ejectResult = c.answer;
    tree.ejectRemovesMedium = c.removes;
    PluggedDevice* device = plug(tree);
    IOBlockStorageDriver* driver = qvp_kernel_platform::deviceDriver(device);
    EXPECT_EQ(driver->ejectMedia(), c.answer) << c.what;
    ASSERT_TRUE(qvp_kernel_platform::waitQuiet());
    EXPECT_EQ(qvp_kernel_platform::deviceMedium(device)->isInactive(), c.leaves) << c.what;
    EXPECT_EQ(mountable(device).empty(), c.leaves) << c.what;
    EXPECT_FALSE(driver->isInactive());
    EXPECT_EQ(qvp_kernel_platform::ejectCount(driver), 1u);
    unplug(device);
  }
}

TEST_F(PluggedDevices, QuietAtOnceWithNothingToDo) {
  EXPECT_TRUE(qvp_kernel_platform::waitQuiet(0));
}
