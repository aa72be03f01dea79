#pragma once
// What tests, and the user-space side of the stand-ins, may do with the kernel
// stand-in: act as a task of some user, drive the registry waits with a simulated
// clock, make a kernel allocation fail, start a driver the way matching does,
// play a task's connection to a service, and play the device behind a driver.
// Plugging whole devices and loading driver personalities: KernelDeviceTestInterface.h,
// included here. Kernel-extension code never includes this.

#include <IOKit/IOMemoryDescriptor.h>
#include <IOKit/IOService.h>
#include <IOKit/IOTypes.h>
#include <IOKit/IOUserClient.h>
#include <IOKit/storage/IOBlockStorageDriver.h>
#include <kern/task.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "KernelDeviceTestInterface.h"

namespace qvp_kernel_platform {

// --- Tasks ---
// The task of a user id; one per user id, living for the whole run.
task_t taskForUserId(uid_t uid);
// Makes the calling thread act for the task of this user (current_task()); threads
// act for the kernel's task (user 0) until they are told otherwise.
void setCurrentTaskUserId(uid_t uid);

// --- Clock of the registry waits ---
// With the simulated clock a wait that finds no service does not sleep: the clock
// jumps to the wait's deadline at once and the wait gives up. Off by default.
void useSimulatedClock(bool simulated);
// How far the simulated clock has moved, in nanoseconds.
uint64_t simulatedNanoseconds();

// --- Kernel memory ---
// Lets `successes` more kernel allocations (IOMalloc and new objects) succeed and
// fails the one after them; later ones succeed again.
void failAllocationAfter(unsigned int successes);
// Objects of the class library that exist now.
long liveObjectCount();

// --- Matching ---
// Instantiates a driver on a provider the way matching does: creates the class by
// name, init(personality), attaches it, probes it and starts it. A refused probe
// or a failed start detaches and drops it (null). The started driver has one
// reference for the caller.
IOService* startDriver(const char* className, IOService* provider, OSDictionary* personality = nullptr);

// --- A task's connection to a service (what user space's open, call, map and
// close requests do in the kernel) ---
// Asks the service for a user client of the type on behalf of the task; the
// connection holds one reference to the client.
IOReturn openConnection(IOService* service, task_t task, UInt32 type, IOUserClient** connection,
                        OSDictionary* properties = nullptr);
// Calls an external method; *structureOutputSize is the room in, the size written out.
IOReturn callMethod(IOUserClient* connection, uint32_t selector, const uint64_t* scalarInput,
                    uint32_t scalarInputCount, const void* structureInput, size_t structureInputSize,
                    uint64_t* scalarOutput, uint32_t* scalarOutputCount, void* structureOutput,
                    size_t* structureOutputSize);
IOReturn registerPort(IOUserClient* connection, mach_port_t port, UInt32 type, UInt32 refCon);
// Maps the client's memory of the type; the map carries one reference for the caller.
IOReturn mapMemory(IOUserClient* connection, UInt32 type, IOMemoryMap** map);
// Closes the connection (clientClose) and drops its reference to the client.
IOReturn closeConnection(IOUserClient* connection);

// --- Mach ports ---
// Messages sent to a port so far (data-available notifications of data queues).
unsigned int portMessageCount(mach_port_t port);

// --- The device behind a block storage driver ---
// What the device answers to eject requests (kIOReturnSuccess by default).
void setEjectResult(IOBlockStorageDriver* driver, IOReturn result);
// Eject requests the device received.
unsigned int ejectCount(const IOBlockStorageDriver* driver);
// Whether a successful eject lets the medium go: the driver's media are then
// terminated on the termination thread (off by default; plugged devices set it).
void setEjectRemovesMedia(IOBlockStorageDriver* driver, bool removes);

}  // namespace qvp_kernel_platform
