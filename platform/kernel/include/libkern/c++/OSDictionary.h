#pragma once
// A map from symbols to objects. Keys and values are retained. Iteration yields
// the keys in the order in which they were first set.

#include <libkern/c++/OSCollection.h>

#include <utility>
#include <vector>

class OSString;
class OSSymbol;

class OSDictionary : public OSCollection {
  OSDeclareDefaultStructors(OSDictionary)

 public:
  static OSDictionary* withCapacity(unsigned int capacity);
  static OSDictionary* withDictionary(const OSDictionary* dictionary, unsigned int capacity = 0);

  virtual bool initWithCapacity(unsigned int capacity);
  void free() override;

  unsigned int getCount() const override;
  void flushCollection() override;

  // Sets or replaces the value of the key; false for a null key or value.
  virtual bool setObject(const OSSymbol* key, const OSMetaClassBase* value);
  virtual bool setObject(const OSString* key, const OSMetaClassBase* value);
  virtual bool setObject(const char* key, const OSMetaClassBase* value);

  // The value of the key (not retained), or null.
  virtual OSObject* getObject(const OSSymbol* key) const;
  virtual OSObject* getObject(const OSString* key) const;
  virtual OSObject* getObject(const char* key) const;

  virtual void removeObject(const OSSymbol* key);
  virtual void removeObject(const OSString* key);
  virtual void removeObject(const char* key);

  using OSObject::isEqualTo;
  bool isEqualTo(const OSMetaClassBase* other) const override;

  bool iteratorObject(unsigned int index, const OSMetaClassBase** object) const override;

 private:
  std::vector<std::pair<const OSSymbol*, const OSMetaClassBase*>> entries_;
};
