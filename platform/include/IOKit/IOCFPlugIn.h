#pragma once
// User-space plug-ins of IOKit services: a plug-in made for a service hands out,
// through QueryInterface, the interfaces that drive the service from user space.
// The plug-in types known here are those of <IOKit/usb/IOUSBLib.h>.

#include <CoreFoundation/CFPlugInCOM.h>
#include <CoreFoundation/CFUUID.h>
#include <IOKit/IOKitLib.h>

#ifdef __cplusplus
extern "C" {
#endif

#define kIOCFPlugInInterfaceID                                                                                  \
  CFUUIDGetConstantUUIDWithBytes(NULL, 0xC2, 0x44, 0xE8, 0x58, 0x10, 0x9C, 0x11, 0xD4, 0x91, 0xD4, 0x00, 0x50, \
                                 0xE4, 0xC6, 0x42, 0x6F)

typedef struct IOCFPlugInInterfaceStruct {
  IUNKNOWN_C_GUTS;
  UInt32 version;
  UInt32 revision;
} IOCFPlugInInterface;

// A plug-in of `pluginType` for the service, reached through the interface
// `interfaceType` (kIOCFPlugInInterfaceID), in `theInterface` (freed with
// IODestroyPlugInInterface); `theScore` may be null. kIOReturnUnsupported when the
// service is not of a kind the plug-in type drives or the types are unknown,
// kIOReturnNoDevice when the service has left, kIOReturnBadArgument without a
// service or an out pointer.
kern_return_t IOCreatePlugInInterfaceForService(io_service_t service, CFUUIDRef pluginType, CFUUIDRef interfaceType,
                                                IOCFPlugInInterface*** theInterface, SInt32* theScore);
// Releases the plug-in; the interfaces it handed out live on with their own references.
kern_return_t IODestroyPlugInInterface(IOCFPlugInInterface** interface);

#ifdef __cplusplus
}
#endif
