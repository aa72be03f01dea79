#include <libkern/c++/OSSet.h>

#include <algorithm>

OSDefineMetaClassAndStructors(OSSet, OSCollection)

OSSet* OSSet::withCapacity(unsigned int capacity) {
  OSSet* set = new OSSet;
  if (set != nullptr && !set->initWithCapacity(capacity)) {
    set->release();
    return nullptr;
  }
  return set;
}

OSSet* OSSet::withSet(const OSSet* set, unsigned int capacity) {
  if (set == nullptr) return nullptr;
  OSSet* copy = withCapacity(std::max(capacity, set->getCount()));
  if (copy == nullptr) return nullptr;
  for (const OSMetaClassBase* member : set->members_) copy->setObject(member);
  return copy;
}

OSSet* OSSet::withObjects(const OSObject* objects[], unsigned int count, unsigned int capacity) {
  if (objects == nullptr && count > 0) return nullptr;
  OSSet* set = withCapacity(std::max(capacity, count));
  if (set == nullptr) return nullptr;
  for (unsigned int i = 0; i < count; ++i) set->setObject(objects[i]);
  return set;
}

bool OSSet::initWithCapacity(unsigned int capacity) {
  if (!OSObject::init()) return false;
  members_.reserve(capacity);
  index_.reserve(capacity);
  return true;
}

void OSSet::free() {
  flushCollection();
  OSCollection::free();
}

unsigned int OSSet::getCount() const { return static_cast<unsigned int>(members_.size()); }

void OSSet::flushCollection() {
  std::vector<const OSMetaClassBase*> members;
  members.swap(members_);
  index_.clear();
  haveUpdated();
  for (const OSMetaClassBase* member : members) member->release();
}

bool OSSet::setObject(const OSMetaClassBase* object) {
  if (object == nullptr || !index_.insert(object).second) return false;
  object->retain();
  members_.push_back(object);
  haveUpdated();
  return true;
}

void OSSet::removeObject(const OSMetaClassBase* object) {
  auto found = std::find(members_.begin(), members_.end(), object);
  if (found == members_.end()) return;
  members_.erase(found);
  index_.erase(object);
  haveUpdated();
  object->release();
}

bool OSSet::containsObject(const OSMetaClassBase* object) const {
  return object != nullptr && index_.count(object) != 0;
}

bool OSSet::member(const OSMetaClassBase* object) const {
  if (object == nullptr) return false;
  for (const OSMetaClassBase* member : members_) {
    if (member->isEqualTo(object)) return true;
  }
  return false;
}

OSObject* OSSet::getAnyObject() const {
  return members_.empty() ? nullptr : const_cast<OSObject*>(static_cast<const OSObject*>(members_.front()));
}

bool OSSet::isEqualTo(const OSMetaClassBase* other) const {
  const OSSet* set = OSDynamicCast(OSSet, other);
  if (set == nullptr || set->getCount() != getCount()) return false;
  for (const OSMetaClassBase* member : members_) {
    if (!set->member(member)) return false;
  }
  return true;
}

bool OSSet::iteratorObject(unsigned int index, const OSMetaClassBase** object) const {
  if (index >= members_.size()) return false;
  *object = members_[index];
  return true;
}
