#include <IOKit/IODataQueue.h>
#include <IOKit/IODataQueueClient.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>

#include "KernelTestInterface.h"
#include "PlatformTestInterface.h"
#include "support/WaitUntil.h"

namespace {

// A queue of the kernel stand-in, read through its memory as a process reads the
// mapped memory.
class KernelQueue {
 public:
  explicit KernelQueue(UInt32 capacity) : queue_(IODataQueue::withCapacity(capacity)) {
    IOMemoryDescriptor* memory = queue_->getMemoryDescriptor();
    map_ = memory->map();
    memory->release();
  }
  ~KernelQueue() {
    map_->release();
    queue_->release();
  }
  KernelQueue(const KernelQueue&) = delete;
  KernelQueue& operator=(const KernelQueue&) = delete;

  bool add(const std::string& record) {
    return queue_->enqueue(const_cast<char*>(record.data()), static_cast<UInt32>(record.size()));
  }
  IODataQueueMemory* memory() const { return reinterpret_cast<IODataQueueMemory*>(map_->getVirtualAddress()); }
  IODataQueue* queue() const { return queue_; }

  std::string take() {
    char buffer[256] = {};
    uint32_t size = sizeof(buffer);
    if (IODataQueueDequeue(memory(), buffer, &size) != kIOReturnSuccess) return "<none>";
    return std::string(buffer, size);
  }

 private:
  IODataQueue* queue_;
  IOMemoryMap* map_ = nullptr;
};

TEST(IODataQueueClient, TakesRecordsInOrderAcrossTheEndOfTheArea) {
  KernelQueue queue(40);
  EXPECT_FALSE(IODataQueueDataAvailable(queue.memory()));
  EXPECT_EQ(IODataQueuePeek(queue.memory()), nullptr);
  EXPECT_EQ(queue.take(), "<none>");
  const char* records[] = {"first record", "second", "third one", "fourth!", "fifth", "sixth record"};
  // Two at a time, so the writer wraps to the start of the area several times.
  for (size_t i = 0; i + 1 < sizeof(records) / sizeof(records[0]); i += 2) {
    ASSERT_TRUE(queue.add(records[i])) << i;
    ASSERT_TRUE(queue.add(records[i + 1])) << i;
    EXPECT_TRUE(IODataQueueDataAvailable(queue.memory()));
    const IODataQueueEntry* head = IODataQueuePeek(queue.memory());
    ASSERT_NE(head, nullptr);
    // Entries are packed at any byte offset: their fields are copied out.
    const char* bytes = reinterpret_cast<const char*>(head);
    UInt32 size = 0;
    memcpy(&size, bytes, sizeof(size));
    EXPECT_EQ(std::string(bytes + DATA_QUEUE_ENTRY_HEADER_SIZE, size), records[i]);
    EXPECT_EQ(queue.take(), records[i]);
    EXPECT_EQ(queue.take(), records[i + 1]);
  }
  uint32_t size = 0;
  EXPECT_EQ(IODataQueueDequeue(queue.memory(), nullptr, &size), kIOReturnUnderrun);
}

TEST(IODataQueueClient, RecordThatDoesNotFitStaysInTheQueue) {
  KernelQueue queue(64);
  ASSERT_TRUE(queue.add("0123456789"));
  char small[4];
  uint32_t size = sizeof(small);
  EXPECT_EQ(IODataQueueDequeue(queue.memory(), small, &size), kIOReturnNoSpace);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(IODataQueueDequeue(queue.memory(), small, nullptr), kIOReturnBadArgument);
  EXPECT_EQ(IODataQueueDequeue(queue.memory(), nullptr, nullptr), kIOReturnSuccess) << "dropped unread";
  EXPECT_FALSE(IODataQueueDataAvailable(queue.memory()));
  EXPECT_EQ(IODataQueueDequeue(nullptr, small, &size), kIOReturnBadArgument);
}

TEST(IODataQueueClient, InconsistentMemoryIsDroppedNotRead) {
  KernelQueue queue(64);
  ASSERT_TRUE(queue.add("record"));
  const UInt32 huge = 1000;
  memcpy(reinterpret_cast<UInt8*>(queue.memory()->queue), &huge, sizeof(huge));
  char buffer[16];
  uint32_t size = sizeof(buffer);
  EXPECT_EQ(IODataQueueDequeue(queue.memory(), buffer, &size), kIOReturnError);
  EXPECT_FALSE(IODataQueueDataAvailable(queue.memory()));
  ASSERT_TRUE(queue.add("after"));
  EXPECT_EQ(queue.take(), "after");
}

TEST(IODataQueueClient, WaitEndsWithTheDriversMessageOrWithThePort) {
  KernelQueue queue(64);
  const mach_port_t port = IODataQueueAllocateNotificationPort();
  ASSERT_NE(port, static_cast<mach_port_t>(MACH_PORT_NULL));
  queue.queue()->setNotificationPort(port);
  ASSERT_TRUE(queue.add("wake"));
  EXPECT_EQ(IODataQueueWaitForAvailableData(queue.memory(), port), kIOReturnSuccess);
  EXPECT_EQ(queue.take(), "wake");

  std::future<IOReturn> waited =
      std::async(std::launch::async, [&] { return IODataQueueWaitForAvailableData(queue.memory(), port); });
  // Destroyed before the thread waits, the port would not be there to wait on.
  EXPECT_TRUE(qvp_test::waitUntil([] { return qvp_platform::threadsWaitingForPortMessages() == 1; }));
  EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "nothing came";
  EXPECT_EQ(mach_port_destroy(mach_task_self(), port), KERN_SUCCESS);
  ASSERT_EQ(waited.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(waited.get(), MACH_RCV_PORT_DIED);
  EXPECT_EQ(IODataQueueWaitForAvailableData(queue.memory(), port), MACH_RCV_INVALID_NAME);
  EXPECT_EQ(mach_port_destroy(mach_task_self(), port), KERN_INVALID_NAME);
}

}  // namespace
