#include <IOKit/IOKitLib.h>
#include <IOKit/IOService.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IOKitObjects.h"
#include "KernelObjectConversion.h"
#include "KernelStartup.h"
#include "PlatformTestInterface.h"

using qvp_platform_detail::HostEntry;
using qvp_platform_detail::RegistryItem;

namespace {

const char ROOT_PATH[] = "IOService:/";
const mach_port_t MASTER_PORT = 0x0b03;

// The host registry's test settings.
std::mutex g_mutex;
bool g_ethernetOverridden = false;
std::vector<std::string> g_ethernetOverride;
bool g_uuidOverridden = false;
std::string g_uuidOverride;

std::string formatHardwareAddress(const unsigned char* bytes) {
  char text[18];
  snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", bytes[0], bytes[1], bytes[2], bytes[3], bytes[4],
           bytes[5]);
  return text;
}

bool parseHardwareAddress(const std::string& text, UInt8* bytes) {
  unsigned values[6];
  char extra;
  if (sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x%c", &values[0], &values[1], &values[2], &values[3], &values[4],
             &values[5], &extra) != 6) {
    return false;
  }
  for (int i = 0; i < 6; ++i) {
    if (values[i] > 0xff) return false;
    bytes[i] = static_cast<UInt8>(values[i]);
  }
  return true;
}

// The hardware addresses of the non-loopback interfaces, in the system's order.
std::vector<std::string> systemEthernetAddresses() {
  std::vector<std::string> addresses;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return addresses;
  for (const ifaddrs* item = list; item != nullptr; item = item->ifa_next) {
    if (item->ifa_addr == nullptr || item->ifa_addr->sa_family != AF_PACKET) continue;
    if ((item->ifa_flags & IFF_LOOPBACK) != 0) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(item->ifa_addr);
    if (link->sll_halen != 6) continue;
    static const unsigned char zero[6] = {};
    if (memcmp(link->sll_addr, zero, 6) == 0) continue;
    addresses.push_back(formatHardwareAddress(link->sll_addr));
  }
  freeifaddrs(list);
  return addresses;
}

// The machine id as a UUID text, empty when there is none.
std::string systemPlatformUuid() {
  std::ifstream file("/etc/machine-id");
  std::string id;
  if (!std::getline(file, id) || id.size() != 32) return std::string();
  return id.substr(0, 8) + "-" + id.substr(8, 4) + "-" + id.substr(12, 4) + "-" + id.substr(16, 4) + "-" +
         id.substr(20);
}

std::shared_ptr<HostEntry> makeRoot() {
  std::string uuid;
  bool overridden;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    overridden = g_uuidOverridden;
    uuid = g_uuidOverride;
  }
  if (!overridden) uuid = systemPlatformUuid();
  auto root = std::make_shared<HostEntry>("IOPlatformExpertDevice");
  if (!uuid.empty()) {
    root->set("IOPlatformUUID", CFStringCreateWithCString(kCFAllocatorDefault, uuid.c_str(), kCFStringEncodingUTF8));
  }
  return root;
}

// The services as they are now: every Ethernet interface under its controller.
std::vector<std::shared_ptr<HostEntry>> currentServices() {
  const std::shared_ptr<HostEntry> root = makeRoot();
  std::vector<std::string> addresses;
  bool overridden;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    overridden = g_ethernetOverridden;
    addresses = g_ethernetOverride;
  }
  if (!overridden) addresses = systemEthernetAddresses();
  std::vector<std::shared_ptr<HostEntry>> services{root};
  bool primary = true;
  for (const std::string& address : addresses) {
    UInt8 bytes[6];
    if (!parseHardwareAddress(address, bytes)) continue;
    auto controller = std::make_shared<HostEntry>("IOEthernetController");
    controller->parent = root;
    controller->set("IOMACAddress", CFDataCreate(kCFAllocatorDefault, bytes, sizeof(bytes)));
    auto interface = std::make_shared<HostEntry>("IOEthernetInterface");
    interface->parent = controller;
    interface->set("IOPrimaryInterface", CFRetain(primary ? kCFBooleanTrue : kCFBooleanFalse));
    primary = false;
    services.push_back(controller);
    services.push_back(interface);
  }
  return services;
}

struct MatchState {
  const HostEntry* entry;
  bool matches;
};

void matchProperty(const void* key, const void* value, void* context) {
  auto* state = static_cast<MatchState*>(context);
  if (!state->matches) return;
  if (CFGetTypeID(key) != CFStringGetTypeID()) {
    state->matches = false;
    return;
  }
  const auto found = state->entry->properties.find(qvp_platform_detail::stringText(static_cast<CFStringRef>(key)));
  state->matches = found != state->entry->properties.end() && CFEqual(found->second, value);
}

// A key of the matching dictionary that must equal the text, when it is given.
bool textMatches(CFDictionaryRef matching, CFStringRef key, const std::string& text) {
  const void* wanted = CFDictionaryGetValue(matching, key);
  if (wanted == nullptr) return true;
  return CFGetTypeID(wanted) == CFStringGetTypeID() &&
         qvp_platform_detail::stringText(static_cast<CFStringRef>(wanted)) == text;
}

// Host entries are named after their class and derive from no other.
bool hostMatches(const HostEntry& entry, CFDictionaryRef matching) {
  if (CFDictionaryGetValue(matching, CFSTR(kIOProviderClassKey)) == nullptr &&
      CFDictionaryGetValue(matching, CFSTR(kIONameMatchKey)) == nullptr) {
    return false;
  }
  if (!textMatches(matching, CFSTR(kIOProviderClassKey), entry.className) ||
      !textMatches(matching, CFSTR(kIONameMatchKey), entry.className)) {
    return false;
  }
  const void* propertyMatch = CFDictionaryGetValue(matching, CFSTR(kIOPropertyMatchKey));
  if (propertyMatch == nullptr) return true;
  if (CFGetTypeID(propertyMatch) != CFDictionaryGetTypeID()) return false;
  MatchState state{&entry, true};
  CFDictionaryApplyFunction(static_cast<CFDictionaryRef>(propertyMatch), matchProperty, &state);
  return state.matches;
}

// The registered services of the kernel that match, in registration order.
bool addKernelMatches(CFDictionaryRef matching, std::deque<RegistryItem>& items) {
  qvp_platform_detail::ensureKernelStarted();
  OSDictionary* table = qvp_platform_detail::copyKernelMatching(matching);
  if (table == nullptr) return false;
  OSIterator* services = IOService::getMatchingServices(table);
  table->release();
  if (services == nullptr) return false;
  while (OSObject* service = services->getNextObject()) {
    RegistryItem item;
    item.kernel = qvp_platform_detail::KernelRef(service);
    items.push_back(item);
  }
  services->release();
  return true;
}

// A matching dictionary of one text key.
CFMutableDictionaryRef matchingOne(const char* key, const char* text) {
  if (text == nullptr) return nullptr;
  CFStringRef value = CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingUTF8);
  if (value == nullptr) return nullptr;
  CFStringRef cfKey = CFStringCreateWithCString(kCFAllocatorDefault, key, kCFStringEncodingUTF8);
  CFMutableDictionaryRef matching =
      CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  CFDictionarySetValue(matching, cfKey, value);
  CFRelease(cfKey);
  CFRelease(value);
  return matching;
}

}  // namespace

namespace qvp_platform {

void setEthernetInterfaces(const std::vector<std::string>& hardwareAddresses) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_ethernetOverridden = true;
  g_ethernetOverride = hardwareAddresses;
}

void useSystemEthernetInterfaces() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_ethernetOverridden = false;
  g_ethernetOverride.clear();
}

void setPlatformUuid(const char* uuid) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_uuidOverridden = uuid != nullptr;
  g_uuidOverride = uuid != nullptr ? uuid : "";
}

}  // namespace qvp_platform

extern "C" {

const mach_port_t kIOMasterPortDefault = MACH_PORT_NULL;

kern_return_t IOMasterPort(mach_port_t, mach_port_t* masterPort) {
  if (masterPort == nullptr) return kIOReturnBadArgument;
  *masterPort = MASTER_PORT;
  return KERN_SUCCESS;
}

CFMutableDictionaryRef IOServiceMatching(const char* name) { return matchingOne(kIOProviderClassKey, name); }

CFMutableDictionaryRef IOServiceNameMatching(const char* name) { return matchingOne(kIONameMatchKey, name); }

kern_return_t IOServiceGetMatchingServices(mach_port_t, CFDictionaryRef matching, io_iterator_t* existing) {
  if (existing == nullptr || matching == nullptr || CFGetTypeID(matching) != CFDictionaryGetTypeID()) {
    if (matching != nullptr) CFRelease(matching);
    return kIOReturnBadArgument;
  }
  std::deque<RegistryItem> items;
  for (const auto& entry : currentServices()) {
    if (!hostMatches(*entry, matching)) continue;
    RegistryItem item;
    item.host = entry;
    items.push_back(item);
  }
  const bool matched = addKernelMatches(matching, items);
  CFRelease(matching);
  if (!matched) return kIOReturnBadArgument;
  *existing = qvp_platform_detail::addIterator(std::move(items));
  return KERN_SUCCESS;
}

io_service_t IOServiceGetMatchingService(mach_port_t masterPort, CFDictionaryRef matching) {
  io_iterator_t iterator = IO_OBJECT_NULL;
  if (IOServiceGetMatchingServices(masterPort, matching, &iterator) != KERN_SUCCESS) return IO_OBJECT_NULL;
  const io_service_t first = IOIteratorNext(iterator);
  IOObjectRelease(iterator);
  return first;
}

io_registry_entry_t IORegistryEntryFromPath(mach_port_t, const io_string_t path) {
  if (path == nullptr || strcmp(path, ROOT_PATH) != 0) return IO_OBJECT_NULL;
  qvp_platform_detail::Handle handle;
  handle.entry.host = makeRoot();
  return qvp_platform_detail::addHandle(std::move(handle));
}

}  // extern "C"
