#include "IOKitObjects.h"

#include <atomic>
#include <cstring>
#include <utility>

namespace qvp_platform_detail {

namespace {

// Names start above the task's own port name and below anything a test uses.
std::atomic<mach_port_t> g_nextName{0x1000};

std::map<io_object_t, Handle>& handles() {
  static auto* table = new std::map<io_object_t, Handle>;  // used by detached threads until the end
  return *table;
}

}  // namespace

HostEntry::~HostEntry() {
  for (const auto& property : properties) CFRelease(property.second);
}

void HostEntry::set(const char* key, CFTypeRef value) {
  if (value == nullptr) return;
  auto found = properties.find(key);
  if (found != properties.end()) CFRelease(found->second);
  properties[key] = value;
}

KernelRef::KernelRef(const OSObject* object) : object_(const_cast<OSObject*>(object)) {
  if (object_ != nullptr) object_->retain();
}

KernelRef::KernelRef(const KernelRef& other) : object_(other.object_) {
  if (object_ != nullptr) object_->retain();
}

KernelRef& KernelRef::operator=(const KernelRef& other) {
  if (other.object_ != nullptr) other.object_->retain();
  if (object_ != nullptr) object_->release();
  object_ = other.object_;
  return *this;
}

KernelRef::~KernelRef() {
  if (object_ != nullptr) object_->release();
}

std::mutex& objectsMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

mach_port_t newObjectName() { return g_nextName.fetch_add(1); }

io_object_t addHandle(Handle handle) {
  const io_object_t name = newObjectName();
  std::lock_guard<std::mutex> lock(objectsMutex());
  handles().emplace(name, std::move(handle));
  return name;
}

bool findHandle(io_object_t name, Handle& handle) {
  std::lock_guard<std::mutex> lock(objectsMutex());
  const auto found = handles().find(name);
  if (found == handles().end()) return false;
  handle = found->second;
  return true;
}

bool removeHandle(io_object_t name, Handle* removed) {
  Handle gone;
  {
    std::lock_guard<std::mutex> lock(objectsMutex());
    const auto found = handles().find(name);
    if (found == handles().end()) return false;
    gone = std::move(found->second);
    handles().erase(found);
  }
  if (removed != nullptr) *removed = std::move(gone);
  // What the handle held goes here, outside the lock.
  return true;
}

bool findEntry(io_object_t name, RegistryItem& item) {
  Handle handle;
  if (!findHandle(name, handle) || (!handle.entry.isHost() && handle.entry.kernelEntry() == nullptr)) return false;
  item = handle.entry;
  return true;
}

io_iterator_t addIterator(std::deque<RegistryItem> items) {
  Handle handle;
  handle.iterator = std::make_shared<Iterator>();
  handle.iterator->items = std::move(items);
  return addHandle(std::move(handle));
}

}  // namespace qvp_platform_detail

using namespace qvp_platform_detail;

extern "C" {

io_object_t IOIteratorNext(io_iterator_t iterator) {
  RegistryItem next;
  {
    std::lock_guard<std::mutex> lock(objectsMutex());
    const auto found = handles().find(iterator);
    if (found == handles().end() || !found->second.iterator) return IO_OBJECT_NULL;
    std::deque<RegistryItem>& items = found->second.iterator->items;
    if (items.empty()) return IO_OBJECT_NULL;
    next = std::move(items.front());
    items.pop_front();
  }
  Handle handle;
  handle.entry = std::move(next);
  return addHandle(std::move(handle));
}

kern_return_t IOObjectRetain(io_object_t object) {
  std::lock_guard<std::mutex> lock(objectsMutex());
  const auto found = handles().find(object);
  if (found == handles().end()) return kIOReturnBadArgument;
  ++found->second.references;
  return KERN_SUCCESS;
}

kern_return_t IOObjectRelease(io_object_t object) {
  Handle gone;
  {
    std::lock_guard<std::mutex> lock(objectsMutex());
    const auto found = handles().find(object);
    if (found == handles().end()) return kIOReturnBadArgument;
    if (--found->second.references > 0) return KERN_SUCCESS;
    gone = std::move(found->second);
    handles().erase(found);
  }
  // Kernel references and notifications are let go outside the lock.
  return KERN_SUCCESS;
}

Boolean IOObjectConformsTo(io_object_t object, const io_name_t className) {
  RegistryItem item;
  if (className == nullptr || !findEntry(object, item)) return false;
  if (item.isHost()) return item.host->className == className;
  return item.kernelEntry()->metaCast(className) != nullptr;
}

}  // extern "C"
