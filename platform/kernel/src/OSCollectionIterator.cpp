#include <libkern/c++/OSCollectionIterator.h>

OSDefineMetaClassAndStructors(OSCollectionIterator, OSIterator)

OSCollectionIterator* OSCollectionIterator::withCollection(const OSCollection* collection) {
  OSCollectionIterator* iterator = new OSCollectionIterator;
  if (iterator != nullptr && !iterator->initWithCollection(collection)) {
    iterator->release();
    return nullptr;
  }
  return iterator;
}

bool OSCollectionIterator::initWithCollection(const OSCollection* collection) {
  if (collection == nullptr || !OSObject::init()) return false;
  collection->retain();
  collection_ = collection;
  reset();
  return true;
}

void OSCollectionIterator::free() {
  if (collection_ != nullptr) collection_->release();
  collection_ = nullptr;
  OSIterator::free();
}

void OSCollectionIterator::reset() {
  position_ = 0;
  stamp_ = collection_->getUpdateStamp();
}

bool OSCollectionIterator::isValid() { return stamp_ == collection_->getUpdateStamp(); }

OSObject* OSCollectionIterator::getNextObject() {
  if (!isValid()) return nullptr;
  const OSMetaClassBase* object = nullptr;
  if (!collection_->iteratorObject(position_, &object)) return nullptr;
  ++position_;
  return const_cast<OSObject*>(static_cast<const OSObject*>(object));
}
