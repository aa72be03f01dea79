#include <CoreServices/CoreServices.h>
#include <IOKit/IOKitLib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "PlatformTestInterface.h"

namespace {

struct RegistryGuard {
  ~RegistryGuard() {
    qvp_platform::useSystemEthernetInterfaces();
    qvp_platform::setPlatformUuid(nullptr);
    qvp_platform::removeAllWifiInterfaces();
  }
};

std::string stringProperty(io_registry_entry_t entry, const char* key) {
  CFStringRef name = CFStringCreateWithCString(kCFAllocatorDefault, key, kCFStringEncodingUTF8);
  CFTypeRef value = IORegistryEntryCreateCFProperty(entry, name, kCFAllocatorDefault, 0);
  CFRelease(name);
  if (value == nullptr) return "<absent>";
  char buffer[128] = {};
  const bool isText = CFGetTypeID(value) == CFStringGetTypeID() &&
                      CFStringGetCString(static_cast<CFStringRef>(value), buffer, sizeof(buffer), kCFStringEncodingUTF8);
  CFRelease(value);
  return isText ? buffer : "<not text>";
}

std::vector<io_object_t> matchingServices(CFMutableDictionaryRef matching) {
  io_iterator_t iterator = IO_OBJECT_NULL;
  EXPECT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, matching, &iterator), KERN_SUCCESS);
  std::vector<io_object_t> found;
  while (io_object_t service = IOIteratorNext(iterator)) found.push_back(service);
  IOObjectRelease(iterator);
  return found;
}

TEST(IORegistry, EthernetInterfacesSitUnderControllersWithTheirAddresses) {
  RegistryGuard guard;
  qvp_platform::setEthernetInterfaces({"02:fc:00:00:00:01", "aa:bb:cc:dd:ee:ff"});
  const std::vector<io_object_t> all = matchingServices(IOServiceMatching("IOEthernetInterface"));
  EXPECT_EQ(all.size(), 2u);
  for (io_object_t service : all) IOObjectRelease(service);

  CFMutableDictionaryRef matching = IOServiceMatching("IOEthernetInterface");
  CFMutableDictionaryRef property =
      CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  CFDictionarySetValue(property, CFSTR("IOPrimaryInterface"), kCFBooleanTrue);
  CFDictionarySetValue(matching, CFSTR(kIOPropertyMatchKey), property);
  CFRelease(property);
  const std::vector<io_object_t> primary = matchingServices(matching);
  ASSERT_EQ(primary.size(), 1u);

  io_registry_entry_t controller = IO_OBJECT_NULL;
  ASSERT_EQ(IORegistryEntryGetParentEntry(primary[0], kIOServicePlane, &controller), KERN_SUCCESS);
  CFTypeRef address = IORegistryEntryCreateCFProperty(controller, CFSTR("IOMACAddress"), kCFAllocatorDefault, 0);
  ASSERT_NE(address, nullptr);
  ASSERT_EQ(CFGetTypeID(address), CFDataGetTypeID());
  ASSERT_EQ(CFDataGetLength(static_cast<CFDataRef>(address)), 6);
  const UInt8 expected[] = {0x02, 0xfc, 0x00, 0x00, 0x00, 0x01};
  EXPECT_EQ(memcmp(CFDataGetBytePtr(static_cast<CFDataRef>(address)), expected, 6), 0);
  CFRelease(address);
  EXPECT_EQ(IORegistryEntryCreateCFProperty(primary[0], CFSTR("IOMACAddress"), kCFAllocatorDefault, 0), nullptr);

  io_registry_entry_t platform = IO_OBJECT_NULL;
  ASSERT_EQ(IORegistryEntryGetParentEntry(controller, kIOServicePlane, &platform), KERN_SUCCESS);
  io_registry_entry_t above = IO_OBJECT_NULL;
  EXPECT_EQ(IORegistryEntryGetParentEntry(platform, kIOServicePlane, &above), kIOReturnNoDevice);
  IOObjectRelease(platform);
  IOObjectRelease(controller);
  IOObjectRelease(primary[0]);
  EXPECT_EQ(IOObjectRelease(primary[0]), kIOReturnBadArgument) << "already released";
}

TEST(IORegistry, NoInterfacesAndUnknownClassesMatchNothing) {
  RegistryGuard guard;
  qvp_platform::setEthernetInterfaces({});
  EXPECT_TRUE(matchingServices(IOServiceMatching("IOEthernetInterface")).empty());
  EXPECT_TRUE(matchingServices(IOServiceMatching("IO80211Interface")).empty()) << "no Wi-Fi until a test adds one";
  io_iterator_t iterator = IO_OBJECT_NULL;
  EXPECT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, nullptr, &iterator), kIOReturnBadArgument);
}

std::string dataProperty(io_registry_entry_t entry, const char* key) {
  CFStringRef name = CFStringCreateWithCString(kCFAllocatorDefault, key, kCFStringEncodingUTF8);
  CFTypeRef value = IORegistryEntryCreateCFProperty(entry, name, kCFAllocatorDefault, 0);
  CFRelease(name);
  if (value == nullptr) return "<absent>";
  std::string bytes = "<not data>";
  if (CFGetTypeID(value) == CFDataGetTypeID()) {
    const auto* start = reinterpret_cast<const char*>(CFDataGetBytePtr(static_cast<CFDataRef>(value)));
    bytes.assign(start, CFDataGetLength(static_cast<CFDataRef>(value)));
  }
  CFRelease(value);
  return bytes;
}

TEST(IORegistry, WifiInterfacesSitUnderControllersUntilRemoved) {
  RegistryGuard guard;
  qvp_platform::setEthernetInterfaces({"02:fc:00:00:00:01"});
  const unsigned first = qvp_platform::addWifiInterface(
      {"vendorid: 0x14e4\ndeviceid: 0x43ba\n", "Broadcom", "Wireless Network Adapter", "a4:83:e7:00:00:01"});
  const unsigned second = qvp_platform::addWifiInterface({"", "", "", ""});
  EXPECT_NE(first, second);

  std::vector<io_object_t> found = matchingServices(IOServiceMatching("IO80211Interface"));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(stringProperty(found[0], "IO80211HardwareVersion"), "vendorid: 0x14e4\ndeviceid: 0x43ba\n");
  EXPECT_EQ(stringProperty(found[0], "IOVendor"), "<absent>") << "the controller holds it";
  io_registry_entry_t controller = IO_OBJECT_NULL;
  ASSERT_EQ(IORegistryEntryGetParentEntry(found[0], kIOServicePlane, &controller), KERN_SUCCESS);
  EXPECT_TRUE(IOObjectConformsTo(controller, "IO80211Controller"));
  EXPECT_EQ(stringProperty(controller, "IOVendor"), "Broadcom");
  EXPECT_EQ(stringProperty(controller, "IOModel"), "Wireless Network Adapter");
  EXPECT_EQ(dataProperty(controller, "IOMACAddress"), std::string("\xa4\x83\xe7\x00\x00\x01", 6));
  io_registry_entry_t root = IO_OBJECT_NULL;
  ASSERT_EQ(IORegistryEntryGetParentEntry(controller, kIOServicePlane, &root), KERN_SUCCESS);
  EXPECT_TRUE(IOObjectConformsTo(root, "IOPlatformExpertDevice"));
  IOObjectRelease(root);
  IOObjectRelease(controller);

  EXPECT_EQ(stringProperty(found[1], "IO80211HardwareVersion"), "<absent>");
  ASSERT_EQ(IORegistryEntryGetParentEntry(found[1], kIOServicePlane, &controller), KERN_SUCCESS);
  EXPECT_EQ(dataProperty(controller, "IOMACAddress"), "<absent>");
  EXPECT_EQ(stringProperty(controller, "IOVendor"), "<absent>");
  IOObjectRelease(controller);
  for (io_object_t service : found) IOObjectRelease(service);

  const std::vector<io_object_t> ethernet = matchingServices(IOServiceMatching("IOEthernetInterface"));
  EXPECT_EQ(ethernet.size(), 1u) << "Wi-Fi is not Ethernet";
  for (io_object_t service : ethernet) IOObjectRelease(service);

  EXPECT_TRUE(qvp_platform::removeWifiInterface(first));
  EXPECT_FALSE(qvp_platform::removeWifiInterface(first)) << "already removed";
  found = matchingServices(IOServiceMatching("IO80211Interface"));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(stringProperty(found[0], "IO80211HardwareVersion"), "<absent>") << "the second one stays";
  IOObjectRelease(found[0]);
  EXPECT_TRUE(qvp_platform::removeWifiInterface(second));
  EXPECT_TRUE(matchingServices(IOServiceMatching("IO80211Interface")).empty());
}

TEST(IORegistry, RootCarriesThePlatformUuid) {
  RegistryGuard guard;
  qvp_platform::setPlatformUuid("12345678-abcd-ef01-2345-6789abcdef01");
  io_registry_entry_t root = IORegistryEntryFromPath(kIOMasterPortDefault, "IOService:/");
  ASSERT_NE(root, IO_OBJECT_NULL);
  EXPECT_EQ(stringProperty(root, "IOPlatformUUID"), "12345678-abcd-ef01-2345-6789abcdef01");
  IOObjectRelease(root);
  qvp_platform::setPlatformUuid("");
  root = IORegistryEntryFromPath(kIOMasterPortDefault, "IOService:/");
  EXPECT_EQ(stringProperty(root, "IOPlatformUUID"), "<absent>");
  IOObjectRelease(root);
  EXPECT_EQ(IORegistryEntryFromPath(kIOMasterPortDefault, "IOService:/nowhere"), IO_OBJECT_NULL);
}

TEST(CoreFoundationObjects, StringsDataAndDictionaries) {
  CFStringRef text = CFStringCreateWithCString(kCFAllocatorDefault, "caf\xc3\xa9", kCFStringEncodingUTF8);
  ASSERT_NE(text, nullptr);
  char buffer[8];
  EXPECT_TRUE(CFStringGetCString(text, buffer, sizeof(buffer), kCFStringEncodingUTF8));
  EXPECT_STREQ(buffer, "caf\xc3\xa9");
  EXPECT_FALSE(CFStringGetCString(text, buffer, 5, kCFStringEncodingUTF8)) << "no room for the NUL";
  EXPECT_FALSE(CFStringGetCString(text, buffer, sizeof(buffer), kCFStringEncodingASCII));
  EXPECT_EQ(CFStringCreateWithCString(kCFAllocatorDefault, "\xff", kCFStringEncodingUTF8), nullptr);
  EXPECT_TRUE(CFEqual(CFSTR("key"), CFSTR("key")));
  EXPECT_FALSE(CFEqual(CFSTR("key"), text));

  CFMutableDictionaryRef dictionary =
      CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  CFDictionarySetValue(dictionary, CFSTR("name"), text);
  CFRelease(text);  // the dictionary keeps its own reference
  CFStringRef key = CFStringCreateWithCString(kCFAllocatorDefault, "name", kCFStringEncodingUTF8);
  const void* value = CFDictionaryGetValue(dictionary, key);
  ASSERT_NE(value, nullptr);
  EXPECT_TRUE(CFStringGetCString(static_cast<CFStringRef>(value), buffer, sizeof(buffer), kCFStringEncodingUTF8));
  CFDictionarySetValue(dictionary, key, kCFBooleanFalse);
  EXPECT_EQ(CFDictionaryGetCount(dictionary), 1);
  EXPECT_EQ(CFDictionaryGetValue(dictionary, CFSTR("name")), kCFBooleanFalse);
  CFRelease(key);
  CFRelease(dictionary);
}

TEST(MachineName, IsTheHostName) {
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof(host) - 1), 0);
  CFStringRef name = CSCopyMachineName();
  ASSERT_NE(name, nullptr);
  char buffer[256];
  ASSERT_TRUE(CFStringGetCString(name, buffer, sizeof(buffer), kCFStringEncodingUTF8));
  EXPECT_STREQ(buffer, host);
  CFRelease(name);
}

}  // namespace
