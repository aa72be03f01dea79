#include <IOKit/IOKitLib.h>
#include <IOKit/IOService.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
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
// The Wi-Fi interfaces tests added, in the order added, with the registry ids of
// their controller and interface.
struct ListedWifiInterface {
  unsigned id;
  qvp_platform::WifiInterface description;
  uint64_t controllerId;
  uint64_t interfaceId;
};
std::vector<ListedWifiInterface> g_wifiInterfaces;
unsigned g_nextWifiId = 1;
// The host's entries are made afresh at every listing; an object keeps its ids
// through them: the root always, an Ethernet controller and interface by the
// hardware address, a Wi-Fi pair from its addition to its removal. Their ids lie
// above every kernel entry's.
const uint64_t HOST_ID_BASE = 0x8000000000000000ULL;
const uint64_t ROOT_ID = HOST_ID_BASE;
uint64_t g_nextHostId = HOST_ID_BASE + 1;
struct EntryIds {
  uint64_t controller;
  uint64_t interface;
};
std::map<std::string, EntryIds> g_ethernetIds;

// Call with g_mutex held.
EntryIds newEntryIds() {
  EntryIds ids{g_nextHostId, g_nextHostId + 1};
  g_nextHostId += 2;
  return ids;
}

// A controller's location: its id within the host's ids, in hexadecimal, so
// that controllers of one class have paths of their own.
std::string controllerLocation(uint64_t id) {
  char text[20];
  snprintf(text, sizeof(text), "%llx", static_cast<unsigned long long>(id - HOST_ID_BASE));
  return text;
}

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
  root->registryId = ROOT_ID;
  if (!uuid.empty()) {
    root->set("IOPlatformUUID", CFStringCreateWithCString(kCFAllocatorDefault, uuid.c_str(), kCFStringEncodingUTF8));
  }
  return root;
}

CFStringRef copyText(const std::string& text) {
  return CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8);
}

// A Wi-Fi interface under its controller, both under `root`: controller first.
void addWifiServices(const ListedWifiInterface& listed, const std::shared_ptr<HostEntry>& root,
                     std::vector<std::shared_ptr<HostEntry>>& services) {
  const qvp_platform::WifiInterface& wifi = listed.description;
  auto controller = std::make_shared<HostEntry>("IO80211Controller");
  controller->parent = root;
  controller->registryId = listed.controllerId;
  controller->location = controllerLocation(listed.controllerId);
  if (!wifi.vendor.empty()) controller->set("IOVendor", copyText(wifi.vendor));
  if (!wifi.model.empty()) controller->set("IOModel", copyText(wifi.model));
  UInt8 bytes[6];
  if (!wifi.hardwareAddress.empty() && parseHardwareAddress(wifi.hardwareAddress, bytes)) {
    controller->set("IOMACAddress", CFDataCreate(kCFAllocatorDefault, bytes, sizeof(bytes)));
  }
  auto interface = std::make_shared<HostEntry>("IO80211Interface");
  interface->parent = controller;
  interface->registryId = listed.interfaceId;
  if (!wifi.hardwareVersion.empty()) interface->set("IO80211HardwareVersion", copyText(wifi.hardwareVersion));
  services.push_back(controller);
  services.push_back(interface);
}

// The services as they are now: every Ethernet and Wi-Fi interface under its
// controller.
std::vector<std::shared_ptr<HostEntry>> currentServices() {
  const std::shared_ptr<HostEntry> root = makeRoot();
  std::vector<std::string> addresses;
  bool overridden;
  std::vector<ListedWifiInterface> wifiInterfaces;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    overridden = g_ethernetOverridden;
    addresses = g_ethernetOverride;
    wifiInterfaces = g_wifiInterfaces;
  }
  if (!overridden) addresses = systemEthernetAddresses();
  std::vector<std::shared_ptr<HostEntry>> services{root};
  bool primary = true;
  for (const std::string& address : addresses) {
    UInt8 bytes[6];
    if (!parseHardwareAddress(address, bytes)) continue;
    EntryIds ids;
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      auto known = g_ethernetIds.find(address);
      if (known == g_ethernetIds.end()) known = g_ethernetIds.emplace(address, newEntryIds()).first;
      ids = known->second;
    }
    auto controller = std::make_shared<HostEntry>("IOEthernetController");
    controller->parent = root;
    controller->registryId = ids.controller;
    controller->location = controllerLocation(ids.controller);
    controller->set("IOMACAddress", CFDataCreate(kCFAllocatorDefault, bytes, sizeof(bytes)));
    auto interface = std::make_shared<HostEntry>("IOEthernetInterface");
    interface->parent = controller;
    interface->registryId = ids.interface;
    interface->set("IOPrimaryInterface", CFRetain(primary ? kCFBooleanTrue : kCFBooleanFalse));
    primary = false;
    services.push_back(controller);
    services.push_back(interface);
  }
  for (const ListedWifiInterface& wifi : wifiInterfaces) addWifiServices(wifi, root, services);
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

// The kernel entry below `entry` whose path is `path`, depth first.
bool findKernelEntry(const IORegistryEntry* entry, const std::string& path, RegistryItem& found) {
  OSIterator* children = entry->getChildIterator(gIOServicePlane);
  if (children == nullptr) return false;
  bool matched = false;
  while (!matched) {
    const IORegistryEntry* child = OSDynamicCast(IORegistryEntry, children->getNextObject());
    if (child == nullptr) break;
    RegistryItem item;
    item.kernel = qvp_platform_detail::KernelRef(child);
    std::string childPath;
    if (!qvp_platform_detail::servicePath(item, childPath)) continue;
    if (childPath == path) {
      found = item;
      matched = true;
    } else if (path.compare(0, childPath.size() + 1, childPath + "/") == 0) {
      matched = findKernelEntry(child, path, found);
    }
  }
  children->release();
  return matched;
}

// The registered entry of a path that IORegistryEntryGetPath gave, in either
// registry.
bool findEntryByPath(const std::string& path, RegistryItem& found) {
  if (path == ROOT_PATH) {
    found.host = makeRoot();
    return true;
  }
  for (const auto& entry : currentServices()) {
    RegistryItem item;
    item.host = entry;
    std::string entryPath;
    if (qvp_platform_detail::servicePath(item, entryPath) && entryPath == path) {
      found = item;
      return true;
    }
  }
  if (path.compare(0, sizeof(ROOT_PATH) - 1, ROOT_PATH) != 0) return false;
  qvp_platform_detail::ensureKernelStarted();
  return findKernelEntry(IOService::getServiceRoot(), path, found);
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

unsigned addWifiInterface(const WifiInterface& interface) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const unsigned id = g_nextWifiId++;
  const EntryIds ids = newEntryIds();
  g_wifiInterfaces.push_back({id, interface, ids.controller, ids.interface});
  return id;
}

bool removeWifiInterface(unsigned id) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (auto listed = g_wifiInterfaces.begin(); listed != g_wifiInterfaces.end(); ++listed) {
    if (listed->id != id) continue;
    g_wifiInterfaces.erase(listed);
    return true;
  }
  return false;
}

void removeAllWifiInterfaces() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_wifiInterfaces.clear();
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
  if (path == nullptr) return IO_OBJECT_NULL;
  qvp_platform_detail::Handle handle;
  if (!findEntryByPath(path, handle.entry)) return IO_OBJECT_NULL;
  return qvp_platform_detail::addHandle(std::move(handle));
}

}  // extern "C"
