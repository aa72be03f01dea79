#include <libkern/c++/OSObject.h>

#include "platform/kernel/src/KernelMemory.h"

const OSMetaClass OSObject::gMetaClass("OSObject", nullptr, sizeof(OSObject), nullptr);
const OSMetaClass* const OSObject::metaClass = &OSObject::gMetaClass;

const OSMetaClass* OSObject::getMetaClass() const { return &gMetaClass; }

OSObject* OSObject::instantiateForMetaClass() { return nullptr; }

OSObject::OSObject() : retainCount_(1) { qvp_kernel_platform::detail::objectCreated(); }

OSObject::~OSObject() { qvp_kernel_platform::detail::objectDestroyed(); }

void* OSObject::operator new(size_t size) noexcept { return qvp_kernel_platform::detail::allocate(size); }

void OSObject::operator delete(void* memory, size_t size) {
  (void)size;
  qvp_kernel_platform::detail::release(memory);
}

bool OSObject::init() { return true; }

void OSObject::free() { delete this; }

void OSObject::retain() const { retainCount_.fetch_add(1); }

void OSObject::release() const {
  if (dropReference()) const_cast<OSObject*>(this)->free();
}

bool OSObject::dropReference() const { return retainCount_.fetch_sub(1) == 1; }

int OSObject::getRetainCount() const { return retainCount_.load(); }
