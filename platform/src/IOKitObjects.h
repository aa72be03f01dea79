#pragma once
// The objects that user-space IOKit hands out by name (io_object_t): registry
// entries (of the host's own registry or of the kernel stand-in), iterators,
// user-client connections and matching notifications. Every name, and every port
// name of mach/mach.h, comes from one name space.

#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/IOKitLib.h>
#include <IOKit/IORegistryEntry.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace qvp_platform_detail {

// One entry of the host's registry; its properties are owned (one reference each).
struct HostEntry {
  std::string className;
  // Told apart from its siblings of the same class by its location, when it has one.
  std::string location;
  // What IORegistryEntryGetRegistryEntryID answers; the same for every listing of
  // one object.
  uint64_t registryId = 0;
  std::map<std::string, CFTypeRef> properties;
  std::shared_ptr<HostEntry> parent;

  explicit HostEntry(const char* name) : className(name) {}
  ~HostEntry();
  HostEntry(const HostEntry&) = delete;
  HostEntry& operator=(const HostEntry&) = delete;
  // Takes the caller's reference of `value`; nothing for null.
  void set(const char* key, CFTypeRef value);
};

// A kernel object held with one reference for as long as this lives.
class KernelRef {
 public:
  KernelRef() = default;
  // Adds a reference of its own.
  explicit KernelRef(const OSObject* object);
  KernelRef(const KernelRef& other);
  KernelRef& operator=(const KernelRef& other);
  ~KernelRef();

  OSObject* get() const { return object_; }
  IORegistryEntry* entry() const { return OSDynamicCast(IORegistryEntry, object_); }

 private:
  OSObject* object_ = nullptr;
};

// One registry entry, of either registry.
struct RegistryItem {
  std::shared_ptr<HostEntry> host;
  KernelRef kernel;

  bool isHost() const { return host != nullptr; }
  IORegistryEntry* kernelEntry() const { return kernel.entry(); }
};

// The entries still to come, taken from the front. Guarded by objectsMutex().
struct Iterator {
  std::deque<RegistryItem> items;
};

struct Connection;
struct MatchingNotification;

// What one name stands for.
struct Handle {
  RegistryItem entry;
  std::shared_ptr<Iterator> iterator;
  std::shared_ptr<Connection> connection;
  // A notification's handle also carries its iterator.
  std::shared_ptr<MatchingNotification> notification;
  long references = 1;
};

std::mutex& objectsMutex();

// A new name, never used before in this process.
mach_port_t newObjectName();
// Names the handle; the name carries one reference.
io_object_t addHandle(Handle handle);
// A copy of the handle of the name; false for an unknown name.
bool findHandle(io_object_t name, Handle& handle);
// Removes the name whatever its references; false for an unknown name.
bool removeHandle(io_object_t name, Handle* removed);

// The entry of a name, false when the name is not a registry entry.
bool findEntry(io_object_t name, RegistryItem& item);
// A new name for an iterator over the items.
io_iterator_t addIterator(std::deque<RegistryItem> items);

// The entry's path in the service plane: "IOService:/" and the names of the
// entries below the top of its tree (the host's root, the kernel's service root)
// down to itself, each with "@" and its location when it has one, joined by '/'.
// False for a kernel entry that is not attached below the service root.
bool servicePath(const RegistryItem& item, std::string& path);

}  // namespace qvp_platform_detail
