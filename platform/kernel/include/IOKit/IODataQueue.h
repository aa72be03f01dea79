#pragma once
// A queue of variable-sized records in memory shared with a task. The kernel adds
// records; the task maps the memory and takes them from the other end; a message
// on the notification port tells the task that the queue holds data again.

#include <IOKit/IODataQueueShared.h>
#include <IOKit/IOMemoryDescriptor.h>
#include <IOKit/IOTypes.h>
#include <libkern/c++/OSObject.h>

class IODataQueue : public OSObject {
  OSDeclareDefaultStructors(IODataQueue)

 public:
  // A queue with `size` bytes of entry space (payloads plus their 4-byte sizes).
  static IODataQueue* withCapacity(UInt32 size);
  static IODataQueue* withEntries(UInt32 numEntries, UInt32 entrySize);
  virtual bool initWithCapacity(UInt32 size);
  void free() override;

  // Adds one record; false when it does not fit (the queue is left as it was).
  virtual Boolean enqueue(void* data, UInt32 dataSize);
  virtual void setNotificationPort(mach_port_t port);
  // A descriptor of the shared memory (header and entry area) for the caller.
  virtual IOMemoryDescriptor* getMemoryDescriptor();

 protected:
  virtual void sendDataAvailableNotification();

  IODataQueueMemory* dataQueue = nullptr;
  mach_port_t notifyPort_ = MACH_PORT_NULL;

 private:
  vm_size_t allocatedSize_ = 0;
};
