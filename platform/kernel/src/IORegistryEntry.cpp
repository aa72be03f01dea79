#include <IOKit/IORegistryEntry.h>

#include <algorithm>
#include <atomic>

#include "platform/kernel/src/RegistryTree.h"

OSDefineMetaClassAndStructors(IORegistryEntry, OSObject)

const IORegistryPlane* gIOServicePlane = nullptr;

namespace qvp_kernel_platform {
namespace detail {

std::recursive_mutex& registryTreeLock() {
  static std::recursive_mutex* lock = new std::recursive_mutex;  // used until the very end
  return *lock;
}

}  // namespace detail
}  // namespace qvp_kernel_platform

namespace {

using qvp_kernel_platform::detail::registryTreeLock;

// An iterator over a snapshot of entries; it holds them.
OSIterator* snapshotIterator(const std::vector<IORegistryEntry*>& entries) {
  OSSet* set = OSSet::withCapacity(static_cast<unsigned int>(entries.size()));
  if (set == nullptr) return nullptr;
  for (IORegistryEntry* entry : entries) set->setObject(entry);
  OSIterator* iterator = OSCollectionIterator::withCollection(set);
  set->release();
  return iterator;
}

}  // namespace

uint64_t IORegistryEntry::newRegistryEntryId() {
  // Counted from where the system's own ids start.
  static std::atomic<uint64_t> next{0x100000100};
  return next.fetch_add(1);
}

bool IORegistryEntry::init(OSDictionary* dictionary) {
  if (!OSObject::init()) return false;
  properties_ = dictionary != nullptr ? OSDictionary::withDictionary(dictionary) : OSDictionary::withCapacity(8);
  return properties_ != nullptr;
}

void IORegistryEntry::free() {
  OSSafeReleaseNULL(properties_);
  OSSafeReleaseNULL(name_);
  OSSafeReleaseNULL(location_);
  OSObject::free();
}

OSObject* IORegistryEntry::getProperty(const char* key) const {
  std::lock_guard<std::recursive_mutex> guard(propertyLock_);
  return properties_ == nullptr ? nullptr : properties_->getObject(key);
}

OSObject* IORegistryEntry::getProperty(const OSSymbol* key) const {
  std::lock_guard<std::recursive_mutex> guard(propertyLock_);
  return properties_ == nullptr ? nullptr : properties_->getObject(key);
}

OSObject* IORegistryEntry::getProperty(const OSString* key) const {
  std::lock_guard<std::recursive_mutex> guard(propertyLock_);
  return properties_ == nullptr ? nullptr : properties_->getObject(key);
}

OSObject* IORegistryEntry::copyProperty(const char* key) const {
  std::lock_guard<std::recursive_mutex> guard(propertyLock_);
  OSObject* value = properties_ == nullptr ? nullptr : properties_->getObject(key);
  if (value != nullptr) value->retain();
  return value;
}

bool IORegistryEntry::setProperty(const char* key, OSObject* value) {
  std::lock_guard<std::recursive_mutex> guard(propertyLock_);
  return properties_ != nullptr && properties_->setObject(key, value);
}

bool IORegistryEntry::setProperty(const OSSymbol* key, OSObject* value) {
  std::lock_guard<std::recursive_mutex> guard(propertyLock_);
  return properties_ != nullptr && properties_->setObject(key, value);
}

bool IORegistryEntry::setProperty(const OSString* key, OSObject* value) {
  std::lock_guard<std::recursive_mutex> guard(propertyLock_);
  return properties_ != nullptr && properties_->setObject(key, value);
}

bool IORegistryEntry::setProperty(const char* key, const char* text) {
  OSString* value = OSString::withCString(text);
  if (value == nullptr) return false;
  const bool stored = setProperty(key, value);
  value->release();
  return stored;
}

bool IORegistryEntry::setProperty(const char* key, bool value) {
  return setProperty(key, static_cast<OSObject*>(OSBoolean::withBoolean(value)));
}

bool IORegistryEntry::setProperty(const char* key, unsigned long long value, unsigned int numberOfBits) {
  OSNumber* number = OSNumber::withNumber(value, numberOfBits);
  if (number == nullptr) return false;
  const bool stored = setProperty(key, number);
  number->release();
  return stored;
}

bool IORegistryEntry::setProperty(const char* key, void* bytes, unsigned int length) {
  OSData* data = OSData::withBytes(bytes, length);
  if (data == nullptr) return false;
  const bool stored = setProperty(key, data);
  data->release();
  return stored;
}

void IORegistryEntry::removeProperty(const char* key) {
  std::lock_guard<std::recursive_mutex> guard(propertyLock_);
  if (properties_ != nullptr) properties_->removeObject(key);
}

OSDictionary* IORegistryEntry::dictionaryWithProperties() const {
  std::lock_guard<std::recursive_mutex> guard(propertyLock_);
  return properties_ == nullptr ? nullptr : OSDictionary::withDictionary(properties_);
}

IOReturn IORegistryEntry::setProperties(OSObject* properties) {
  (void)properties;
  return kIOReturnUnsupported;
}

const char* IORegistryEntry::getName(const IORegistryPlane* plane) const {
  (void)plane;
  std::lock_guard<std::recursive_mutex> guard(propertyLock_);
  return name_ != nullptr ? name_->getCStringNoCopy() : getMetaClass()->getClassName();
}

void IORegistryEntry::setName(const char* name, const IORegistryPlane* plane) {
  (void)plane;
  const OSSymbol* symbol = OSSymbol::withCString(name);
  if (symbol == nullptr) return;
  std::lock_guard<std::recursive_mutex> guard(propertyLock_);
  if (name_ != nullptr) name_->release();
  name_ = symbol;
}

const char* IORegistryEntry::getLocation(const IORegistryPlane* plane) const {
  (void)plane;
  std::lock_guard<std::recursive_mutex> guard(propertyLock_);
  return location_ != nullptr ? location_->getCStringNoCopy() : nullptr;
}

void IORegistryEntry::setLocation(const char* location, const IORegistryPlane* plane) {
  (void)plane;
  const OSSymbol* symbol = OSSymbol::withCString(location);
  if (symbol == nullptr) return;
  std::lock_guard<std::recursive_mutex> guard(propertyLock_);
  if (location_ != nullptr) location_->release();
  location_ = symbol;
}

bool IORegistryEntry::attachToParent(IORegistryEntry* parent, const IORegistryPlane* plane) {
  (void)plane;
  if (parent == nullptr || parent == this) return false;
  std::lock_guard<std::recursive_mutex> guard(registryTreeLock());
  if (isParent(parent)) return true;
  parent->retain();
  parents_.push_back(parent);
  retain();
  parent->children_.push_back(this);
  return true;
}

void IORegistryEntry::detachFromParent(IORegistryEntry* parent, const IORegistryPlane* plane) {
  (void)plane;
  std::unique_lock<std::recursive_mutex> guard(registryTreeLock());
  auto link = std::find(parents_.begin(), parents_.end(), parent);
  if (link == parents_.end()) return;
  parents_.erase(link);
  auto back = std::find(parent->children_.begin(), parent->children_.end(), this);
  if (back != parent->children_.end()) parent->children_.erase(back);
  guard.unlock();
  // Either release may be the last reference of its object.
  release();
  parent->release();
}

IORegistryEntry* IORegistryEntry::getParentEntry(const IORegistryPlane* plane) const {
  (void)plane;
  std::lock_guard<std::recursive_mutex> guard(registryTreeLock());
  return parents_.empty() ? nullptr : parents_.front();
}

IORegistryEntry* IORegistryEntry::getChildEntry(const IORegistryPlane* plane) const {
  (void)plane;
  std::lock_guard<std::recursive_mutex> guard(registryTreeLock());
  return children_.empty() ? nullptr : children_.front();
}

OSIterator* IORegistryEntry::getParentIterator(const IORegistryPlane* plane) const {
  (void)plane;
  std::lock_guard<std::recursive_mutex> guard(registryTreeLock());
  return snapshotIterator(parents_);
}

OSIterator* IORegistryEntry::getChildIterator(const IORegistryPlane* plane) const {
  (void)plane;
  std::lock_guard<std::recursive_mutex> guard(registryTreeLock());
  return snapshotIterator(children_);
}

bool IORegistryEntry::isParent(IORegistryEntry* parent, const IORegistryPlane* plane) const {
  (void)plane;
  std::lock_guard<std::recursive_mutex> guard(registryTreeLock());
  return std::find(parents_.begin(), parents_.end(), parent) != parents_.end();
}

bool IORegistryEntry::isChild(IORegistryEntry* child, const IORegistryPlane* plane) const {
  (void)plane;
  std::lock_guard<std::recursive_mutex> guard(registryTreeLock());
  return std::find(children_.begin(), children_.end(), child) != children_.end();
}

IORegistryEntry* IORegistryEntry::getRegistryRoot() {
  static IORegistryEntry* root = [] {
    IORegistryEntry* entry = new IORegistryEntry;
    entry->init(nullptr);
    entry->setName("Root");
    return entry;
  }();
  return root;
}
