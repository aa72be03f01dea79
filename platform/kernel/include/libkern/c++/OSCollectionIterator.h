#pragma once
// Walks the members of a container (the keys of a dictionary). The iterator holds
// a reference to the container. A change of the container makes the iterator
// invalid: getNextObject then yields null until reset().

#include <libkern/c++/OSCollection.h>
#include <libkern/c++/OSIterator.h>

class OSCollectionIterator : public OSIterator {
  OSDeclareDefaultStructors(OSCollectionIterator)

 public:
  static OSCollectionIterator* withCollection(const OSCollection* collection);
  virtual bool initWithCollection(const OSCollection* collection);
  void free() override;

  void reset() override;
  bool isValid() override;
  OSObject* getNextObject() override;

 private:
  const OSCollection* collection_ = nullptr;
  unsigned int position_ = 0;
  unsigned int stamp_ = 0;
};
