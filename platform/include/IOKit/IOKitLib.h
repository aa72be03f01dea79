#pragma once
// The part of user-space IOKit that the agent uses to read the I/O registry:
// matching services by class and properties, walking to a parent, reading
// properties. The registry holds the platform root ("IOService:/", with its
// "IOPlatformUUID") and the computer's Ethernet controllers, each with one
// "IOEthernetInterface" child; the first interface is the primary one.

#include <CoreFoundation/CoreFoundation.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int kern_return_t;
typedef unsigned int mach_port_t;
typedef mach_port_t io_object_t;
typedef io_object_t io_iterator_t;
typedef io_object_t io_registry_entry_t;
typedef io_object_t io_service_t;
typedef char io_name_t[128];
typedef char io_string_t[512];
typedef uint32_t IOOptionBits;

#define KERN_SUCCESS 0
#define KERN_FAILURE 5
#define MACH_PORT_NULL 0
#define IO_OBJECT_NULL 0

#ifndef kIOReturnSuccess
#define kIOReturnSuccess KERN_SUCCESS
#endif
#ifndef kIOReturnNoMemory
#define kIOReturnNoMemory ((kern_return_t)0xe00002bd)
#endif
#ifndef kIOReturnNoDevice
#define kIOReturnNoDevice ((kern_return_t)0xe00002c0)
#endif
#ifndef kIOReturnBadArgument
#define kIOReturnBadArgument ((kern_return_t)0xe00002c2)
#endif

#define kIOServicePlane "IOService"
#define kIOProviderClassKey "IOProviderClass"
#define kIOPropertyMatchKey "IOPropertyMatch"

extern const mach_port_t kIOMasterPortDefault;

// The port through which the registry is reached.
kern_return_t IOMasterPort(mach_port_t bootstrapPort, mach_port_t* masterPort);
// A matching dictionary for services of class `name` ({"IOProviderClass": name}).
CFMutableDictionaryRef IOServiceMatching(const char* name);
// An iterator over the services that match, possibly none. Consumes one reference
// of `matching`. A service matches when its class is the "IOProviderClass" and
// each pair of the "IOPropertyMatch" dictionary, when given, equals its property.
kern_return_t IOServiceGetMatchingServices(mach_port_t masterPort, CFDictionaryRef matching,
                                           io_iterator_t* existing);
// The next object of the iterator (released by the caller), or IO_OBJECT_NULL.
io_object_t IOIteratorNext(io_iterator_t iterator);
kern_return_t IOObjectRelease(io_object_t object);
// The entry's parent in `plane`; kIOReturnNoDevice for the root.
kern_return_t IORegistryEntryGetParentEntry(io_registry_entry_t entry, const io_name_t plane,
                                           io_registry_entry_t* parent);
// The entry at `path`; only the root, "IOService:/", is known.
io_registry_entry_t IORegistryEntryFromPath(mach_port_t masterPort, const io_string_t path);
// A copy of the property (released by the caller), or null when absent.
CFTypeRef IORegistryEntryCreateCFProperty(io_registry_entry_t entry, CFStringRef key, CFAllocatorRef allocator,
                                          IOOptionBits options);

#ifdef __cplusplus
}
#endif
