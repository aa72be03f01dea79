#include <IOKit/IOKitLib.h>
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

#include "PlatformTestInterface.h"

namespace {

const char ROOT_PATH[] = "IOService:/";
const mach_port_t MASTER_PORT = 0x0b03;

// One registry entry; its properties are owned (one reference each).
struct Entry {
  std::string className;
  std::map<std::string, CFTypeRef> properties;
  std::shared_ptr<Entry> parent;

  explicit Entry(const char* name) : className(name) {}
  ~Entry() {
    for (const auto& property : properties) CFRelease(property.second);
  }
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;
  void set(const char* key, CFTypeRef value) {
    if (value != nullptr) properties[key] = value;
  }
};

struct Iterator {
  std::vector<std::shared_ptr<Entry>> entries;
  size_t next = 0;
};

// An object handed out to the caller: an entry or an iterator.
struct Handle {
  std::shared_ptr<Entry> entry;
  std::shared_ptr<Iterator> iterator;
  long references = 1;
};

std::mutex g_mutex;
std::map<io_object_t, Handle> g_handles;
io_object_t g_nextHandle = 0x1000;

bool g_ethernetOverridden = false;
std::vector<std::string> g_ethernetOverride;
bool g_uuidOverridden = false;
std::string g_uuidOverride;

io_object_t addHandle(Handle handle) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const io_object_t id = g_nextHandle++;
  g_handles.emplace(id, std::move(handle));
  return id;
}

bool findHandle(io_object_t id, Handle& handle) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const auto found = g_handles.find(id);
  if (found == g_handles.end()) return false;
  handle = found->second;
  return true;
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

std::shared_ptr<Entry> makeRoot() {
  std::string uuid;
  bool overridden;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    overridden = g_uuidOverridden;
    uuid = g_uuidOverride;
  }
  if (!overridden) uuid = systemPlatformUuid();
  auto root = std::make_shared<Entry>("IOPlatformExpertDevice");
  if (!uuid.empty()) {
    root->set("IOPlatformUUID", CFStringCreateWithCString(kCFAllocatorDefault, uuid.c_str(), kCFStringEncodingUTF8));
  }
  return root;
}

// The services as they are now: every Ethernet interface under its controller.
std::vector<std::shared_ptr<Entry>> currentServices() {
  const std::shared_ptr<Entry> root = makeRoot();
  std::vector<std::string> addresses;
  bool overridden;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    overridden = g_ethernetOverridden;
    addresses = g_ethernetOverride;
  }
  if (!overridden) addresses = systemEthernetAddresses();
  std::vector<std::shared_ptr<Entry>> services{root};
  bool primary = true;
  for (const std::string& address : addresses) {
    UInt8 bytes[6];
    if (!parseHardwareAddress(address, bytes)) continue;
    auto controller = std::make_shared<Entry>("IOEthernetController");
    controller->parent = root;
    controller->set("IOMACAddress", CFDataCreate(kCFAllocatorDefault, bytes, sizeof(bytes)));
    auto interface = std::make_shared<Entry>("IOEthernetInterface");
    interface->parent = controller;
    interface->set("IOPrimaryInterface", CFRetain(primary ? kCFBooleanTrue : kCFBooleanFalse));
    primary = false;
    services.push_back(controller);
    services.push_back(interface);
  }
  return services;
}

struct MatchState {
  const Entry* entry;
  bool matches;
};

void matchProperty(const void* key, const void* value, void* context) {
  auto* state = static_cast<MatchState*>(context);
  if (!state->matches) return;
  char name[256];
  if (CFGetTypeID(key) != CFStringGetTypeID() ||
      !CFStringGetCString(static_cast<CFStringRef>(key), name, sizeof(name), kCFStringEncodingUTF8)) {
    state->matches = false;
    return;
  }
  const auto found = state->entry->properties.find(name);
  state->matches = found != state->entry->properties.end() && CFEqual(found->second, value);
}

bool matches(const Entry& entry, CFDictionaryRef matching) {
  const void* providerClass = CFDictionaryGetValue(matching, CFSTR(kIOProviderClassKey));
  char className[256];
  if (providerClass == nullptr || CFGetTypeID(providerClass) != CFStringGetTypeID() ||
      !CFStringGetCString(static_cast<CFStringRef>(providerClass), className, sizeof(className),
                          kCFStringEncodingUTF8) ||
      entry.className != className) {
    return false;
  }
  const void* propertyMatch = CFDictionaryGetValue(matching, CFSTR(kIOPropertyMatchKey));
  if (propertyMatch == nullptr) return true;
  if (CFGetTypeID(propertyMatch) != CFDictionaryGetTypeID()) return false;
  MatchState state{&entry, true};
  CFDictionaryApplyFunction(static_cast<CFDictionaryRef>(propertyMatch), matchProperty, &state);
  return state.matches;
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

CFMutableDictionaryRef IOServiceMatching(const char* name) {
  if (name == nullptr) return nullptr;
  CFStringRef className = CFStringCreateWithCString(kCFAllocatorDefault, name, kCFStringEncodingUTF8);
  if (className == nullptr) return nullptr;
  CFMutableDictionaryRef matching =
      CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  CFDictionarySetValue(matching, CFSTR(kIOProviderClassKey), className);
  CFRelease(className);
  return matching;
}

kern_return_t IOServiceGetMatchingServices(mach_port_t, CFDictionaryRef matching, io_iterator_t* existing) {
  if (existing == nullptr || matching == nullptr || CFGetTypeID(matching) != CFDictionaryGetTypeID()) {
    if (matching != nullptr) CFRelease(matching);
    return kIOReturnBadArgument;
  }
  auto iterator = std::make_shared<Iterator>();
  for (const auto& entry : currentServices()) {
    if (matches(*entry, matching)) iterator->entries.push_back(entry);
  }
  CFRelease(matching);
  Handle handle;
  handle.iterator = iterator;
  *existing = addHandle(handle);
  return KERN_SUCCESS;
}

io_object_t IOIteratorNext(io_iterator_t iterator) {
  std::shared_ptr<Entry> next;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    const auto found = g_handles.find(iterator);
    if (found == g_handles.end() || !found->second.iterator) return IO_OBJECT_NULL;
    Iterator& state = *found->second.iterator;
    if (state.next >= state.entries.size()) return IO_OBJECT_NULL;
    next = state.entries[state.next++];
  }
  Handle handle;
  handle.entry = next;
  return addHandle(handle);
}

kern_return_t IOObjectRelease(io_object_t object) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const auto found = g_handles.find(object);
  if (found == g_handles.end()) return kIOReturnBadArgument;
  if (--found->second.references == 0) g_handles.erase(found);
  return KERN_SUCCESS;
}

kern_return_t IORegistryEntryGetParentEntry(io_registry_entry_t entry, const io_name_t plane,
                                           io_registry_entry_t* parent) {
  Handle handle;
  if (parent == nullptr || plane == nullptr || strcmp(plane, kIOServicePlane) != 0 || !findHandle(entry, handle) ||
      !handle.entry) {
    return kIOReturnBadArgument;
  }
  if (!handle.entry->parent) return kIOReturnNoDevice;
  Handle parentHandle;
  parentHandle.entry = handle.entry->parent;
  *parent = addHandle(parentHandle);
  return KERN_SUCCESS;
}

io_registry_entry_t IORegistryEntryFromPath(mach_port_t, const io_string_t path) {
  if (path == nullptr || strcmp(path, ROOT_PATH) != 0) return IO_OBJECT_NULL;
  Handle handle;
  handle.entry = makeRoot();
  return addHandle(handle);
}

CFTypeRef IORegistryEntryCreateCFProperty(io_registry_entry_t entry, CFStringRef key, CFAllocatorRef, IOOptionBits) {
  Handle handle;
  char name[256];
  if (key == nullptr || !findHandle(entry, handle) || !handle.entry ||
      !CFStringGetCString(key, name, sizeof(name), kCFStringEncodingUTF8)) {
    return nullptr;
  }
  const auto found = handle.entry->properties.find(name);
  return found != handle.entry->properties.end() ? CFRetain(found->second) : nullptr;
}

}  // extern "C"
