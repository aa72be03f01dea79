#pragma once
// A set of objects. Membership is identity: an object is in the set when that very
// object was added. Iteration follows the order in which members were added.

#include <libkern/c++/OSCollection.h>

#include <unordered_set>
#include <vector>

class OSSet : public OSCollection {
  OSDeclareDefaultStructors(OSSet)

 public:
  static OSSet* withCapacity(unsigned int capacity);
  // A new set holding the same members as `set`.
  static OSSet* withSet(const OSSet* set, unsigned int capacity = 0);
  static OSSet* withObjects(const OSObject* objects[], unsigned int count, unsigned int capacity = 0);

  virtual bool initWithCapacity(unsigned int capacity);
  void free() override;

  unsigned int getCount() const override;
  void flushCollection() override;

  // Adds the object (retained); false for null or a member already present.
  virtual bool setObject(const OSMetaClassBase* object);
  virtual void removeObject(const OSMetaClassBase* object);
  virtual bool containsObject(const OSMetaClassBase* object) const;
  // A member equal to the object (isEqualTo), or null.
  virtual bool member(const OSMetaClassBase* object) const;
  // Some member (the first), or null when empty.
  virtual OSObject* getAnyObject() const;

  using OSObject::isEqualTo;
  bool isEqualTo(const OSMetaClassBase* other) const override;

  bool iteratorObject(unsigned int index, const OSMetaClassBase** object) const override;

 private:
  std::vector<const OSMetaClassBase*> members_;
  // The same members, so that adding one and asking for one take a lookup
  // rather than a walk over every member.
  std::unordered_set<const OSMetaClassBase*> index_;
};
