#include <libkern/c++/OSMetaClass.h>
#include <libkern/c++/OSObject.h>
#include <libkern/c++/OSString.h>
#include <libkern/c++/OSSymbol.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

struct ClassTable {
  std::mutex lock;
  std::map<std::string, const OSMetaClass*> byName;
};

// Built at the first class registration, which happens during static
// initialisation, so it outlives every meta-class.
ClassTable& classTable() {
  static ClassTable table;
  return table;
}

}  // namespace

OSMetaClass::OSMetaClass(const char* className, const OSMetaClass* superClass, unsigned classSize, Factory factory)
    : className_(className), superClass_(superClass), classSize_(classSize), factory_(factory) {
  ClassTable& table = classTable();
  std::lock_guard<std::mutex> guard(table.lock);
  table.byName[className] = this;
}

bool OSMetaClass::isKindOf(const OSMetaClass* other) const {
  for (const OSMetaClass* meta = this; meta != nullptr; meta = meta->superClass_) {
    if (meta == other) return true;
  }
  return false;
}

OSObject* OSMetaClass::alloc() const { return factory_ == nullptr ? nullptr : factory_(); }

const OSMetaClass* OSMetaClass::getMetaClassWithName(const char* className) {
  if (className == nullptr) return nullptr;
  ClassTable& table = classTable();
  std::lock_guard<std::mutex> guard(table.lock);
  auto found = table.byName.find(className);
  return found == table.byName.end() ? nullptr : found->second;
}

OSObject* OSMetaClass::allocClassWithName(const char* className) {
  const OSMetaClass* meta = getMetaClassWithName(className);
  return meta == nullptr ? nullptr : meta->alloc();
}

OSObject* OSMetaClass::allocClassWithName(const OSString* className) {
  return className == nullptr ? nullptr : allocClassWithName(className->getCStringNoCopy());
}

bool OSMetaClassBase::isEqualTo(const OSMetaClassBase* other) const { return this == other; }

OSMetaClassBase* OSMetaClassBase::metaCast(const OSMetaClass* toMeta) const {
  if (toMeta == nullptr || !getMetaClass()->isKindOf(toMeta)) return nullptr;
  return const_cast<OSMetaClassBase*>(this);
}

OSMetaClassBase* OSMetaClassBase::metaCast(const char* className) const {
  if (className == nullptr) return nullptr;
  for (const OSMetaClass* meta = getMetaClass(); meta != nullptr; meta = meta->getSuperClass()) {
    if (strcmp(meta->getClassName(), className) == 0) return const_cast<OSMetaClassBase*>(this);
  }
  return nullptr;
}

OSMetaClassBase* OSMetaClassBase::metaCast(const OSString* className) const {
  return className == nullptr ? nullptr : metaCast(className->getCStringNoCopy());
}

OSMetaClassBase* OSMetaClassBase::metaCast(const OSSymbol* className) const {
  return metaCast(static_cast<const OSString*>(className));
}

OSMetaClassBase* OSMetaClassBase::safeMetaCast(const OSMetaClassBase* object, const OSMetaClass* toMeta) {
  return object == nullptr ? nullptr : object->metaCast(toMeta);
}
