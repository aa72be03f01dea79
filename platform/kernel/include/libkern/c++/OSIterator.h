#pragma once
// Walks a sequence of objects.

#include <libkern/c++/OSObject.h>

class OSIterator : public OSObject {
  OSDeclareAbstractStructors(OSIterator)

 public:
  // Back to the first object; the iterator is valid again.
  virtual void reset() = 0;
  // False once the sequence changed under the iterator.
  virtual bool isValid() = 0;
  // The next object (not retained), or null at the end or when invalid.
  virtual OSObject* getNextObject() = 0;
};
