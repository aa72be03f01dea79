#include <IOKit/IODataQueue.h>
#include <IOKit/IOLib.h>

#include <cstring>

#include "platform/kernel/src/MachPorts.h"

OSDefineMetaClassAndStructors(IODataQueue, OSObject)

namespace {

UInt32 loadAcquire(volatile UInt32* word) { return __atomic_load_n(word, __ATOMIC_ACQUIRE); }

void storeRelease(volatile UInt32* word, UInt32 value) { __atomic_store_n(word, value, __ATOMIC_RELEASE); }

// Entries sit at any byte offset, so their size words are copied, not assigned.
void writeEntry(UInt8* area, UInt32 offset, const void* data, UInt32 dataSize) {
  memcpy(area + offset, &dataSize, sizeof(dataSize));
  if (dataSize > 0) memcpy(area + offset + DATA_QUEUE_ENTRY_HEADER_SIZE, data, dataSize);
}

}  // namespace

IODataQueue* IODataQueue::withCapacity(UInt32 size) {
  IODataQueue* queue = new IODataQueue;
  if (queue != nullptr && !queue->initWithCapacity(size)) {
    queue->release();
    return nullptr;
  }
  return queue;
}

IODataQueue* IODataQueue::withEntries(UInt32 numEntries, UInt32 entrySize) {
  const UInt64 size = static_cast<UInt64>(numEntries) * (static_cast<UInt64>(entrySize) + DATA_QUEUE_ENTRY_HEADER_SIZE);
  if (size > UINT32_MAX) return nullptr;
  return withCapacity(static_cast<UInt32>(size));
}

bool IODataQueue::initWithCapacity(UInt32 size) {
  if (!OSObject::init() || size > UINT32_MAX - DATA_QUEUE_MEMORY_HEADER_SIZE) return false;
  const vm_size_t allocation = size + DATA_QUEUE_MEMORY_HEADER_SIZE;
  dataQueue = static_cast<IODataQueueMemory*>(IOMalloc(allocation));
  if (dataQueue == nullptr) return false;
  allocatedSize_ = allocation;
  dataQueue->queueSize = size;
  dataQueue->head = 0;
  dataQueue->tail = 0;
  return true;
}

void IODataQueue::free() {
  if (dataQueue != nullptr) IOFree(dataQueue, allocatedSize_);
  dataQueue = nullptr;
  OSObject::free();
}

Boolean IODataQueue::enqueue(void* data, UInt32 dataSize) {
  if (dataQueue == nullptr || (data == nullptr && dataSize > 0)) return false;
  if (dataSize > UINT32_MAX - DATA_QUEUE_ENTRY_HEADER_SIZE) return false;
  const UInt32 entrySize = dataSize + DATA_QUEUE_ENTRY_HEADER_SIZE;
  const UInt32 queueSize = dataQueue->queueSize;
  const UInt32 head = loadAcquire(&dataQueue->head);
  const UInt32 tail = dataQueue->tail;
  if (head > queueSize || tail > queueSize) return false;
  UInt8* area = reinterpret_cast<UInt8*>(dataQueue->queue);

  UInt32 newTail = 0;
  if (tail >= head) {
    if (entrySize <= queueSize - tail) {
      writeEntry(area, tail, data, dataSize);
      newTail = tail + entrySize;
    } else if (head > entrySize) {
      // Wraps to the start, never letting the tail catch up with the head. The
      // size is also left at the old tail when it fits there, so the reader sees
      // that the entry did not fit at the end.
      writeEntry(area, 0, data, dataSize);
      if (queueSize - tail >= DATA_QUEUE_ENTRY_HEADER_SIZE) memcpy(area + tail, &dataSize, sizeof(dataSize));
      newTail = entrySize;
    } else {
      return false;
    }
  } else {
    if (head - tail > entrySize) {
      writeEntry(area, tail, data, dataSize);
      newTail = tail + entrySize;
    } else {
      return false;
    }
  }
  storeRelease(&dataQueue->tail, newTail);

  // Tells the reader when the queue was empty before, or was emptied meanwhile.
  // The fence pairs with the reader's after it moves the head: either this load
  // sees the emptied queue, or the reader's next look sees the new tail. Without
  // it both could read the old values, and the reader would wait for a message
  // that is never sent.
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  if (head == tail || loadAcquire(&dataQueue->head) == tail) sendDataAvailableNotification();
  return true;
}

void IODataQueue::setNotificationPort(mach_port_t port) { notifyPort_ = port; }

void IODataQueue::sendDataAvailableNotification() { qvp_kernel_platform::detail::sendPortMessage(notifyPort_); }

IOMemoryDescriptor* IODataQueue::getMemoryDescriptor() {
  if (dataQueue == nullptr) return nullptr;
  return IOMemoryDescriptor::withAddress(dataQueue, dataQueue->queueSize + DATA_QUEUE_MEMORY_HEADER_SIZE,
                                         kIODirectionOutIn);
}
