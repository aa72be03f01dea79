#pragma once
// Base of the containers. A container retains its members and releases them when
// they leave it. Containers do not lock themselves: their owner does. Every change
// moves the container's update stamp, so an iterator notices a container that
// changed under it.

#include <libkern/c++/OSObject.h>

class OSCollection : public OSObject {
  OSDeclareAbstractStructors(OSCollection)

 public:
  virtual unsigned int getCount() const = 0;
  // Releases every member.
  virtual void flushCollection() = 0;

  unsigned int getUpdateStamp() const { return updateStamp_; }
  // The member at an iteration position, in iteration order (for dictionaries:
  // the key); false past the end.
  virtual bool iteratorObject(unsigned int index, const OSMetaClassBase** object) const = 0;

 protected:
  void haveUpdated() { ++updateStamp_; }

 private:
  unsigned int updateStamp_ = 0;
};
