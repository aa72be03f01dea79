#pragma once
// A layer of the storage stack: media, filters and drivers pass reads and writes
// down to the device. Transfers complete through a completion callback.

#include <IOKit/IOMemoryDescriptor.h>
#include <IOKit/IOService.h>

typedef UInt32 IOStorageAccess;
enum {
  kIOStorageAccessNone = 0x00,
  kIOStorageAccessReader = 0x01,
  kIOStorageAccessReaderWriter = 0x03,
  kIOStorageAccessSharedLock = 0x04,
  kIOStorageAccessExclusiveLock = 0x08,
};

struct IOStorageAttributes {
  IOOptionBits options;
  UInt32 reserved0032;
  UInt64 reserved0064;
  UInt64 reserved0128;
  UInt64 reserved0192;
};

typedef void (*IOStorageCompletionAction)(void* target, void* parameter, IOReturn status, UInt64 actualByteCount);

struct IOStorageCompletion {
  void* target;
  IOStorageCompletionAction action;
  void* parameter;
};

class IOStorage : public IOService {
  OSDeclareAbstractStructors(IOStorage)

 public:
  // Opens with an access level (passed to handleOpen as its argument).
  virtual bool open(IOService* client, IOOptionBits options, IOStorageAccess access);
  using IOService::open;

  virtual void read(IOService* client, UInt64 byteStart, IOMemoryDescriptor* buffer,
                    IOStorageAttributes* attributes, IOStorageCompletion* completion) = 0;
  virtual void write(IOService* client, UInt64 byteStart, IOMemoryDescriptor* buffer,
                     IOStorageAttributes* attributes, IOStorageCompletion* completion) = 0;
  virtual IOReturn synchronizeCache(IOService* client) = 0;

  // Waiting forms of read and write.
  IOReturn read(IOService* client, UInt64 byteStart, IOMemoryDescriptor* buffer,
                IOStorageAttributes* attributes = nullptr, UInt64* actualByteCount = nullptr);
  IOReturn write(IOService* client, UInt64 byteStart, IOMemoryDescriptor* buffer,
                 IOStorageAttributes* attributes = nullptr, UInt64* actualByteCount = nullptr);

  // Calls the completion's action, when there is one.
  static void complete(IOStorageCompletion* completion, IOReturn status, UInt64 actualByteCount = 0);
};
