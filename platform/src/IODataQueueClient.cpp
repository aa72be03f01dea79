#include <IOKit/IODataQueueClient.h>

#include <cstring>

#include "MachPortTable.h"

namespace {

UInt32 loadAcquire(const volatile UInt32* word) { return __atomic_load_n(word, __ATOMIC_ACQUIRE); }

void storeRelease(volatile UInt32* word, UInt32 value) { __atomic_store_n(word, value, __ATOMIC_RELEASE); }

// Takes records off the queue. The fence pairs with the writer's after it moves
// the tail: either the writer sees the queue emptied here and sends its message,
// or the reader's next look at the tail sees the new record.
void moveHead(IODataQueueMemory* dataQueue, UInt32 newHead) {
  storeRelease(&dataQueue->head, newHead);
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
}

UInt32 sizeAt(const UInt8* area, UInt32 offset) {
  UInt32 size = 0;
  memcpy(&size, area + offset, sizeof(size));
  return size;
}

// Where the oldest record lies and where the head goes after it. A record that
// did not fit at the end of the area was written at its start. False when the
// memory does not describe a record.
bool locateHead(IODataQueueMemory* dataQueue, UInt32* offset, UInt32* size, UInt32* newHead) {
  const UInt32 queueSize = dataQueue->queueSize;
  const UInt32 head = loadAcquire(&dataQueue->head);
  const UInt8* area = reinterpret_cast<const UInt8*>(dataQueue->queue);
  if (head > queueSize) return false;
  UInt32 at = head;
  if (queueSize - head < DATA_QUEUE_ENTRY_HEADER_SIZE ||
      sizeAt(area, head) > queueSize - head - DATA_QUEUE_ENTRY_HEADER_SIZE) {
    at = 0;
  }
  const UInt32 recordSize = sizeAt(area, at);
  if (queueSize < DATA_QUEUE_ENTRY_HEADER_SIZE || recordSize > queueSize - at - DATA_QUEUE_ENTRY_HEADER_SIZE) {
    return false;
  }
  *offset = at;
  *size = recordSize;
  *newHead = at + DATA_QUEUE_ENTRY_HEADER_SIZE + recordSize;
  return true;
}

}  // namespace

extern "C" {

Boolean IODataQueueDataAvailable(IODataQueueMemory* dataQueue) {
  return dataQueue != nullptr && loadAcquire(&dataQueue->head) != loadAcquire(&dataQueue->tail);
}

IODataQueueEntry* IODataQueuePeek(IODataQueueMemory* dataQueue) {
  if (!IODataQueueDataAvailable(dataQueue)) return nullptr;
  UInt32 offset = 0;
  UInt32 size = 0;
  UInt32 newHead = 0;
  if (!locateHead(dataQueue, &offset, &size, &newHead)) return nullptr;
  return reinterpret_cast<IODataQueueEntry*>(reinterpret_cast<UInt8*>(dataQueue->queue) + offset);
}

IOReturn IODataQueueDequeue(IODataQueueMemory* dataQueue, void* data, uint32_t* dataSize) {
  if (dataQueue == nullptr) return kIOReturnBadArgument;
  if (!IODataQueueDataAvailable(dataQueue)) return kIOReturnUnderrun;
  UInt32 offset = 0;
  UInt32 size = 0;
  UInt32 newHead = 0;
  if (!locateHead(dataQueue, &offset, &size, &newHead)) {
    // Nothing of it can be trusted: the reader starts again where the writer is.
    moveHead(dataQueue, loadAcquire(&dataQueue->tail));
    return kIOReturnError;
  }
  if (data != nullptr) {
    if (dataSize == nullptr) return kIOReturnBadArgument;
    if (size > *dataSize) {
      *dataSize = size;
      return kIOReturnNoSpace;
    }
    memcpy(data, reinterpret_cast<const UInt8*>(dataQueue->queue) + offset + DATA_QUEUE_ENTRY_HEADER_SIZE, size);
  }
  if (dataSize != nullptr) *dataSize = size;
  moveHead(dataQueue, newHead);
  return kIOReturnSuccess;
}

IOReturn IODataQueueWaitForAvailableData(IODataQueueMemory* dataQueue, mach_port_t notificationPort) {
  if (dataQueue == nullptr) return kIOReturnBadArgument;
  return qvp_platform_detail::waitForPortMessage(notificationPort);
}

mach_port_t IODataQueueAllocateNotificationPort(void) { return qvp_platform_detail::allocateReceivePort(); }

}  // extern "C"
