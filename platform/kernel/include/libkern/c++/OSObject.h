#pragma once
// The root of the kernel's class library: a reference-counted object. Whoever
// creates an object holds one reference; every retain adds one and every release
// drops one; the last release calls free(), which destroys the object.
// Subclasses override free() to release what their fields hold, then call the
// superclass's free().

#include <libkern/c++/OSMetaClass.h>

#include <atomic>
#include <cstddef>

class OSObject : public OSMetaClassBase {
 public:
  static const OSMetaClass gMetaClass;
  static const OSMetaClass* const metaClass;
  const OSMetaClass* getMetaClass() const override;
  static OSObject* instantiateForMetaClass();

  virtual bool init();
  virtual void free();

  void retain() const override;
  void release() const override;
  int getRetainCount() const override;

  // Objects live in kernel memory: a failed allocation yields null (no exception),
  // and the memory starts zeroed.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* memory, size_t size);

 protected:
  OSObject();
  ~OSObject() override;

  // Drops one reference; true when it was the last one and the caller must free.
  bool dropReference() const;

 private:
  mutable std::atomic<int> retainCount_;
};
