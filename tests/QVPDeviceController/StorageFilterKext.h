#pragma once
// The storage-filter kernel extension loaded into the kernel stand-in, the devices
// tests plug into it, and the daemon's side of its user client: what the tests of
// the extension (and later those of the daemon) share.

#include <gtest/gtest.h>
#include <libkern/c++/OSContainers.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "KernelTestInterface.h"
#include "support/PluggedDeviceSet.h"
#include "support/PluggedDevices.h"
#include "QVPDeviceController/QVPDeviceRights.h"
#include "QVPDeviceController/QVPStorageFilter.h"

namespace kext_test {

const char kRightsServiceClass[] = "com_varnholt_driver_QVPDeviceRights";
const char kStorageFilterClass[] = "com_varnholt_driver_QVPStorageFilter";

// The extension's bundle: the rights service on the platform's resources, in a
// category of its own, and the storage filter on every whole medium, ahead of
// the partition schemes.
inline void loadStorageFilterKext(const char* filterClass = kStorageFilterClass) {
  const qvp_kernel_platform::DriverPersonality personalities[] = {
      {kRightsServiceClass, "IOService", "IOResources", nullptr, 0, kRightsServiceClass},
      {filterClass, "IOMedia", nullptr, "Whole", 10000, nullptr},
  };
  qvp_kernel_platform::addDriverPersonalities(personalities, 2);
}

inline void unloadStorageFilterKext(const char* filterClass = kStorageFilterClass) {
  qvp_kernel_platform::removeDriverPersonalities(filterClass);
  qvp_kernel_platform::removeDriverPersonalities(kRightsServiceClass);
}

// --- Devices ---

// Devices are kept small: the stand-in holds their blocks in memory.
const uint64_t kDiskSize = 4ull << 20;

inline qvp_kernel_platform::DeviceTree usbStick(uint32_t vendor, uint32_t product, const std::string& serial,
                                                const std::string& vendorName = "Generic",
                                                const std::string& productName = "Flash Disk") {
  qvp_kernel_platform::DeviceTree tree;
  tree.path.push_back(qvp_kernel_platform::DeviceNode("IOUSBHostDevice", productName)
                          .number("idVendor", vendor)
                          .number("idProduct", product)
                          .text("USB Serial Number", serial)
                          .text("USB Vendor Name", vendorName)
                          .text("USB Product Name", productName));
  tree.medium.name = vendorName + " " + productName + " Media";
  tree.medium.text("UUID", "5D1AC2E4-0C3B-4C59-9E0B-2F1E3C4D5A6B");
  tree.size = kDiskSize;
  return tree;
}

// The SD card reader of the computer; `nameMatched` is its PCI match.
inline qvp_kernel_platform::DeviceTree cardReader(const std::string& nameMatched = "pci14e4,16bc") {
  return qvp_test::cardReader(nameMatched, "", kDiskSize);
}

inline qvp_kernel_platform::DeviceTree fireWireDisk(uint64_t guid, uint32_t vendor = 0xD04B, uint32_t model = 0x1) {
  qvp_kernel_platform::DeviceTree tree;
  tree.path.push_back(qvp_kernel_platform::DeviceNode("IOFireWireUnit")
                          .number("GUID", guid, 64)
                          .number("Vendor_ID", vendor)
                          .number("Model_ID", model)
                          .text("FireWire Vendor Name", "LaCie")
                          .text("FireWire Product Name", "Rugged"));
  tree.medium.name = "LaCie Rugged Media";
  tree.size = kDiskSize;
  return tree;
}

// A disc in the computer's own optical drive; `type` is the medium's "Type".
inline qvp_kernel_platform::DeviceTree opticalDisc(const std::string& name, const std::string& type,
                                                   const char* mediumClass = "IODVDMedia") {
  qvp_kernel_platform::DeviceTree tree;
  tree.path.push_back(qvp_kernel_platform::DeviceNode("IOService", "IOAHCIBlockStorageDevice"));
  tree.medium = qvp_kernel_platform::DeviceNode(mediumClass, name);
  tree.medium.text("Type", type);
  tree.writable = false;
  tree.size = kDiskSize;
  tree.blockSize = 2048;
  return tree;
}

inline qvp_kernel_platform::DeviceTree thunderboltDisk(uint64_t uid, bool withSwitch = true) {
  return qvp_test::thunderboltDisk(uid, withSwitch, kDiskSize);
}

// --- The daemon's side of the user client ---

// Takes the records from the mapped event queue, as the daemon's listener does.
class EventQueueReader {
 public:
  explicit EventQueueReader(IOMemoryMap* map) : map_(map) {}
  ~EventQueueReader() {
    if (map_ != nullptr) map_->release();
  }
  EventQueueReader(const EventQueueReader&) = delete;
  EventQueueReader& operator=(const EventQueueReader&) = delete;

  unsigned char* memory() const { return reinterpret_cast<unsigned char*>(map_->getVirtualAddress()); }
  size_t length() const { return static_cast<size_t>(map_->getLength()); }

  // The oldest record, or false when the queue is empty.
  bool take(std::string* record) {
    unsigned char* bytes = memory();
    const uint32_t queueSize = word(bytes, 0);
    uint32_t head = word(bytes, 4);
    const uint32_t tail = word(bytes, 8);
    if (head == tail) return false;
    unsigned char* area = bytes + 12;
    uint32_t size = queueSize - head >= 4 ? word(area, head) : 0;
    if (queueSize - head < 4 || size + 4 > queueSize - head) {
      head = 0;  // the entry did not fit at the end and lies at the start
      size = word(area, 0);
    }
    record->assign(reinterpret_cast<char*>(area + head + 4), size);
    const uint32_t newHead = head + 4 + size;
    memcpy(bytes + 4, &newHead, 4);
    return true;
  }

  std::vector<std::string> takeAll() {
    std::vector<std::string> records;
    std::string record;
    while (take(&record)) records.push_back(record);
    return records;
  }

 private:
  static uint32_t word(const unsigned char* bytes, size_t offset) {
    uint32_t value = 0;
    memcpy(&value, bytes + offset, 4);
    return value;
  }

  IOMemoryMap* map_;
};

// One queue record: the event byte and the device line.
inline std::string record(DeviceEventMessages event, const std::string& line) {
  return std::string(1, static_cast<char>(event)) + line;
}

// Lists the connected devices through selector 2, page by page.
inline std::vector<std::string> listDevices(IOUserClient* connection) {
  std::vector<std::string> lines;
  DevEnumKey key = {0x51565000, 0};
  for (int page = 0; page < 100; ++page) {
    DevEnumData data;
    size_t size = sizeof(data);
    if (qvp_kernel_platform::callMethod(connection, 2, nullptr, 0, &key, sizeof(key), nullptr, nullptr, &data, &size) !=
        kIOReturnSuccess) {
      break;
    }
    const std::string text(data.text, data.length > 0 ? data.length - 1 : 0);
    for (size_t start = 0; start < text.size();) {
      const size_t end = text.find('\n', start);
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    if (data.status != DEV_ENUM_MORE) break;
    key.startIndex += data.count;
  }
  return lines;
}

// The extension loaded, the rights service found, the daemon connected with its
// event queue mapped; everything is taken down again at the end, and no object
// may be left behind.
class KextFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    qvp_kernel_platform::useSimulatedClock(true);
    IOService::getResourceService();
    objectsBefore_ = qvp_kernel_platform::liveObjectCount();
    loadStorageFilterKext(filterClass());
    ASSERT_TRUE(qvp_kernel_platform::waitQuiet());
    OSDictionary* matching = IOService::nameMatching(kRightsServiceClass);
    IOService* found = IOService::waitForMatchingService(matching, 0);
    matching->release();
    rights = OSDynamicCast(com_varnholt_driver_QVPDeviceRights, found);
    ASSERT_NE(rights, nullptr);
    rights->release();  // the registry keeps it
    if (connectDaemon()) connect();
  }

  void TearDown() override {
    qvp_kernel_platform::setCurrentTaskUserId(0);
    devices_.unplugAll();
    disconnect();
    unloadStorageFilterKext(filterClass());
    EXPECT_TRUE(qvp_kernel_platform::waitQuiet());
    qvp_kernel_platform::useSimulatedClock(false);
    EXPECT_EQ(qvp_kernel_platform::liveObjectCount(), objectsBefore_) << "objects leaked";
  }

  // Whether SetUp connects the daemon; tests of the connection itself say no.
  virtual bool connectDaemon() const { return true; }
  // The class the filter personality creates.
  virtual const char* filterClass() const { return kStorageFilterClass; }

  void connect() {
    ASSERT_EQ(qvp_kernel_platform::openConnection(rights, current_task(), 0, &connection), kIOReturnSuccess);
    ASSERT_EQ(call(0), kIOReturnSuccess);
    ASSERT_EQ(qvp_kernel_platform::registerPort(connection, kDaemonPort, 1, 0), kIOReturnSuccess);
    IOMemoryMap* map = nullptr;
    ASSERT_EQ(qvp_kernel_platform::mapMemory(connection, 0, &map), kIOReturnSuccess);
    queue.reset(new EventQueueReader(map));
  }

  void disconnect() {
    queue.reset();
    if (connection != nullptr) qvp_kernel_platform::closeConnection(connection);
    connection = nullptr;
  }

  // An external method without arguments (selectors 0 and 1).
  IOReturn call(uint32_t selector) {
    return qvp_kernel_platform::callMethod(connection, selector, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr,
                                           nullptr);
  }

  // The daemon's "rights-list" push: one rights line per entry.
  IOReturn pushRights(const std::vector<std::string>& lines) {
    OSSet* set = OSSet::withCapacity(0);
    for (const std::string& line : lines) {
      OSString* text = OSString::withCString(line.c_str());
      set->setObject(text);
      text->release();
    }
    OSDictionary* properties = OSDictionary::withCapacity(1);
    properties->setObject("rights-list", set);
    const IOReturn result = rights->setProperties(properties);
    properties->release();
    set->release();
    return result;
  }

  // Plugs the device and waits for matching to settle; unplugged at the end.
  qvp_kernel_platform::PluggedDevice* plug(const qvp_kernel_platform::DeviceTree& tree) { return devices_.plug(tree); }
  void unplug(qvp_kernel_platform::PluggedDevice* device) { devices_.unplug(device); }

  // The filter started on the device's medium, or null.
  static com_varnholt_driver_QVPStorageFilter* filterOf(qvp_kernel_platform::PluggedDevice* device) {
    IOMedia* medium = qvp_kernel_platform::deviceMedium(device);
    return medium != nullptr ? OSDynamicCast(com_varnholt_driver_QVPStorageFilter, medium->getClient()) : nullptr;
  }

  // The names of what the system could mount now.
  static std::vector<std::string> mountable(qvp_kernel_platform::PluggedDevice* device) {
    std::vector<std::string> names;
    for (IOMedia* media : qvp_kernel_platform::mountableMedia(device)) names.push_back(media->getName());
    return names;
  }

  static const mach_port_t kDaemonPort = 0x5150;

  com_varnholt_driver_QVPDeviceRights* rights = nullptr;
  IOUserClient* connection = nullptr;
  std::unique_ptr<EventQueueReader> queue;

 private:
  qvp_test::PluggedDeviceSet devices_;
  long objectsBefore_ = 0;
};

}  // namespace kext_test
