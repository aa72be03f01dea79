#include <IOKit/storage/IOStorage.h>

#include <condition_variable>
#include <mutex>

OSDefineMetaClassAndAbstractStructors(IOStorage, IOService)

namespace {

// The completion of a waiting transfer.
struct TransferWait {
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
  IOReturn status = kIOReturnSuccess;
  UInt64 count = 0;

  static void complete(void* target, void* parameter, IOReturn status, UInt64 actualByteCount) {
    (void)parameter;
    TransferWait* wait = static_cast<TransferWait*>(target);
    std::lock_guard<std::mutex> guard(wait->lock);
    wait->status = status;
    wait->count = actualByteCount;
    wait->finished = true;
    wait->done.notify_all();
  }

  IOReturn result(UInt64* actualByteCount) {
    std::unique_lock<std::mutex> guard(lock);
    done.wait(guard, [this] { return finished; });
    if (actualByteCount != nullptr) *actualByteCount = count;
    return status;
  }
};

}  // namespace

bool IOStorage::open(IOService* client, IOOptionBits options, IOStorageAccess access) {
  return IOService::open(client, options, reinterpret_cast<void*>(static_cast<uintptr_t>(access)));
}

IOReturn IOStorage::read(IOService* client, UInt64 byteStart, IOMemoryDescriptor* buffer,
                         IOStorageAttributes* attributes, UInt64* actualByteCount) {
  TransferWait wait;
  IOStorageCompletion completion = {&wait, &TransferWait::complete, nullptr};
  read(client, byteStart, buffer, attributes, &completion);
  return wait.result(actualByteCount);
}

IOReturn IOStorage::write(IOService* client, UInt64 byteStart, IOMemoryDescriptor* buffer,
                          IOStorageAttributes* attributes, UInt64* actualByteCount) {
  TransferWait wait;
  IOStorageCompletion completion = {&wait, &TransferWait::complete, nullptr};
  write(client, byteStart, buffer, attributes, &completion);
  return wait.result(actualByteCount);
}

void IOStorage::complete(IOStorageCompletion* completion, IOReturn status, UInt64 actualByteCount) {
  if (completion != nullptr && completion->action != nullptr) {
    completion->action(completion->target, completion->parameter, status, actualByteCount);
  }
}
