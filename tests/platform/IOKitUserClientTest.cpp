// User-space IOKit over the kernel stand-in in the same process, with the
// storage-filter kernel extension loaded: the rights service's user client, its
// event queue, the registry's properties and matching notifications.

#include <IOKit/IODataQueueClient.h>
#include <IOKit/IOKitLib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KernelTestInterface.h"
#include "PlatformTestInterface.h"
#include "QVPDeviceController/QVPDeviceRightsInterface.h"
#include "support/RightsPush.h"

namespace {

const char RIGHTS_SERVICE[] = "com_varnholt_driver_QVPDeviceRights";
const char STICK_LINE[] = "1\t781\t5567\tS1\tSanDisk\tCruzer\t0";

qvp_kernel_platform::DeviceTree stick(const char* serial) {
  qvp_kernel_platform::DeviceTree tree;
  const uint8_t endpoint[] = {1, 2, 3};
  tree.path.push_back(qvp_kernel_platform::DeviceNode("IOUSBHostDevice", "Cruzer")
                          .number("idVendor", 0x781, 16)
                          .number("idProduct", 0x5567, 16)
                          .number("locationID", 0x14200000ull << 8, 64)
                          .text("USB Serial Number", serial)
                          .text("USB Vendor Name", "SanDisk")
                          .text("USB Product Name", "Cruzer")
                          .data("Endpoint", endpoint, sizeof(endpoint))
                          .boolean("Removable Device", true));
  tree.medium.name = "Cruzer Media";
  tree.medium.text("BSD Name", std::string("disk-") + serial);
  tree.size = 64 * 1024;
  return tree;
}

io_service_t rightsService() {
  return IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceNameMatching(RIGHTS_SERVICE));
}

kern_return_t callScalar(io_connect_t connection, uint32_t selector) {
  return IOConnectCallScalarMethod(connection, selector, nullptr, 0, nullptr, nullptr);
}

using qvp_test::pushRights;

class IOKitUserClient : public ::testing::Test {
 protected:
  void SetUp() override {
    qvp_platform::startKernel();
    service = rightsService();
    ASSERT_NE(service, 0u);
  }
  void TearDown() override {
    for (qvp_kernel_platform::PluggedDevice* device : devices) qvp_kernel_platform::unplugDevice(device);
    EXPECT_TRUE(qvp_kernel_platform::waitQuiet());
    EXPECT_EQ(pushRights(service, {}), kIOReturnSuccess);
    IOObjectRelease(service);
  }

  qvp_kernel_platform::PluggedDevice* plug(const qvp_kernel_platform::DeviceTree& tree) {
    qvp_kernel_platform::PluggedDevice* device = qvp_kernel_platform::plugDevice(tree);
    EXPECT_NE(device, nullptr);
    devices.push_back(device);
    EXPECT_TRUE(qvp_kernel_platform::waitQuiet());
    return device;
  }

  io_service_t service = IO_OBJECT_NULL;
  std::vector<qvp_kernel_platform::PluggedDevice*> devices;
};

TEST_F(IOKitUserClient, RightsServiceIsFoundByNameAndConformsToItsClass) {
  EXPECT_TRUE(IOObjectConformsTo(service, RIGHTS_SERVICE));
  EXPECT_TRUE(IOObjectConformsTo(service, "IOService"));
  EXPECT_FALSE(IOObjectConformsTo(service, "IOMedia"));
  io_name_t name = {};
  ASSERT_EQ(IORegistryEntryGetName(service, name), KERN_SUCCESS);
  EXPECT_STREQ(name, RIGHTS_SERVICE);
  io_service_t byClass = IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceMatching(RIGHTS_SERVICE));
  EXPECT_NE(byClass, 0u);
  IOObjectRelease(byClass);
}

TEST_F(IOKitUserClient, OneUserClientAtATime) {
  io_connect_t first = IO_OBJECT_NULL;
  ASSERT_EQ(IOServiceOpen(service, mach_task_self(), 0, &first), kIOReturnSuccess);
  io_connect_t second = IO_OBJECT_NULL;
  EXPECT_EQ(IOServiceOpen(service, mach_task_self(), 0, &second), kIOReturnNoResources);
  EXPECT_EQ(second, 0u);
  EXPECT_EQ(IOServiceOpen(service, mach_task_self() + 1, 0, &second), kIOReturnBadArgument) << "another task";

  EXPECT_EQ(callScalar(first, 0), kIOReturnSuccess);
  EXPECT_EQ(callScalar(first, 1), kIOReturnSuccess);
  EXPECT_EQ(callScalar(first, 1), kIOReturnNotOpen);
  EXPECT_EQ(callScalar(first, 7), kIOReturnUnsupported);
  EXPECT_EQ(IOServiceClose(first), kIOReturnSuccess);
  EXPECT_EQ(callScalar(first, 0), kIOReturnBadArgument) << "closed";
  EXPECT_EQ(IOServiceClose(first), kIOReturnBadArgument);

  ASSERT_EQ(IOServiceOpen(service, mach_task_self(), 0, &second), kIOReturnSuccess) << "the place is free again";
  EXPECT_EQ(IOServiceClose(second), kIOReturnSuccess);
}

TEST_F(IOKitUserClient, DeviceListIsAskedWithItsExactStructures) {
  io_connect_t connection = IO_OBJECT_NULL;
  ASSERT_EQ(IOServiceOpen(service, mach_task_self(), 0, &connection), kIOReturnSuccess);
  ASSERT_EQ(pushRights(service, {"1\t0\t0\t\t0"}), kIOReturnSuccess);
  plug(stick("S1"));

  DevEnumKey key = {0, 0};
  DevEnumData data;
  size_t size = 100;
  EXPECT_EQ(IOConnectCallStructMethod(connection, 2, &key, sizeof(key), &data, &size), kIOReturnBadArgument);
  size = sizeof(data);
  ASSERT_EQ(IOConnectCallStructMethod(connection, 2, &key, sizeof(key), &data, &size), kIOReturnSuccess);
  EXPECT_EQ(size, sizeof(data));
  EXPECT_EQ(data.status, static_cast<uint32_t>(DEV_ENUM_END));
  EXPECT_EQ(data.count, 1u);
  EXPECT_EQ(std::string(data.text, data.length - 1), std::string(STICK_LINE) + "\n");
  key.startIndex = 1;
  ASSERT_EQ(IOConnectCallStructMethod(connection, 2, &key, sizeof(key), &data, &size), kIOReturnSuccess);
  EXPECT_EQ(data.status, static_cast<uint32_t>(DEV_ENUM_PAST_END));
  EXPECT_EQ(IOServiceClose(connection), kIOReturnSuccess);
}

TEST_F(IOKitUserClient, DeviceEventsArriveOnTheMappedQueue) {
  io_connect_t connection = IO_OBJECT_NULL;
  ASSERT_EQ(IOServiceOpen(service, mach_task_self(), 0, &connection), kIOReturnSuccess);
  ASSERT_EQ(callScalar(connection, 0), kIOReturnSuccess);
  const mach_port_t port = IODataQueueAllocateNotificationPort();
  ASSERT_EQ(IOConnectSetNotificationPort(connection, 1, port, 0), kIOReturnSuccess);
  mach_vm_address_t address = 0;
  mach_vm_size_t size = 0;
  EXPECT_EQ(IOConnectMapMemory(connection, 1, mach_task_self(), &address, &size, kIOMapAnywhere), kIOReturnNoMemory);
  EXPECT_EQ(IOConnectMapMemory(connection, 0, mach_task_self(), &address, &size, 0), kIOReturnBadArgument);
  ASSERT_EQ(IOConnectMapMemory(connection, 0, mach_task_self(), &address, &size, kIOMapAnywhere), kIOReturnSuccess);
  EXPECT_EQ(size, 4100u + 12u);
  auto* queue = reinterpret_cast<IODataQueueMemory*>(address);

  ASSERT_EQ(pushRights(service, {"1\t0\t0\t\t0"}), kIOReturnSuccess);
  qvp_kernel_platform::PluggedDevice* device = plug(stick("S1"));
  EXPECT_EQ(IODataQueueWaitForAvailableData(queue, port), kIOReturnSuccess);
  char record[256];
  uint32_t recordSize = sizeof(record);
  ASSERT_EQ(IODataQueueDequeue(queue, record, &recordSize), kIOReturnSuccess);
  EXPECT_EQ(std::string(record, recordSize), std::string("\x01") + STICK_LINE);

  devices.clear();
  qvp_kernel_platform::unplugDevice(device);
  ASSERT_TRUE(qvp_kernel_platform::waitQuiet());
  EXPECT_EQ(IODataQueueWaitForAvailableData(queue, port), kIOReturnSuccess);
  recordSize = sizeof(record);
  ASSERT_EQ(IODataQueueDequeue(queue, record, &recordSize), kIOReturnSuccess);
  EXPECT_EQ(std::string(record, recordSize), std::string("\x02") + STICK_LINE);

  EXPECT_EQ(IOConnectUnmapMemory(connection, 0, mach_task_self(), address), kIOReturnSuccess);
  EXPECT_EQ(IOConnectUnmapMemory(connection, 0, mach_task_self(), address), kIOReturnBadArgument);
  EXPECT_EQ(mach_port_destroy(mach_task_self(), port), KERN_SUCCESS);
  EXPECT_EQ(IOServiceClose(connection), kIOReturnSuccess);
}

TEST_F(IOKitUserClient, MappedQueueOutlivesTheCloseUntilUnmapped) {
  io_connect_t connection = IO_OBJECT_NULL;
  ASSERT_EQ(IOServiceOpen(service, mach_task_self(), 0, &connection), kIOReturnSuccess);
  mach_vm_address_t address = 0;
  mach_vm_size_t size = 0;
  ASSERT_EQ(IOConnectMapMemory(connection, 0, mach_task_self(), &address, &size, kIOMapAnywhere), kIOReturnSuccess);
  EXPECT_EQ(IOServiceClose(connection), kIOReturnSuccess);
  EXPECT_FALSE(IODataQueueDataAvailable(reinterpret_cast<IODataQueueMemory*>(address))) << "still readable";
  io_connect_t next = IO_OBJECT_NULL;
  EXPECT_EQ(IOServiceOpen(service, mach_task_self(), 0, &next), kIOReturnNoResources);
  EXPECT_EQ(IOConnectUnmapMemory(connection, 0, mach_task_self(), address), kIOReturnSuccess);
  ASSERT_TRUE(qvp_kernel_platform::waitQuiet());
  ASSERT_EQ(IOServiceOpen(service, mach_task_self(), 0, &next), kIOReturnSuccess);
  EXPECT_EQ(IOServiceClose(next), kIOReturnSuccess);
}

TEST_F(IOKitUserClient, PushedRightsDecideWhatTheSystemSees) {
  ASSERT_EQ(pushRights(service, {"1\t781\t5567\t\t0"}), kIOReturnSuccess);
  qvp_kernel_platform::PluggedDevice* device = plug(stick("S1"));
  EXPECT_TRUE(qvp_kernel_platform::mountableMedia(device).empty());
  ASSERT_EQ(pushRights(service, {"1\t781\t5567\t\t1"}), kIOReturnSuccess);
  ASSERT_TRUE(qvp_kernel_platform::waitQuiet());
  EXPECT_EQ(qvp_kernel_platform::mountableMedia(device).size(), 1u);

  EXPECT_EQ(pushRights(service, {"no rights line"}), kIOReturnBadArgument);
  const int number = 3;
  CFNumberRef value = CFNumberCreate(kCFAllocatorDefault, kCFNumberIntType, &number);
  EXPECT_EQ(IORegistryEntrySetCFProperty(service, CFSTR("unknown"), value), kIOReturnBadArgument);
  CFRelease(value);
  io_registry_entry_t root = IORegistryEntryFromPath(kIOMasterPortDefault, "IOService:/");
  EXPECT_EQ(IORegistryEntrySetCFProperty(root, CFSTR("rights-list"), CFSTR("x")), kIOReturnUnsupported);
  IOObjectRelease(root);
}

TEST_F(IOKitUserClient, KernelPropertiesReadAsCoreFoundationValues) {
  plug(stick("S2"));
  CFMutableDictionaryRef matching = IOServiceMatching("IOMedia");
  CFMutableDictionaryRef properties =
      CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  CFDictionarySetValue(properties, CFSTR("BSD Name"), CFSTR("disk-S2"));
  CFDictionarySetValue(matching, CFSTR(kIOPropertyMatchKey), properties);
  CFRelease(properties);
  io_service_t medium = IOServiceGetMatchingService(kIOMasterPortDefault, matching);
  ASSERT_NE(medium, 0u);

  CFTypeRef whole = IORegistryEntryCreateCFProperty(medium, CFSTR("Whole"), kCFAllocatorDefault, 0);
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(whole, kCFBooleanTrue);
  EXPECT_EQ(IORegistryEntryCreateCFProperty(medium, CFSTR("idVendor"), kCFAllocatorDefault, 0), nullptr);
  EXPECT_EQ(IORegistryEntrySearchCFProperty(medium, kIOServicePlane, CFSTR("idVendor"), kCFAllocatorDefault,
                                            kIORegistryIterateParents),
            nullptr)
      << "the direct parent is the driver";
  CFTypeRef vendor = IORegistryEntrySearchCFProperty(medium, kIOServicePlane, CFSTR("idVendor"), kCFAllocatorDefault,
                                                     kIORegistryIterateParents | kIORegistryIterateRecursively);
  ASSERT_NE(vendor, nullptr);
  ASSERT_EQ(CFGetTypeID(vendor), CFNumberGetTypeID());
  EXPECT_EQ(CFNumberGetType(static_cast<CFNumberRef>(vendor)), kCFNumberSInt32Type);
  int32_t vendorId = 0;
  EXPECT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(vendor), kCFNumberSInt32Type, &vendorId));
  EXPECT_EQ(vendorId, 0x781);
  CFRelease(vendor);

  // Up the tree: medium, driver, USB device.
  io_registry_entry_t driver = IO_OBJECT_NULL;
  ASSERT_EQ(IORegistryEntryGetParentEntry(medium, kIOServicePlane, &driver), KERN_SUCCESS);
  EXPECT_TRUE(IOObjectConformsTo(driver, "IOBlockStorageDriver"));
  io_registry_entry_t usb = IO_OBJECT_NULL;
  ASSERT_EQ(IORegistryEntryGetParentEntry(driver, kIOServicePlane, &usb), KERN_SUCCESS);
  EXPECT_TRUE(IOObjectConformsTo(usb, "IOUSBHostDevice"));
  io_name_t name = {};
  ASSERT_EQ(IORegistryEntryGetName(usb, name), KERN_SUCCESS);
  EXPECT_STREQ(name, "Cruzer");
  CFTypeRef location = IORegistryEntryCreateCFProperty(usb, CFSTR("locationID"), kCFAllocatorDefault, 0);
  ASSERT_NE(location, nullptr);
  EXPECT_EQ(CFNumberGetType(static_cast<CFNumberRef>(location)), kCFNumberSInt64Type);
  int64_t wide = 0;
  EXPECT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(location), kCFNumberSInt64Type, &wide));
  EXPECT_EQ(wide, 0x14200000ll << 8);
  CFRelease(location);
  CFTypeRef endpoint = IORegistryEntryCreateCFProperty(usb, CFSTR("Endpoint"), kCFAllocatorDefault, 0);
  ASSERT_NE(endpoint, nullptr);
  ASSERT_EQ(CFGetTypeID(endpoint), CFDataGetTypeID());
  EXPECT_EQ(CFDataGetLength(static_cast<CFDataRef>(endpoint)), 3);
  CFRelease(endpoint);
  IOObjectRelease(usb);
  IOObjectRelease(driver);
  IOObjectRelease(medium);
  CFRelease(whole);
}

// Services of the class that arrived or left, by their registry name, as the
// notification callbacks on the run loop's thread saw them.
struct Notifications {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> seen;

  static void note(void* refCon, io_iterator_t iterator, const char* mark) {
    auto* self = static_cast<Notifications*>(refCon);
    while (io_object_t service = IOIteratorNext(iterator)) {
      io_name_t name = {};
      IORegistryEntryGetName(service, name);
      IOObjectRelease(service);
      std::lock_guard<std::mutex> lock(self->mutex);
      self->seen.push_back(std::string(mark) + name);
      self->changed.notify_all();
    }
  }
  static void arrived(void* refCon, io_iterator_t iterator) { note(refCon, iterator, "+"); }
  static void left(void* refCon, io_iterator_t iterator) { note(refCon, iterator, "-"); }

  bool waitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(5), [&] { return seen.size() >= count; });
  }
};

TEST_F(IOKitUserClient, MatchingNotificationsRunOnTheLoopOfTheirSource) {
  Notifications notifications;
  IONotificationPortRef port = IONotificationPortCreate(kIOMasterPortDefault);
  io_iterator_t arrivals = IO_OBJECT_NULL;
  io_iterator_t departures = IO_OBJECT_NULL;
  ASSERT_EQ(IOServiceAddMatchingNotification(port, kIOFirstMatchNotification, IOServiceMatching("IOUSBHostDevice"),
                                             Notifications::arrived, &notifications, &arrivals),
            kIOReturnSuccess);
  ASSERT_EQ(IOServiceAddMatchingNotification(port, kIOTerminatedNotification, IOServiceMatching("IOUSBHostDevice"),
                                             Notifications::left, &notifications, &departures),
            kIOReturnSuccess);
  io_iterator_t unused = IO_OBJECT_NULL;
  EXPECT_EQ(IOServiceAddMatchingNotification(port, "IOServiceBusy", IOServiceMatching("IOMedia"),
                                             Notifications::arrived, &notifications, &unused),
            kIOReturnUnsupported);
  Notifications::arrived(&notifications, arrivals);  // nothing matched yet; arms it

  CFRunLoopRef loop = nullptr;
  std::mutex loopMutex;
  std::condition_variable loopReady;
  std::thread runner([&] {
    {
      std::lock_guard<std::mutex> lock(loopMutex);
      loop = CFRunLoopGetCurrent();
      CFRunLoopAddSource(loop, IONotificationPortGetRunLoopSource(port), kCFRunLoopDefaultMode);
    }
    loopReady.notify_all();
    CFRunLoopRun();
  });
  {
    std::unique_lock<std::mutex> lock(loopMutex);
    loopReady.wait(lock, [&] { return loop != nullptr; });
  }

  qvp_kernel_platform::PluggedDevice* device = plug(stick("S3"));
  ASSERT_TRUE(notifications.waitFor(1));
  devices.clear();
  qvp_kernel_platform::unplugDevice(device);
  ASSERT_TRUE(qvp_kernel_platform::waitQuiet());
  ASSERT_TRUE(notifications.waitFor(2));
  EXPECT_EQ(notifications.seen, (std::vector<std::string>{"+Cruzer", "-Cruzer"}));

  IOObjectRelease(arrivals);
  IOObjectRelease(departures);
  CFRunLoopRemoveSource(loop, IONotificationPortGetRunLoopSource(port), kCFRunLoopDefaultMode);
  runner.join();  // with no source left the loop returns
  IONotificationPortDestroy(port);
}

// Serves the current thread's loop until the notifications saw `count` services.
bool serveUntil(Notifications& notifications, size_t count) {
  for (int turn = 0; turn < 500; ++turn) {
    {
      std::lock_guard<std::mutex> lock(notifications.mutex);
      if (notifications.seen.size() >= count) return true;
    }
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
  }
  return false;
}

TEST_F(IOKitUserClient, BusOnlyDevicesArriveAndLeaveLikeStorageDevices) {
  Notifications notifications;
  IONotificationPortRef port = IONotificationPortCreate(kIOMasterPortDefault);
  CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(port), kCFRunLoopDefaultMode);
  io_iterator_t watched[4] = {};
  const struct {
    const char* type;
    const char* className;
    IOServiceMatchingCallback callback;
  } asked[4] = {{kIOFirstMatchNotification, "IOUSBDevice", Notifications::arrived},
                {kIOTerminatedNotification, "IOUSBDevice", Notifications::left},
                {kIOFirstMatchNotification, "IOUSBHostInterface", Notifications::arrived},
                {kIOTerminatedNotification, "IOUSBHostInterface", Notifications::left}};
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(IOServiceAddMatchingNotification(port, asked[i].type, IOServiceMatching(asked[i].className),
                                               asked[i].callback, &notifications, &watched[i]),
              kIOReturnSuccess);
    asked[i].callback(&notifications, watched[i]);  // arms it
  }
  ASSERT_TRUE(notifications.seen.empty());

  qvp_kernel_platform::DeviceTree key;
  key.busOnly = true;
  key.path.push_back(qvp_kernel_platform::DeviceNode("IOUSBDevice", "Security Key").number("idVendor", 0x1050, 16));
  key.interfaces.push_back(qvp_kernel_platform::usbInterface(0, 3, 0, 0));
  qvp_kernel_platform::PluggedDevice* device = plug(key);
  ASSERT_TRUE(serveUntil(notifications, 2));
  devices.clear();
  qvp_kernel_platform::unplugDevice(device);
  ASSERT_TRUE(qvp_kernel_platform::waitQuiet());
  ASSERT_TRUE(serveUntil(notifications, 4));
  std::vector<std::string> arrivals(notifications.seen.begin(), notifications.seen.begin() + 2);
  std::vector<std::string> departures(notifications.seen.begin() + 2, notifications.seen.end());
  std::sort(arrivals.begin(), arrivals.end());
  std::sort(departures.begin(), departures.end());
  EXPECT_EQ(arrivals, (std::vector<std::string>{"+IOUSBHostInterface", "+Security Key"}));
  EXPECT_EQ(departures, (std::vector<std::string>{"-IOUSBHostInterface", "-Security Key"}));

  for (io_iterator_t notification : watched) IOObjectRelease(notification);
  CFRunLoopRemoveSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(port), kCFRunLoopDefaultMode);
  IONotificationPortDestroy(port);
}

}  // namespace
