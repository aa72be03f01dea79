#pragma once
// The user-space USB plug-ins: the device interface (version 182) and the
// interface interface, made through IOCreatePlugInInterfaceForService for a USB
// device (IOUSBDevice, IOUSBHostDevice) or one of its interfaces (IOUSBInterface,
// IOUSBHostInterface). Only the functions the agent calls are in the tables.
//
// A device or an interface is held open by one interface object at a time: any
// other open fails with kIOReturnExclusiveAccess until it is closed or the
// object's last reference goes. Once the device has left, opens, suspends and
// iterators fail with kIOReturnNoDevice; a close still frees the hold. A plug-in
// for an interface that has left fails with kIOReturnNoDevice.

#include <CoreFoundation/CFPlugInCOM.h>
#include <CoreFoundation/CFUUID.h>
#include <IOKit/IOCFPlugIn.h>
#include <IOKit/IOKitLib.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define kIOUSBDeviceUserClientTypeID                                                                            \
  CFUUIDGetConstantUUIDWithBytes(NULL, 0x9d, 0xc7, 0xb7, 0x80, 0x9e, 0xc0, 0x11, 0xD4, 0xa5, 0x4f, 0x00, 0x0a, \
                                 0x27, 0x05, 0x28, 0x61)
#define kIOUSBInterfaceUserClientTypeID                                                                         \
  CFUUIDGetConstantUUIDWithBytes(NULL, 0x2d, 0x97, 0x86, 0xc6, 0x9e, 0xf3, 0x11, 0xD4, 0xad, 0x51, 0x00, 0x0a, \
                                 0x27, 0x05, 0x28, 0x61)
#define kIOUSBDeviceInterfaceID182                                                                              \
  CFUUIDGetConstantUUIDWithBytes(NULL, 0x15, 0x2f, 0xc4, 0x96, 0x48, 0x91, 0x11, 0xD5, 0x9d, 0x52, 0x00, 0x0a, \
                                 0x27, 0x80, 0x1e, 0x86)
#define kIOUSBInterfaceInterfaceID                                                                              \
  CFUUIDGetConstantUUIDWithBytes(NULL, 0x73, 0xc9, 0x7a, 0xe8, 0x9e, 0xf3, 0x11, 0xD4, 0xb1, 0xd0, 0x00, 0x0a, \
                                 0x27, 0x05, 0x28, 0x61)

// Any value of a field of IOUSBFindInterfaceRequest.
#define kIOUSBFindInterfaceDontCare 0xFFFF

typedef struct {
  uint16_t bInterfaceClass;
  uint16_t bInterfaceSubClass;
  uint16_t bInterfaceProtocol;
  uint16_t bAlternateSetting;
} IOUSBFindInterfaceRequest;

typedef struct IOUSBDeviceStruct182 {
  IUNKNOWN_C_GUTS;
  // Opens the device for this object; kIOReturnExclusiveAccess when it is held.
  IOReturn (*USBDeviceOpen)(void* self);
  // kIOReturnNotOpen when this object does not hold the device open.
  IOReturn (*USBDeviceClose)(void* self);
  // Suspends (true) or resumes the open device; kIOReturnNotOpen when not open.
  IOReturn (*USBDeviceSuspend)(void* self, Boolean suspend);
  // An iterator over the device's interfaces that fit the request, by number.
  IOReturn (*CreateInterfaceIterator)(void* self, IOUSBFindInterfaceRequest* request, io_iterator_t* iterator);
  // Opens the device and takes it from whoever else may ask: here, as USBDeviceOpen.
  IOReturn (*USBDeviceOpenSeize)(void* self);
} IOUSBDeviceInterface182;

typedef struct IOUSBInterfaceStruct {
  IUNKNOWN_C_GUTS;
  // Opens the interface for this object; kIOReturnExclusiveAccess when it is held.
  IOReturn (*USBInterfaceOpen)(void* self);
  // kIOReturnNotOpen when this object does not hold the interface open.
  IOReturn (*USBInterfaceClose)(void* self);
} IOUSBInterfaceInterface;

#ifdef __cplusplus
}
#endif
