// Starting a driver on a provider, as the platform's matching does it.

#include <IOKit/IOService.h>

#include "KernelTestInterface.h"

namespace qvp_kernel_platform {

IOService* startDriver(const char* className, IOService* provider, OSDictionary* personality) {
  if (provider == nullptr) return nullptr;
  OSObject* object = OSMetaClass::allocClassWithName(className);
  IOService* driver = OSDynamicCast(IOService, object);
  if (driver == nullptr) {
    if (object != nullptr) object->release();
    return nullptr;
  }
  if (!driver->init(personality) || !driver->attach(provider)) {
    driver->release();
    return nullptr;
  }
  SInt32 score = 0;
  if (driver->probe(provider, &score) != driver || !driver->start(provider)) {
    driver->detach(provider);
    driver->release();
    return nullptr;
  }
  return driver;
}

}  // namespace qvp_kernel_platform
