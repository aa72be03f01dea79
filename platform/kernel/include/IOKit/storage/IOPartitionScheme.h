#pragma once
// The driver of a partitioned whole medium: it reads the partition table of the
// medium and publishes each partition as a medium of its own, through which reads
// and writes reach the whole medium. The table is the stand-in's own: the one that
// a plugged device tree writes (KernelDeviceTestInterface.h). A medium without
// such a table is refused at probe.

#include <IOKit/storage/IOMedia.h>
#include <IOKit/storage/IOStorage.h>

#include <map>


class IOPartitionScheme : public IOStorage {
  OSDeclareDefaultStructors(IOPartitionScheme)

 public:
  IOService* probe(IOService* provider, SInt32* score) override;
  bool start(IOService* provider) override;

  using IOStorage::read;
  using IOStorage::write;
  void read(IOService* client, UInt64 byteStart, IOMemoryDescriptor* buffer, IOStorageAttributes* attributes,
            IOStorageCompletion* completion) override;
  void write(IOService* client, UInt64 byteStart, IOMemoryDescriptor* buffer, IOStorageAttributes* attributes,
             IOStorageCompletion* completion) override;
  IOReturn synchronizeCache(IOService* client) override;

  // The scheme holds the whole medium open, at the highest level that any open
  // partition asked for, while a partition is open.
  bool handleOpen(IOService* client, IOOptionBits options, void* access) override;
  bool handleIsOpen(const IOService* client) const override;
  void handleClose(IOService* client, IOOptionBits options) override;

 private:
  typedef void (IOStorage::*Transfer)(IOService*, UInt64, IOMemoryDescriptor*, IOStorageAttributes*,
                                      IOStorageCompletion*);

  IOMedia* medium() const;
  void passToMedium(Transfer transfer, UInt64 byteStart, IOMemoryDescriptor* buffer, IOStorageAttributes* attributes,
                    IOStorageCompletion* completion);

  std::map<const IOService*, IOStorageAccess> openPartitions_;
};
