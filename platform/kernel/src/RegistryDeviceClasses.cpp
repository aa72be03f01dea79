// The device classes of the registry that drivers recognise by class name: bus
// devices (USB, FireWire, PCI, Thunderbolt, the SD card reader), USB interfaces
// and the optical media. They add nothing to their base classes here; what tells them apart is
// their class and the properties that whoever plays the device gives them.

#include "platform/kernel/src/RegistryDeviceClasses.h"

#include <IOKit/IOService.h>
#include <IOKit/storage/IOMedia.h>

#define QVP_DEVICE_CLASS(className, superclassName) \
  class className : public superclassName {         \
    OSDeclareDefaultStructors(className)            \
  };                                                \
  OSDefineMetaClassAndStructors(className, superclassName)

QVP_DEVICE_CLASS(IOUSBDevice, IOService)
QVP_DEVICE_CLASS(IOUSBHostDevice, IOService)
QVP_DEVICE_CLASS(IOUSBInterface, IOService)
QVP_DEVICE_CLASS(IOUSBHostInterface, IOService)
QVP_DEVICE_CLASS(IOFireWireUnit, IOService)
QVP_DEVICE_CLASS(IOPCIDevice, IOService)
QVP_DEVICE_CLASS(IOThunderboltSwitch, IOService)
QVP_DEVICE_CLASS(AppleSDXC, IOService)
QVP_DEVICE_CLASS(IOCDMedia, IOMedia)
QVP_DEVICE_CLASS(IODVDMedia, IOMedia)

namespace qvp_kernel_platform {
namespace detail {

void linkRegistryDeviceClasses() {}

}  // namespace detail
}  // namespace qvp_kernel_platform
