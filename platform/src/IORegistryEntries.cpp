// Reading and setting what one registry entry holds, for entries of either
// registry.

#include <IOKit/IOKitLib.h>
#include <IOKit/IOService.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "IOKitObjects.h"
#include "KernelObjectConversion.h"
#include "KernelStartup.h"

using qvp_platform_detail::HostEntry;
using qvp_platform_detail::KernelRef;
using qvp_platform_detail::RegistryItem;

namespace {

bool isServicePlane(const char* plane) { return plane != nullptr && strcmp(plane, kIOServicePlane) == 0; }

// The first parent in the service plane; false at the top of the tree.
bool parentOf(const RegistryItem& item, RegistryItem& parent) {
  if (item.isHost()) {
    if (!item.host->parent) return false;
    parent.host = item.host->parent;
    return true;
  }
  OSIterator* parents = item.kernelEntry()->getParentIterator(gIOServicePlane);
  if (parents == nullptr) return false;
  OSObject* first = parents->getNextObject();
  if (first != nullptr) parent.kernel = qvp_platform_detail::KernelRef(first);
  parents->release();
  return first != nullptr;
}

// The entry's name in a path: its registry name, and "@" with its location.
std::string pathComponent(const RegistryItem& item) {
  std::string component;
  const char* location = nullptr;
  if (item.isHost()) {
    component = item.host->className;
    if (!item.host->location.empty()) location = item.host->location.c_str();
  } else {
    const char* name = item.kernelEntry()->getName();
    component = name != nullptr ? name : "";
    location = item.kernelEntry()->getLocation();
  }
  if (location != nullptr) component += std::string("@") + location;
  return component;
}

CFTypeRef copyProperty(const RegistryItem& item, CFStringRef key) {
  const std::string name = qvp_platform_detail::stringText(key);
  if (name.empty()) return nullptr;
  if (item.isHost()) {
    const auto found = item.host->properties.find(name);
    return found != item.host->properties.end() ? CFRetain(found->second) : nullptr;
  }
  OSObject* value = item.kernelEntry()->copyProperty(name.c_str());
  CFTypeRef copy = qvp_platform_detail::copyAsCoreFoundation(value);
  if (value != nullptr) value->release();
  return copy;
}

}  // namespace

namespace qvp_platform_detail {

bool servicePath(const RegistryItem& item, std::string& path) {
  std::vector<std::string> components;
  if (item.isHost()) {
    for (std::shared_ptr<HostEntry> entry = item.host; entry->parent; entry = entry->parent) {
      RegistryItem step;
      step.host = entry;
      components.push_back(pathComponent(step));
    }
  } else {
    // Every service of the kernel hangs below its service root.
    const IORegistryEntry* root = IOService::getServiceRoot();
    const IORegistryEntry* entry = item.kernelEntry();
    while (entry != root) {
      if (entry == nullptr) return false;
      RegistryItem step;
      step.kernel = KernelRef(entry);
      components.push_back(pathComponent(step));
      entry = entry->getParentEntry(gIOServicePlane);
    }
  }
  path = "IOService:";
  for (auto component = components.rbegin(); component != components.rend(); ++component) path += "/" + *component;
  if (components.empty()) path += "/";
  return true;
}

}  // namespace qvp_platform_detail

extern "C" {

kern_return_t IORegistryEntryGetRegistryEntryID(io_registry_entry_t entry, uint64_t* entryID) {
  RegistryItem item;
  if (entryID == nullptr || !qvp_platform_detail::findEntry(entry, item)) return kIOReturnBadArgument;
  *entryID = item.isHost() ? item.host->registryId : item.kernelEntry()->getRegistryEntryID();
  return KERN_SUCCESS;
}

kern_return_t IORegistryEntryGetPath(io_registry_entry_t entry, const io_name_t plane, io_string_t path) {
  RegistryItem item;
  if (path == nullptr || !isServicePlane(plane) || !qvp_platform_detail::findEntry(entry, item)) {
    return kIOReturnBadArgument;
  }
  std::string text;
  if (!qvp_platform_detail::servicePath(item, text)) return kIOReturnNoDevice;
  if (text.size() >= sizeof(io_string_t)) return kIOReturnBadArgument;
  memcpy(path, text.c_str(), text.size() + 1);
  return KERN_SUCCESS;
}

kern_return_t IORegistryEntryGetParentEntry(io_registry_entry_t entry, const io_name_t plane,
                                           io_registry_entry_t* parent) {
  RegistryItem item;
  if (parent == nullptr || !isServicePlane(plane) || !qvp_platform_detail::findEntry(entry, item)) {
    return kIOReturnBadArgument;
  }
  RegistryItem above;
  if (!parentOf(item, above)) return kIOReturnNoDevice;
  qvp_platform_detail::Handle handle;
  handle.entry = above;
  *parent = qvp_platform_detail::addHandle(std::move(handle));
  return KERN_SUCCESS;
}

kern_return_t IORegistryEntryGetName(io_registry_entry_t entry, io_name_t name) {
  RegistryItem item;
  if (name == nullptr || !qvp_platform_detail::findEntry(entry, item)) return kIOReturnBadArgument;
  const char* text = item.isHost() ? item.host->className.c_str() : item.kernelEntry()->getName();
  snprintf(name, sizeof(io_name_t), "%s", text != nullptr ? text : "");
  return KERN_SUCCESS;
}

CFTypeRef IORegistryEntryCreateCFProperty(io_registry_entry_t entry, CFStringRef key, CFAllocatorRef, IOOptionBits) {
  RegistryItem item;
  if (key == nullptr || !qvp_platform_detail::findEntry(entry, item)) return nullptr;
  return copyProperty(item, key);
}

CFTypeRef IORegistryEntrySearchCFProperty(io_registry_entry_t entry, const io_name_t plane, CFStringRef key,
                                          CFAllocatorRef, IOOptionBits options) {
  RegistryItem item;
  if (key == nullptr || !isServicePlane(plane) || !qvp_platform_detail::findEntry(entry, item)) return nullptr;
  CFTypeRef value = copyProperty(item, key);
  if (value != nullptr || (options & kIORegistryIterateParents) == 0) return value;
  const bool recursive = (options & kIORegistryIterateRecursively) != 0;
  RegistryItem above;
  while (value == nullptr && parentOf(item, above)) {
    value = copyProperty(above, key);
    if (!recursive) break;
    item = above;
    above = RegistryItem();
  }
  return value;
}

kern_return_t IORegistryEntrySetCFProperty(io_registry_entry_t entry, CFStringRef propertyName, CFTypeRef property) {
  RegistryItem item;
  if (propertyName == nullptr || property == nullptr || !qvp_platform_detail::findEntry(entry, item)) {
    return kIOReturnBadArgument;
  }
  if (item.isHost()) return kIOReturnUnsupported;
  OSObject* value = qvp_platform_detail::copyAsKernelObject(property);
  if (value == nullptr) return kIOReturnBadArgument;
  OSDictionary* properties = OSDictionary::withCapacity(1);
  const std::string name = qvp_platform_detail::stringText(propertyName);
  kern_return_t result = kIOReturnNoMemory;
  if (properties != nullptr && properties->setObject(name.c_str(), value)) {
    qvp_platform_detail::actAsProcessTask();
    result = item.kernelEntry()->setProperties(properties);
  }
  if (properties != nullptr) properties->release();
  value->release();
  return result;
}

}  // extern "C"
