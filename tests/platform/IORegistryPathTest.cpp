// Registry entry ids and service-plane paths, for the host's entries and for the
// devices of the kernel stand-in.

#include <IOKit/IOKitLib.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "KernelDeviceTestInterface.h"
#include "PlatformTestInterface.h"

namespace {

struct RegistryGuard {
  ~RegistryGuard() {
    qvp_platform::useSystemEthernetInterfaces();
    qvp_platform::removeAllWifiInterfaces();
  }
};

std::vector<io_object_t> matchingServices(const char* className) {
  io_iterator_t iterator = IO_OBJECT_NULL;
  EXPECT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(className), &iterator),
            KERN_SUCCESS);
  std::vector<io_object_t> found;
  while (io_object_t service = IOIteratorNext(iterator)) found.push_back(service);
  IOObjectRelease(iterator);
  return found;
}

void releaseAll(const std::vector<io_object_t>& objects) {
  for (io_object_t object : objects) IOObjectRelease(object);
}

uint64_t entryId(io_registry_entry_t entry) {
  uint64_t id = 0;
  EXPECT_EQ(IORegistryEntryGetRegistryEntryID(entry, &id), KERN_SUCCESS);
  return id;
}

std::string entryPath(io_registry_entry_t entry) {
  io_string_t path = {};
  const kern_return_t result = IORegistryEntryGetPath(entry, kIOServicePlane, path);
  return result == KERN_SUCCESS ? path : "<error " + std::to_string(result) + ">";
}

// The id of the entry the path resolves to; 0 when it resolves to none.
uint64_t idAtPath(const std::string& path) {
  io_registry_entry_t entry = IORegistryEntryFromPath(kIOMasterPortDefault, path.c_str());
  if (entry == IO_OBJECT_NULL) return 0;
  const uint64_t id = entryId(entry);
  IOObjectRelease(entry);
  return id;
}

TEST(IORegistryPath, HostEntriesKeepTheirIdsAndPathsWhileListed) {
  RegistryGuard guard;
  qvp_platform::setEthernetInterfaces({"02:fc:00:00:00:01"});
  const unsigned first = qvp_platform::addWifiInterface({"", "Broadcom", "One", "00:00:00:00:00:01"});
  qvp_platform::addWifiInterface({"", "Broadcom", "Two", "00:00:00:00:00:02"});

  std::vector<io_object_t> wifi = matchingServices("IO80211Interface");
  ASSERT_EQ(wifi.size(), 2u);
  const uint64_t firstId = entryId(wifi[0]);
  const uint64_t secondId = entryId(wifi[1]);
  EXPECT_NE(firstId, 0u);
  EXPECT_NE(firstId, secondId);
  const std::string firstPath = entryPath(wifi[0]);
  const std::string secondPath = entryPath(wifi[1]);
  EXPECT_EQ(firstPath.rfind("IOService:/IO80211Controller@", 0), 0u) << firstPath;
  EXPECT_EQ(firstPath.substr(firstPath.size() - 17), "/IO80211Interface") << firstPath;
  EXPECT_NE(firstPath, secondPath) << "two controllers alike are told apart by their location";
  EXPECT_EQ(idAtPath(firstPath), firstId);
  EXPECT_EQ(idAtPath(secondPath), secondId);
  releaseAll(wifi);

  // Another listing makes the same objects, with the same ids and paths.
  wifi = matchingServices("IO80211Interface");
  ASSERT_EQ(wifi.size(), 2u);
  EXPECT_EQ(entryId(wifi[0]), firstId);
  EXPECT_EQ(entryPath(wifi[0]), firstPath);
  io_registry_entry_t controller = IO_OBJECT_NULL;
  ASSERT_EQ(IORegistryEntryGetParentEntry(wifi[0], kIOServicePlane, &controller), KERN_SUCCESS);
  const std::string controllerPath = entryPath(controller);
  EXPECT_EQ(controllerPath + "/IO80211Interface", firstPath);
  EXPECT_EQ(idAtPath(controllerPath), entryId(controller));
  EXPECT_NE(entryId(controller), firstId);
  IOObjectRelease(controller);
  releaseAll(wifi);

  const std::vector<io_object_t> ethernet = matchingServices("IOEthernetInterface");
  ASSERT_EQ(ethernet.size(), 1u);
  const std::string ethernetPath = entryPath(ethernet[0]);
  EXPECT_EQ(ethernetPath.rfind("IOService:/IOEthernetController@", 0), 0u) << ethernetPath;
  EXPECT_EQ(idAtPath(ethernetPath), entryId(ethernet[0]));
  releaseAll(ethernet);

  io_registry_entry_t root = IORegistryEntryFromPath(kIOMasterPortDefault, "IOService:/");
  ASSERT_NE(root, IO_OBJECT_NULL);
  EXPECT_EQ(entryPath(root), "IOService:/");
  const uint64_t rootId = entryId(root);
  IOObjectRelease(root);
  EXPECT_EQ(idAtPath("IOService:/"), rootId) << "the root is always the same object";

  // Once removed, the interface's path leads nowhere; the other keeps its own.
  ASSERT_TRUE(qvp_platform::removeWifiInterface(first));
  EXPECT_EQ(idAtPath(firstPath), 0u);
  EXPECT_EQ(idAtPath(secondPath), secondId);
  EXPECT_EQ(idAtPath("IOService:/IO80211Controller/IO80211Interface"), 0u) << "without the location";
  EXPECT_EQ(idAtPath("IOService:"), 0u);
  EXPECT_EQ(idAtPath("elsewhere:/IO80211Controller"), 0u);
}

qvp_kernel_platform::DeviceTree stick(const char* serial) {
  qvp_kernel_platform::DeviceTree tree;
  tree.path.push_back(qvp_kernel_platform::DeviceNode("IOUSBHostDevice", "Cruzer")
                          .number("idVendor", 0x781, 16)
                          .number("idProduct", 0x5567, 16)
                          .text("USB Serial Number", serial));
  tree.medium.name = "Cruzer Media";
  tree.medium.text("BSD Name", std::string("disk-") + serial);
  tree.size = 64 * 1024;
  return tree;
}

// The whole medium of the stick with the serial number (released by the caller).
io_registry_entry_t mediumOf(const char* serial) {
  CFMutableDictionaryRef matching = IOServiceMatching("IOMedia");
  CFMutableDictionaryRef properties =
      CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  CFStringRef name = CFStringCreateWithCString(kCFAllocatorDefault, (std::string("disk-") + serial).c_str(),
                                               kCFStringEncodingUTF8);
  CFDictionarySetValue(properties, CFSTR("BSD Name"), name);
  CFDictionarySetValue(matching, CFSTR(kIOPropertyMatchKey), properties);
  CFRelease(name);
  CFRelease(properties);
  return IOServiceGetMatchingService(kIOMasterPortDefault, matching);
}

TEST(IORegistryPath, PluggedDevicesHavePathsOfTheirOwnUntilUnplugged) {
  qvp_platform::startKernel();
  qvp_kernel_platform::PluggedDevice* first = qvp_kernel_platform::plugDevice(stick("P1"));
  qvp_kernel_platform::PluggedDevice* second = qvp_kernel_platform::plugDevice(stick("P2"));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(qvp_kernel_platform::waitQuiet());

  io_registry_entry_t firstMedium = mediumOf("P1");
  io_registry_entry_t secondMedium = mediumOf("P2");
  ASSERT_NE(firstMedium, IO_OBJECT_NULL);
  ASSERT_NE(secondMedium, IO_OBJECT_NULL);
  const uint64_t firstId = entryId(firstMedium);
  const uint64_t secondId = entryId(secondMedium);
  EXPECT_NE(firstId, secondId);
  const std::string firstPath = entryPath(firstMedium);
  const std::string secondPath = entryPath(secondMedium);
  EXPECT_EQ(firstPath.rfind("IOService:/Cruzer@", 0), 0u) << firstPath;
  EXPECT_EQ(firstPath.substr(firstPath.size() - 34), "/IOBlockStorageDriver/Cruzer Media") << firstPath;
  EXPECT_NE(firstPath, secondPath) << "two sticks alike";
  EXPECT_EQ(idAtPath(firstPath), firstId);
  EXPECT_EQ(idAtPath(secondPath), secondId);

  // Every ancestor's path resolves to that ancestor.
  io_registry_entry_t entry = firstMedium;
  IOObjectRetain(entry);
  for (;;) {
    io_registry_entry_t parent = IO_OBJECT_NULL;
    const kern_return_t result = IORegistryEntryGetParentEntry(entry, kIOServicePlane, &parent);
    IOObjectRelease(entry);
    if (result != KERN_SUCCESS) break;
    const std::string path = entryPath(parent);
    if (path == "IOService:/") {  // the top of the service plane
      IOObjectRelease(parent);
      break;
    }
    EXPECT_EQ(firstPath.rfind(path, 0), 0u) << path;
    EXPECT_EQ(idAtPath(path), entryId(parent)) << path;
    entry = parent;
  }

  qvp_kernel_platform::unplugDevice(first);
  ASSERT_TRUE(qvp_kernel_platform::waitQuiet());
  EXPECT_EQ(idAtPath(firstPath), 0u) << "no longer registered";
  EXPECT_EQ(idAtPath(secondPath), secondId);
  EXPECT_EQ(entryId(firstMedium), firstId) << "the id stays the object's while it is held";
  IOObjectRelease(firstMedium);
  IOObjectRelease(secondMedium);
  qvp_kernel_platform::unplugDevice(second);
  EXPECT_TRUE(qvp_kernel_platform::waitQuiet());
}

}  // namespace
