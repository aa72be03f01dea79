#include <libkern/c++/OSDictionary.h>
#include <libkern/c++/OSSymbol.h>

#include <algorithm>

OSDefineMetaClassAndStructors(OSDictionary, OSCollection)

OSDictionary* OSDictionary::withCapacity(unsigned int capacity) {
  OSDictionary* dictionary = new OSDictionary;
  if (dictionary != nullptr && !dictionary->initWithCapacity(capacity)) {
    dictionary->release();
    return nullptr;
  }
  return dictionary;
}

OSDictionary* OSDictionary::withDictionary(const OSDictionary* dictionary, unsigned int capacity) {
  if (dictionary == nullptr) return nullptr;
  OSDictionary* copy = withCapacity(std::max(capacity, dictionary->getCount()));
  if (copy == nullptr) return nullptr;
  for (const auto& entry : dictionary->entries_) copy->setObject(entry.first, entry.second);
  return copy;
}

bool OSDictionary::initWithCapacity(unsigned int capacity) {
  if (!OSObject::init()) return false;
  entries_.reserve(capacity);
  return true;
}

void OSDictionary::free() {
  flushCollection();
  OSCollection::free();
}

unsigned int OSDictionary::getCount() const { return static_cast<unsigned int>(entries_.size()); }

void OSDictionary::flushCollection() {
  std::vector<std::pair<const OSSymbol*, const OSMetaClassBase*>> entries;
  entries.swap(entries_);
  haveUpdated();
  for (const auto& entry : entries) {
    entry.first->release();
    entry.second->release();
  }
}

bool OSDictionary::setObject(const OSSymbol* key, const OSMetaClassBase* value) {
  if (key == nullptr || value == nullptr) return false;
  value->retain();
  for (auto& entry : entries_) {
    if (entry.first == key) {
      const OSMetaClassBase* old = entry.second;
      entry.second = value;
      haveUpdated();
      old->release();
      return true;
    }
  }
  key->retain();
  entries_.emplace_back(key, value);
  haveUpdated();
  return true;
}

bool OSDictionary::setObject(const OSString* key, const OSMetaClassBase* value) {
  if (key == nullptr) return false;
  const OSSymbol* symbol = OSSymbol::withString(key);
  if (symbol == nullptr) return false;
  const bool stored = setObject(symbol, value);
  symbol->release();
  return stored;
}

bool OSDictionary::setObject(const char* key, const OSMetaClassBase* value) {
  const OSSymbol* symbol = OSSymbol::withCString(key);
  if (symbol == nullptr) return false;
  const bool stored = setObject(symbol, value);
  symbol->release();
  return stored;
}

OSObject* OSDictionary::getObject(const OSSymbol* key) const {
  for (const auto& entry : entries_) {
    if (entry.first == key) return const_cast<OSObject*>(static_cast<const OSObject*>(entry.second));
  }
  return nullptr;
}

OSObject* OSDictionary::getObject(const OSString* key) const {
  return key == nullptr ? nullptr : getObject(key->getCStringNoCopy());
}

OSObject* OSDictionary::getObject(const char* key) const {
  if (key == nullptr) return nullptr;
  for (const auto& entry : entries_) {
    if (entry.first->isEqualTo(key)) return const_cast<OSObject*>(static_cast<const OSObject*>(entry.second));
  }
  return nullptr;
}

void OSDictionary::removeObject(const OSSymbol* key) {
  for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
    if (entry->first != key) continue;
    const auto removed = *entry;
    entries_.erase(entry);
    haveUpdated();
    removed.first->release();
    removed.second->release();
    return;
  }
}

void OSDictionary::removeObject(const OSString* key) {
  if (key != nullptr) removeObject(key->getCStringNoCopy());
}

void OSDictionary::removeObject(const char* key) {
  if (key == nullptr) return;
  for (const auto& entry : entries_) {
    if (entry.first->isEqualTo(key)) {
      removeObject(entry.first);
      return;
    }
  }
}

bool OSDictionary::isEqualTo(const OSMetaClassBase* other) const {
  const OSDictionary* dictionary = OSDynamicCast(OSDictionary, other);
  if (dictionary == nullptr || dictionary->getCount() != getCount()) return false;
  for (const auto& entry : entries_) {
    const OSObject* value = dictionary->getObject(entry.first);
    if (value == nullptr || !entry.second->isEqualTo(value)) return false;
  }
  return true;
}

bool OSDictionary::iteratorObject(unsigned int index, const OSMetaClassBase** object) const {
  if (index >= entries_.size()) return false;
  *object = entries_[index].first;
  return true;
}
