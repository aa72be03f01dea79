#include <IOKit/IODataQueue.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "KernelTestInterface.h"

namespace {

uint32_t wordAt(const unsigned char* memory, size_t offset) {
  uint32_t word = 0;
  memcpy(&word, memory + offset, 4);
  return word;
}

// Takes the oldest entry the way the task that maps the queue does.
std::string takeEntry(unsigned char* memory) {
  const uint32_t queueSize = wordAt(memory, 0);
  uint32_t head = wordAt(memory, 4);
  const uint32_t tail = wordAt(memory, 8);
  if (head == tail) return "<empty>";
  unsigned char* area = memory + 12;
  uint32_t size = queueSize - head >= 4 ? wordAt(area, head) : 0;
  if (queueSize - head < 4 || size + 4 > queueSize - head) {
    head = 0;  // the entry did not fit at the end and lies at the start
    size = wordAt(area, 0);
  }
  std::string payload(reinterpret_cast<char*>(area + head + 4), size);
  const uint32_t newHead = head + 4 + size;
  memcpy(memory + 4, &newHead, 4);
  return payload;
}

}  // namespace

TEST(IODataQueue, SharedMemoryHoldsSizeHeadTailAndPackedEntries) {
  IODataQueue* queue = IODataQueue::withCapacity(4100);
  ASSERT_NE(queue, nullptr);
  IOMemoryDescriptor* memory = queue->getMemoryDescriptor();
  ASSERT_EQ(memory->getLength(), 4112u);
  IOMemoryMap* map = memory->map();
  unsigned char* bytes = reinterpret_cast<unsigned char*>(map->getVirtualAddress());

  char first[] = "\x01" "abc";
  char second[] = "\xff";
  ASSERT_TRUE(queue->enqueue(first, 4));
  ASSERT_TRUE(queue->enqueue(second, 1));

  const unsigned char expected[] = {
      0x04, 0x10, 0, 0,  // queue size 4100
      0, 0, 0, 0,        // head
      13, 0, 0, 0,       // tail: two entries of 4 + 4 and 4 + 1 bytes
      4, 0, 0, 0, 0x01, 'a', 'b', 'c',  // first entry
      1, 0, 0, 0, 0xff,                 // second entry, not aligned
  };
  EXPECT_EQ(memcmp(bytes, expected, sizeof(expected)), 0);
  EXPECT_EQ(takeEntry(bytes), std::string("\x01" "abc", 4));
  EXPECT_EQ(takeEntry(bytes), std::string("\xff", 1));
  EXPECT_EQ(takeEntry(bytes), "<empty>");

  map->release();
  memory->release();
  queue->release();
}

TEST(IODataQueue, DropsWhatDoesNotFitUntilTheReaderTakesEntries) {
  IODataQueue* queue = IODataQueue::withCapacity(4100);
  IOMemoryDescriptor* memory = queue->getMemoryDescriptor();
  IOMemoryMap* map = memory->map();
  unsigned char* bytes = reinterpret_cast<unsigned char*>(map->getVirtualAddress());

  // Records of 100 bytes take 104 bytes each: 39 fit into 4100 bytes.
  std::vector<char> record(100, 'x');
  int stored = 0;
  while (queue->enqueue(record.data(), 100)) ++stored;
  EXPECT_EQ(stored, 39);
  EXPECT_FALSE(queue->enqueue(record.data(), 100));

  // Once the reader took two entries, the next record wraps to the start.
  takeEntry(bytes);
  takeEntry(bytes);
  record[0] = 'w';
  EXPECT_TRUE(queue->enqueue(record.data(), 100));
  EXPECT_EQ(wordAt(bytes, 8), 104u);
  for (int i = 0; i < 37; ++i) EXPECT_EQ(takeEntry(bytes)[0], 'x');
  EXPECT_EQ(takeEntry(bytes)[0], 'w');
  EXPECT_EQ(takeEntry(bytes), "<empty>");

  map->release();
  memory->release();
  queue->release();
}

TEST(IODataQueue, TellsThePortWhenDataArrivesInAnEmptyQueue) {
  const mach_port_t port = 4242;
  IODataQueue* queue = IODataQueue::withCapacity(64);
  queue->setNotificationPort(port);
  IOMemoryDescriptor* memory = queue->getMemoryDescriptor();
  IOMemoryMap* map = memory->map();
  unsigned char* bytes = reinterpret_cast<unsigned char*>(map->getVirtualAddress());
  const unsigned int before = qvp_kernel_platform::portMessageCount(port);

  char byte = 1;
  queue->enqueue(&byte, 1);
  queue->enqueue(&byte, 1);
  EXPECT_EQ(qvp_kernel_platform::portMessageCount(port), before + 1);
  takeEntry(bytes);
  takeEntry(bytes);
  queue->enqueue(&byte, 1);
  EXPECT_EQ(qvp_kernel_platform::portMessageCount(port), before + 2);

  map->release();
  memory->release();
  queue->release();
}
