#pragma once
// The reading end of a data queue that a kernel driver shares with the process
// (mapped with IOConnectMapMemory; its layout is in IODataQueueShared.h): the
// process takes records from the head while the driver adds them at the tail, and
// the driver sends a message to the queue's notification port when records arrive
// in an empty queue.

#include <IOKit/IODataQueueShared.h>
#include <IOKit/IOKitLib.h>

#ifdef __cplusplus
extern "C" {
#endif

// Whether the queue holds a record.
Boolean IODataQueueDataAvailable(IODataQueueMemory* dataQueue);
// The oldest record, left in the queue; null when it is empty.
IODataQueueEntry* IODataQueuePeek(IODataQueueMemory* dataQueue);
// Takes the oldest record: copies it to `data` (room for *dataSize bytes) and sets
// *dataSize to its size. kIOReturnUnderrun when the queue is empty; kIOReturnNoSpace
// when the record does not fit (it stays in the queue); with a null `data` the
// record is dropped. kIOReturnError when the queue's memory is not consistent (its
// records are then dropped).
IOReturn IODataQueueDequeue(IODataQueueMemory* dataQueue, void* data, uint32_t* dataSize);
// Waits for the queue's next "data available" message on the port: kIOReturnSuccess,
// or the receive error of the port (MACH_RCV_PORT_DIED when it is destroyed
// meanwhile, which is how another thread ends the wait).
IOReturn IODataQueueWaitForAvailableData(IODataQueueMemory* dataQueue, mach_port_t notificationPort);
// A new port for the queue's messages (destroyed with mach_port_destroy), or
// MACH_PORT_NULL.
mach_port_t IODataQueueAllocateNotificationPort(void);

#ifdef __cplusplus
}
#endif
