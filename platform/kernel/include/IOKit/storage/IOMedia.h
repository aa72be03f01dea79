#pragma once
// A storage medium: a range of a device (the whole of it or a partition) with its
// size, block size and flags, published for file systems and filters. Reads and
// writes go to the provider; writes to a medium that is not writable fail.

#include <IOKit/storage/IOStorage.h>

#include <map>

typedef IOOptionBits IOMediaAttributeMask;
enum {
  kIOMediaAttributeEjectableMask = 0x00000001,
  kIOMediaAttributeRemovableMask = 0x00000002,
};

#define kIOMediaContentKey "Content"
#define kIOMediaContentHintKey "Content Hint"
#define kIOMediaEjectableKey "Ejectable"
#define kIOMediaLeafKey "Leaf"
#define kIOMediaPreferredBlockSizeKey "Preferred Block Size"
#define kIOMediaRemovableKey "Removable"
#define kIOMediaSizeKey "Size"
#define kIOMediaWholeKey "Whole"
#define kIOMediaWritableKey "Writable"
#define kIOMediaBaseKey "Base"

class IOMedia : public IOStorage {
  OSDeclareDefaultStructors(IOMedia)

 public:
  using IOService::init;
  virtual bool init(UInt64 base, UInt64 size, UInt64 preferredBlockSize, IOMediaAttributeMask attributes,
                    bool isWhole, bool isWritable, const char* contentHint = nullptr,
                    OSDictionary* properties = nullptr);

  virtual UInt64 getBase() const;
  virtual UInt64 getSize() const;
  virtual UInt64 getPreferredBlockSize() const;
  virtual IOMediaAttributeMask getAttributes() const;
  virtual bool isEjectable() const;
  virtual bool isWhole() const;
  virtual bool isWritable() const;
  // The "Content" and "Content Hint" properties; "" when absent.
  virtual const char* getContent() const;
  virtual const char* getContentHint() const;

  using IOStorage::read;
  using IOStorage::write;
  void read(IOService* client, UInt64 byteStart, IOMemoryDescriptor* buffer, IOStorageAttributes* attributes,
            IOStorageCompletion* completion) override;
  void write(IOService* client, UInt64 byteStart, IOMemoryDescriptor* buffer, IOStorageAttributes* attributes,
             IOStorageCompletion* completion) override;
  IOReturn synchronizeCache(IOService* client) override;

  // Any number of clients; write access only on a writable medium.
  bool handleOpen(IOService* client, IOOptionBits options, void* access) override;
  bool handleIsOpen(const IOService* client) const override;
  void handleClose(IOService* client, IOOptionBits options) override;

 private:
  IOStorage* storageProvider() const;

  UInt64 base_ = 0;
  UInt64 size_ = 0;
  UInt64 preferredBlockSize_ = 0;
  IOMediaAttributeMask attributes_ = 0;
  bool whole_ = false;
  bool writable_ = false;
  std::map<const IOService*, IOStorageAccess> openClients_;
};
