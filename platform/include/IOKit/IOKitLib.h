#pragma once
// The part of user-space IOKit that the agent uses: matching services by class,
// name and properties, walking to a parent, reading and setting properties,
// opening a user client and calling its methods, mapping its memory, and
// matching notifications delivered on a run loop.
//
// The registry holds two kinds of entries. The host's own: the platform root
// ("IOService:/", with its "IOPlatformUUID") and the computer's Ethernet
// controllers, each with one "IOEthernetInterface" child, the first interface
// being the primary one. And every registered service of the kernel stand-in
// (platform/kernel), which runs in this process: the storage-filter kernel
// extension is loaded there when the first IOKit call reaches the kernel, so its
// rights service can be opened, and the devices that tests plug in (through the
// kernel's test interface) appear here with their media.

#include <CoreFoundation/CoreFoundation.h>
#include <mach/mach.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef mach_port_t io_object_t;
typedef io_object_t io_iterator_t;
typedef io_object_t io_registry_entry_t;
typedef io_object_t io_service_t;
typedef io_object_t io_connect_t;
typedef char io_name_t[128];
typedef char io_string_t[512];
typedef uint32_t IOOptionBits;
typedef kern_return_t IOReturn;
typedef uint64_t mach_vm_address_t;
typedef uint64_t mach_vm_size_t;
typedef struct IONotificationPort* IONotificationPortRef;

// Called on the notification port's run loop with the reference given when the
// notification was added and its iterator, which holds the services that arrived
// (or left) since the last call; the callback takes them with IOIteratorNext.
typedef void (*IOServiceMatchingCallback)(void* refcon, io_iterator_t iterator);

#define IO_OBJECT_NULL 0

// Result codes, each defined only once so that the kernel stand-in's copy of the
// same codes can meet these in one program.
#ifndef kIOReturnSuccess
#define kIOReturnSuccess KERN_SUCCESS
#endif
#ifndef kIOReturnError
#define kIOReturnError ((kern_return_t)0xe00002bc)
#endif
#ifndef kIOReturnNoMemory
#define kIOReturnNoMemory ((kern_return_t)0xe00002bd)
#endif
#ifndef kIOReturnNoResources
#define kIOReturnNoResources ((kern_return_t)0xe00002be)
#endif
#ifndef kIOReturnNoDevice
#define kIOReturnNoDevice ((kern_return_t)0xe00002c0)
#endif
#ifndef kIOReturnNotPrivileged
#define kIOReturnNotPrivileged ((kern_return_t)0xe00002c1)
#endif
#ifndef kIOReturnBadArgument
#define kIOReturnBadArgument ((kern_return_t)0xe00002c2)
#endif
#ifndef kIOReturnExclusiveAccess
#define kIOReturnExclusiveAccess ((kern_return_t)0xe00002c5)
#endif
#ifndef kIOReturnUnsupported
#define kIOReturnUnsupported ((kern_return_t)0xe00002c7)
#endif
#ifndef kIOReturnNotOpen
#define kIOReturnNotOpen ((kern_return_t)0xe00002cd)
#endif
#ifndef kIOReturnNoSpace
#define kIOReturnNoSpace ((kern_return_t)0xe00002d4)
#endif
#ifndef kIOReturnNotAttached
#define kIOReturnNotAttached ((kern_return_t)0xe00002d9)
#endif
#ifndef kIOReturnUnderrun
#define kIOReturnUnderrun ((kern_return_t)0xe00002e7)
#endif
#ifndef kIOReturnNotFound
#define kIOReturnNotFound ((kern_return_t)0xe00002f0)
#endif

#define kIOServicePlane "IOService"
#ifndef kIOProviderClassKey
#define kIOProviderClassKey "IOProviderClass"
#endif
#ifndef kIONameMatchKey
#define kIONameMatchKey "IONameMatch"
#endif
#ifndef kIOPropertyMatchKey
#define kIOPropertyMatchKey "IOPropertyMatch"
#endif

// Notification types of IOServiceAddMatchingNotification.
#define kIOFirstMatchNotification "IOServiceFirstMatch"
#define kIOMatchedNotification "IOServiceMatched"
#define kIOPublishNotification "IOServicePublish"
#define kIOTerminatedNotification "IOServiceTerminate"

// Options of IORegistryEntrySearchCFProperty.
enum {
  kIORegistryIterateRecursively = 0x00000001,
  kIORegistryIterateParents = 0x00000002,
};

// Options of IOConnectMapMemory.
enum {
  kIOMapAnywhere = 0x00000001,
};

extern const mach_port_t kIOMasterPortDefault;

// The port through which the registry is reached.
kern_return_t IOMasterPort(mach_port_t bootstrapPort, mach_port_t* masterPort);

// --- Matching ---
// A matching dictionary for services of class `name` (or derived from it):
// {"IOProviderClass": name}.
CFMutableDictionaryRef IOServiceMatching(const char* name);
// A matching dictionary for services whose registry name is `name`:
// {"IONameMatch": name}.
CFMutableDictionaryRef IOServiceNameMatching(const char* name);
// An iterator over the services that match, possibly none. Consumes one reference
// of `matching`. A service matches when it is of the "IOProviderClass" (or derives
// from it), is named "IONameMatch", and each pair of the "IOPropertyMatch"
// dictionary equals its property; the keys that are given must all hold.
kern_return_t IOServiceGetMatchingServices(mach_port_t masterPort, CFDictionaryRef matching,
                                           io_iterator_t* existing);
// The first service that matches (released by the caller), or IO_OBJECT_NULL.
// Consumes one reference of `matching`.
io_service_t IOServiceGetMatchingService(mach_port_t masterPort, CFDictionaryRef matching);

// --- Objects ---
// The next object of the iterator (released by the caller), or IO_OBJECT_NULL.
io_object_t IOIteratorNext(io_iterator_t iterator);
kern_return_t IOObjectRetain(io_object_t object);
kern_return_t IOObjectRelease(io_object_t object);
// Whether the object is of the class or derives from it.
Boolean IOObjectConformsTo(io_object_t object, const io_name_t className);

// --- Registry entries ---
// The entry's parent in `plane`; kIOReturnNoDevice for the top of the tree.
kern_return_t IORegistryEntryGetParentEntry(io_registry_entry_t entry, const io_name_t plane,
                                           io_registry_entry_t* parent);
// The entry's name (the class name when it was given none).
kern_return_t IORegistryEntryGetName(io_registry_entry_t entry, io_name_t name);
// The entry at `path`; only the root, "IOService:/", is known.
io_registry_entry_t IORegistryEntryFromPath(mach_port_t masterPort, const io_string_t path);
kern_return_t IORegistryEntryGetRegistryEntryID(io_registry_entry_t entry, uint64_t* entryID);
kern_return_t IORegistryEntryGetPath(io_registry_entry_t entry, const io_name_t plane, io_string_t path);
// A copy of the property (released by the caller), or null when absent.
CFTypeRef IORegistryEntryCreateCFProperty(io_registry_entry_t entry, CFStringRef key, CFAllocatorRef allocator,
                                          IOOptionBits options);
// The property of the entry, or with kIORegistryIterateParents of the first
// parent up the plane that has it (kIORegistryIterateRecursively goes beyond the
// direct parent); null when none has it.
CFTypeRef IORegistryEntrySearchCFProperty(io_registry_entry_t entry, const io_name_t plane, CFStringRef key,
                                          CFAllocatorRef allocator, IOOptionBits options);
// Asks the entry to take the property (its setProperties); the entry's answer.
// Kernel entries accept what their class accepts; host entries take nothing.
kern_return_t IORegistryEntrySetCFProperty(io_registry_entry_t entry, CFStringRef propertyName, CFTypeRef property);

// --- User clients ---
// Opens a user client of `type` on the service for the task (mach_task_self()).
kern_return_t IOServiceOpen(io_service_t service, mach_port_t owningTask, uint32_t type, io_connect_t* connect);
// Closes the connection. A connection whose memory is still mapped is closed in
// the kernel when its last mapping is unmapped, since the mapping keeps the
// memory the kernel shares through it.
kern_return_t IOServiceClose(io_connect_t connect);
kern_return_t IOConnectCallMethod(io_connect_t connection, uint32_t selector, const uint64_t* input,
                                  uint32_t inputCnt, const void* inputStruct, size_t inputStructCnt,
                                  uint64_t* output, uint32_t* outputCnt, void* outputStruct,
                                  size_t* outputStructCnt);
kern_return_t IOConnectCallScalarMethod(io_connect_t connection, uint32_t selector, const uint64_t* input,
                                        uint32_t inputCnt, uint64_t* output, uint32_t* outputCnt);
kern_return_t IOConnectCallStructMethod(io_connect_t connection, uint32_t selector, const void* inputStruct,
                                        size_t inputStructCnt, void* outputStruct, size_t* outputStructCnt);
// Registers the port for the client's notifications of `type`.
kern_return_t IOConnectSetNotificationPort(io_connect_t connect, uint32_t type, mach_port_t port,
                                           uintptr_t reference);
// Maps the client's memory of `memoryType` into the task; only kIOMapAnywhere is
// supported (the address is chosen here).
kern_return_t IOConnectMapMemory(io_connect_t connect, uint32_t memoryType, mach_port_t intoTask,
                                 mach_vm_address_t* atAddress, mach_vm_size_t* ofSize, IOOptionBits options);
kern_return_t IOConnectUnmapMemory(io_connect_t connect, uint32_t memoryType, mach_port_t fromTask,
                                   mach_vm_address_t atAddress);

// --- Notifications ---
IONotificationPortRef IONotificationPortCreate(mach_port_t masterPort);
// Removes the port's notifications and frees it with its run-loop source.
void IONotificationPortDestroy(IONotificationPortRef notify);
// The port's run-loop source (owned by the port): the port's callbacks run on the
// loops it is attached to.
CFRunLoopSourceRef IONotificationPortGetRunLoopSource(IONotificationPortRef notify);
// Asks for a callback on the port whenever services matching the dictionary
// appear (first-match, matched and publish notifications) or leave (terminate
// notifications). Consumes one reference of `matching`. The iterator handed back
// holds the services that match now (for arrivals) and is the notification:
// releasing it ends the notification. New arrivals and departures are noticed
// within a few tens of milliseconds.
kern_return_t IOServiceAddMatchingNotification(IONotificationPortRef notifyPort, const io_name_t notificationType,
                                               CFDictionaryRef matching, IOServiceMatchingCallback callback,
                                               void* refCon, io_iterator_t* notification);

#ifdef __cplusplus
}
#endif
