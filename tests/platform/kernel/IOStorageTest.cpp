#include <IOKit/IOLib.h>
#include <IOKit/storage/IOBlockStorageDriver.h>
#include <IOKit/storage/IOMedia.h>
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "KernelTestInterface.h"

namespace {

struct Disk {
  IOBlockStorageDriver* driver = nullptr;
  IOMedia* media = nullptr;

  Disk(bool writable) {
    driver = new IOBlockStorageDriver;
    driver->initWithSize(4096);
    media = new IOMedia;
    media->init(512, 2048, 512, kIOMediaAttributeEjectableMask | kIOMediaAttributeRemovableMask, false, writable,
                "Apple_HFS");
    media->attach(driver);
  }
  ~Disk() {
    media->terminate();
    media->release();
    driver->release();
  }
};

}  // namespace

TEST(IOMedia, PublishesItsShapeAsProperties) {
  Disk disk(true);
  EXPECT_EQ(disk.media->getSize(), 2048u);
  EXPECT_TRUE(disk.media->isEjectable());
  EXPECT_FALSE(disk.media->isWhole());
  EXPECT_STREQ(disk.media->getContentHint(), "Apple_HFS");
  EXPECT_EQ(OSDynamicCast(OSNumber, disk.media->getProperty(kIOMediaSizeKey))->unsigned64BitValue(), 2048u);
  EXPECT_EQ(disk.media->getProperty(kIOMediaRemovableKey), kOSBooleanTrue);
  EXPECT_EQ(disk.media->getProperty(kIOMediaWritableKey), kOSBooleanTrue);
}

TEST(IOMedia, ReadsAndWritesThroughItsProviderAtItsBase) {
  Disk disk(true);
  IOBufferMemoryDescriptor* buffer = IOBufferMemoryDescriptor::withBytes("hello", 5, kIODirectionOut);
  UInt64 count = 0;
  EXPECT_EQ(disk.media->write(nullptr, 10, buffer, nullptr, &count), kIOReturnSuccess);
  EXPECT_EQ(count, 5u);
  IOBufferMemoryDescriptor* whole = IOBufferMemoryDescriptor::withCapacity(5, kIODirectionIn);
  EXPECT_EQ(disk.driver->read(nullptr, 522, whole), kIOReturnSuccess);
  EXPECT_EQ(memcmp(whole->getBytesNoCopy(), "hello", 5), 0);
  // Past the end of the medium.
  EXPECT_EQ(disk.media->read(nullptr, 2046, whole), kIOReturnBadArgument);
  buffer->release();
  whole->release();
}

TEST(IOMedia, ReadOnlyMediumRefusesWritesAndWriteAccess) {
  Disk disk(false);
  IOService* client = new IOService;
  client->init(nullptr);
  IOBufferMemoryDescriptor* buffer = IOBufferMemoryDescriptor::withCapacity(16, kIODirectionOut);
  EXPECT_EQ(disk.media->write(client, 0, buffer), kIOReturnNotWritable);
  EXPECT_FALSE(disk.media->open(client, 0, kIOStorageAccessReaderWriter));
  EXPECT_TRUE(disk.media->open(client, 0, kIOStorageAccessReader));
  EXPECT_TRUE(disk.media->isOpen(client));
  EXPECT_TRUE(disk.driver->isOpen(disk.media));  // the medium holds its provider open
  disk.media->close(client);
  EXPECT_FALSE(disk.driver->isOpen());
  buffer->release();
  client->release();
}

TEST(IOBlockStorageDriver, EjectAnswersWhatTheDeviceSays) {
  Disk disk(true);
  EXPECT_EQ(disk.driver->ejectMedia(), kIOReturnSuccess);
  qvp_kernel_platform::setEjectResult(disk.driver, kIOReturnBusy);
  EXPECT_EQ(disk.driver->ejectMedia(), kIOReturnBusy);
  EXPECT_EQ(qvp_kernel_platform::ejectCount(disk.driver), 2u);
}

TEST(IOMalloc, FailsOnRequest) {
  void* memory = IOMalloc(32);
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(static_cast<unsigned char*>(memory)[31], 0);
  IOFree(memory, 32);
  qvp_kernel_platform::failAllocationAfter(1);
  void* first = IOMalloc(8);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(IOMalloc(8), nullptr);
  void* third = IOMalloc(8);
  EXPECT_NE(third, nullptr);
  IOFree(first, 8);
  IOFree(third, 8);
}

TEST(IOLock, ExcludesOtherHolders) {
  IOLock* lock = IOLockAlloc();
  IOLockLock(lock);
  bool taken = true;
  std::thread([&] { taken = IOLockTryLock(lock); }).join();
  EXPECT_FALSE(taken);
  IOLockUnlock(lock);
  EXPECT_TRUE(IOLockTryLock(lock));
  IOLockUnlock(lock);
  IOLockFree(lock);
}

TEST(IORecursiveLock, TheHolderMayTakeItAgain) {
  IORecursiveLock* lock = IORecursiveLockAlloc();
  ASSERT_NE(lock, nullptr);
  EXPECT_FALSE(IORecursiveLockHaveLock(lock));
  IORecursiveLockLock(lock);
  IORecursiveLockLock(lock);
  EXPECT_TRUE(IORecursiveLockHaveLock(lock));
  bool takenElsewhere = true;
  bool heldElsewhere = true;
  std::thread([&] {
    takenElsewhere = IORecursiveLockTryLock(lock);
    heldElsewhere = IORecursiveLockHaveLock(lock);
  }).join();
  EXPECT_FALSE(takenElsewhere);
  EXPECT_FALSE(heldElsewhere);
  IORecursiveLockUnlock(lock);
  EXPECT_TRUE(IORecursiveLockHaveLock(lock));
  IORecursiveLockUnlock(lock);
  EXPECT_FALSE(IORecursiveLockHaveLock(lock));
  std::thread([&] {
    takenElsewhere = IORecursiveLockTryLock(lock);
    if (takenElsewhere) IORecursiveLockUnlock(lock);
  }).join();
  EXPECT_TRUE(takenElsewhere);
  IORecursiveLockFree(lock);
}
