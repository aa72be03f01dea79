#pragma once
// The driver of a block storage device: the provider of the device's whole-disk
// medium. The stand-in keeps the device's blocks in memory.

#include <IOKit/storage/IOStorage.h>

#include <vector>

class IOBlockStorageDriver;
namespace qvp_kernel_platform {
void setEjectResult(IOBlockStorageDriver* driver, IOReturn result);
unsigned int ejectCount(const IOBlockStorageDriver* driver);
void setEjectRemovesMedia(IOBlockStorageDriver* driver, bool removes);
}  // namespace qvp_kernel_platform

class IOBlockStorageDriver : public IOStorage {
  OSDeclareDefaultStructors(IOBlockStorageDriver)

 public:
  // A driver of a device of `size` bytes, all zero.
  virtual bool initWithSize(UInt64 size, OSDictionary* properties = nullptr);
  using IOService::init;

  // Asks the device to eject its medium. The request is recorded; when the device
  // is set to let its medium go, a successful eject terminates the driver's media
  // on the platform's termination thread.
  virtual IOReturn ejectMedia();

  using IOStorage::read;
  using IOStorage::write;
  void read(IOService* client, UInt64 byteStart, IOMemoryDescriptor* buffer, IOStorageAttributes* attributes,
            IOStorageCompletion* completion) override;
  void write(IOService* client, UInt64 byteStart, IOMemoryDescriptor* buffer, IOStorageAttributes* attributes,
             IOStorageCompletion* completion) override;
  IOReturn synchronizeCache(IOService* client) override;

  bool handleOpen(IOService* client, IOOptionBits options, void* access) override;
  bool handleIsOpen(const IOService* client) const override;
  void handleClose(IOService* client, IOOptionBits options) override;

 private:
  friend void qvp_kernel_platform::setEjectResult(IOBlockStorageDriver* driver, IOReturn result);
  friend unsigned int qvp_kernel_platform::ejectCount(const IOBlockStorageDriver* driver);
  friend void qvp_kernel_platform::setEjectRemovesMedia(IOBlockStorageDriver* driver, bool removes);

  // Copies between the buffer and the blocks; false when the range lies outside.
  bool transfer(UInt64 byteStart, IOMemoryDescriptor* buffer, bool toDevice, UInt64* count);

  mutable std::mutex blocksLock_;
  std::vector<UInt8> blocks_;
  std::vector<const IOService*> openClients_;
  IOReturn ejectResult_ = kIOReturnSuccess;
  unsigned int ejectCount_ = 0;
  bool ejectRemovesMedia_ = false;
};
