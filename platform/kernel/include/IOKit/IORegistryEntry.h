#pragma once
// An object of the I/O registry: a name, a location, a property table and its
// place in the registry tree (the service plane; one plane is all there is here).
// Parents and children retain each other while attached.

#include <IOKit/IOTypes.h>
#include <libkern/c++/OSContainers.h>
#include <libkern/c++/OSIterator.h>

#include <mutex>
#include <vector>

class IORegistryPlane;
extern const IORegistryPlane* gIOServicePlane;

class IORegistryEntry : public OSObject {
  OSDeclareDefaultStructors(IORegistryEntry)

 public:
  // The properties start as a copy of the dictionary's entries. This init stands
  // beside OSObject's init() rather than overriding it, as in the kernel's own
  // class library: a registry entry is always started through this one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverloaded-virtual"
  virtual bool init(OSDictionary* dictionary = nullptr);
#pragma GCC diagnostic pop
  void free() override;

  // Properties. getProperty returns the value without a reference, valid while it
  // stays the property's value; copyProperty adds one for the caller.
  virtual OSObject* getProperty(const char* key) const;
  virtual OSObject* getProperty(const OSSymbol* key) const;
  virtual OSObject* getProperty(const OSString* key) const;
  virtual OSObject* copyProperty(const char* key) const;
  virtual bool setProperty(const char* key, OSObject* value);
  virtual bool setProperty(const OSSymbol* key, OSObject* value);
  virtual bool setProperty(const OSString* key, OSObject* value);
  virtual bool setProperty(const char* key, const char* text);
  virtual bool setProperty(const char* key, bool value);
  virtual bool setProperty(const char* key, unsigned long long value, unsigned int numberOfBits);
  virtual bool setProperty(const char* key, void* bytes, unsigned int length);
  virtual void removeProperty(const char* key);
  // A new dictionary with the current properties.
  virtual OSDictionary* dictionaryWithProperties() const;
  // A user-space request to change properties; unsupported unless a class takes it.
  virtual IOReturn setProperties(OSObject* properties);

  // The name, or the class name when none was set. Valid while the name stays.
  virtual const char* getName(const IORegistryPlane* plane = nullptr) const;
  virtual void setName(const char* name, const IORegistryPlane* plane = nullptr);
  // The location, or null when none was set.
  virtual const char* getLocation(const IORegistryPlane* plane = nullptr) const;
  virtual void setLocation(const char* location, const IORegistryPlane* plane = nullptr);

  // The tree.
  virtual bool attachToParent(IORegistryEntry* parent, const IORegistryPlane* plane = gIOServicePlane);
  virtual void detachFromParent(IORegistryEntry* parent, const IORegistryPlane* plane = gIOServicePlane);
  // The first parent or child (not retained), or null.
  virtual IORegistryEntry* getParentEntry(const IORegistryPlane* plane = gIOServicePlane) const;
  virtual IORegistryEntry* getChildEntry(const IORegistryPlane* plane = gIOServicePlane) const;
  // Iterators over a snapshot of the parents or children.
  virtual OSIterator* getParentIterator(const IORegistryPlane* plane = gIOServicePlane) const;
  virtual OSIterator* getChildIterator(const IORegistryPlane* plane = gIOServicePlane) const;
  virtual bool isParent(IORegistryEntry* parent, const IORegistryPlane* plane = gIOServicePlane) const;
  virtual bool isChild(IORegistryEntry* child, const IORegistryPlane* plane = gIOServicePlane) const;

  // The root of the tree.
  static IORegistryEntry* getRegistryRoot();

  // An id that no other entry of this process ever has.
  uint64_t getRegistryEntryID() const { return registryEntryId_; }

 private:
  static uint64_t newRegistryEntryId();

  const uint64_t registryEntryId_ = newRegistryEntryId();
  mutable std::recursive_mutex propertyLock_;
  OSDictionary* properties_ = nullptr;
  const OSSymbol* name_ = nullptr;
  const OSSymbol* location_ = nullptr;
  std::vector<IORegistryEntry*> parents_;
  std::vector<IORegistryEntry*> children_;
};
