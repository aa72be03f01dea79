#pragma once
// The memory of a data queue as the kernel and the task that maps it share it:
// a header of three 32-bit words (the size of the entry area, the offset of the
// first entry (head), the offset where the next entry goes (tail)) and the entry
// area. Each entry is a 32-bit payload size followed by the payload, packed, with
// no alignment. The kernel moves the tail, the reader moves the head; the queue is
// empty when both are equal.

#include <libkern/OSTypes.h>

typedef struct _IODataQueueEntry {
  UInt32 size;
  UInt8 data[4];
} IODataQueueEntry;

typedef struct _IODataQueueMemory {
  UInt32 queueSize;
  volatile UInt32 head;
  volatile UInt32 tail;
  IODataQueueEntry queue[1];
} IODataQueueMemory;

#define DATA_QUEUE_ENTRY_HEADER_SIZE (sizeof(IODataQueueEntry) - 4)
#define DATA_QUEUE_MEMORY_HEADER_SIZE (sizeof(IODataQueueMemory) - sizeof(IODataQueueEntry))
