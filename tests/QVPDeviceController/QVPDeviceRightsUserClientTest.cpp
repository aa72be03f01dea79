#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QVPDeviceController/QVPDeviceRightsUserClient.h"
#include "tests/QVPDeviceController/StorageFilterKext.h"

using namespace kext_test;

namespace {

// The daemon opens the client itself in these tests.
class UserClient : public KextFixture {
 protected:
  bool connectDaemon() const override { return false; }

  void open() {
    ASSERT_EQ(qvp_kernel_platform::openConnection(rights, current_task(), 0, &connection), kIOReturnSuccess);
  }

  void map() {
    IOMemoryMap* memory = nullptr;
    ASSERT_EQ(qvp_kernel_platform::mapMemory(connection, 0, &memory), kIOReturnSuccess);
    queue.reset(new EventQueueReader(memory));
  }

  // A device data string of exactly `length` characters, made unique by `index`.
  OSString* deviceLine(size_t length, int index = 0) {
    std::string text = "1\t951\t1690\tS" + std::to_string(index) + "\tGeneric\t";
    text += std::string(length - text.size() - 2, 'P') + "\ta";
    OSString* line = OSString::withCString(text.c_str());
    lines_.push_back(line);
    return line;
  }

  void TearDown() override {
    for (OSString* line : lines_) {
      rights->notifyDeviceStatusChanged(DEV_EVENT_DETACHED, line);
      line->release();
    }
    KextFixture::TearDown();
  }

  IOReturn list(const void* key, size_t keySize, void* reply, size_t* replySize) {
    return qvp_kernel_platform::callMethod(connection, 2, nullptr, 0, key, keySize, nullptr, nullptr, reply,
                                           replySize);
  }

 private:
  std::vector<OSString*> lines_;
};

}  // namespace

TEST_F(UserClient, OpenAndCloseTheRightsService) {
  open();
  EXPECT_EQ(call(1), kIOReturnNotOpen);
  EXPECT_EQ(static_cast<uint32_t>(kIOReturnNotOpen), 0xE00002CDu);
  EXPECT_EQ(call(0), kIOReturnSuccess);
  EXPECT_TRUE(rights->isOpen(connection));
  EXPECT_EQ(call(0), kIOReturnExclusiveAccess);
  EXPECT_EQ(static_cast<uint32_t>(kIOReturnExclusiveAccess), 0xE00002C5u);
  EXPECT_EQ(call(1), kIOReturnSuccess);
  EXPECT_EQ(call(1), kIOReturnNotOpen);
  EXPECT_FALSE(rights->isOpen());
  EXPECT_EQ(call(3), kIOReturnBadArgument);  // its one scalar output is missing
  EXPECT_EQ(call(4), kIOReturnUnsupported);  // no such selector
}

TEST_F(UserClient, ClosingTheConnectionFreesTheServiceForTheNextClient) {
  open();
  EXPECT_EQ(call(0), kIOReturnSuccess);
  EXPECT_EQ(qvp_kernel_platform::closeConnection(connection), kIOReturnSuccess);
  connection = nullptr;
  EXPECT_FALSE(rights->isOpen());
  open();
  EXPECT_EQ(call(0), kIOReturnSuccess);
}

TEST_F(UserClient, ArgumentsThatDifferFromTheTableAreRefused) {
  open();
  const uint64_t scalar = 1;
  EXPECT_EQ(qvp_kernel_platform::callMethod(connection, 0, &scalar, 1, nullptr, 0, nullptr, nullptr, nullptr, nullptr),
            kIOReturnBadArgument);
  EXPECT_FALSE(rights->isOpen());

  rights->notifyDeviceStatusChanged(DEV_EVENT_ATTACHED, deviceLine(40));
  unsigned char key[16] = {};
  std::vector<unsigned char> reply(2060, 0x5A);
  size_t size = reply.size();
  EXPECT_EQ(list(key, 16, reply.data(), &size), kIOReturnBadArgument);
  size = 1024;
  EXPECT_EQ(list(key, 8, reply.data(), &size), kIOReturnBadArgument);
  EXPECT_EQ(reply[0], 0x5A);  // the rights service was never reached
  size = reply.size();
  EXPECT_EQ(list(key, 8, reply.data(), &size), kIOReturnSuccess);
  EXPECT_EQ(size, 2060u);
  EXPECT_EQ(reply[4], 1);  // one device, listed without opening first
}

TEST_F(UserClient, ListsTheConnectedDevicesWithoutOpening) {
  open();
  EXPECT_TRUE(listDevices(connection).empty());
  ASSERT_EQ(pushRights({"1\t0\t0\t\t0"}), kIOReturnSuccess);
  qvp_kernel_platform::PluggedDevice* stick = plug(usbStick(0x951, 0x1690, "0123"));
  EXPECT_EQ(listDevices(connection), std::vector<std::string>{"1\t951\t1690\t0123\tGeneric\tFlash Disk\t0"});
  unplug(stick);
  EXPECT_TRUE(listDevices(connection).empty());
}

TEST_F(UserClient, MapsTheEventQueueAsMemoryType0Only) {
  open();
  IOOptionBits options = 7;
  IOMemoryDescriptor* memory = reinterpret_cast<IOMemoryDescriptor*>(1);
  EXPECT_EQ(connection->clientMemoryForType(1, &options, &memory), kIOReturnNoMemory);
  EXPECT_EQ(static_cast<uint32_t>(kIOReturnNoMemory), 0xE00002BDu);
  EXPECT_EQ(options, 0u);
  EXPECT_EQ(memory, nullptr);

  ASSERT_EQ(connection->clientMemoryForType(0, &options, &memory), kIOReturnSuccess);
  EXPECT_EQ(options, 0u);
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(memory->getLength(), 4100u + 12u);  // the header and 4100 bytes of entries
  memory->release();

  map();
  uint32_t queueSize = 0;
  memcpy(&queueSize, queue->memory(), 4);
  EXPECT_EQ(queueSize, 4100u);
  EXPECT_EQ(queue->length(), 4112u);
}

TEST_F(UserClient, QueuesAttachAndStopRecordsByteForByte) {
  open();
  map();
  ASSERT_EQ(qvp_kernel_platform::registerPort(connection, kDaemonPort, 1, 0), kIOReturnSuccess);
  const unsigned int messagesBefore = qvp_kernel_platform::portMessageCount(kDaemonPort);
  OSString* line = deviceLine(60);
  rights->notifyDeviceStatusChanged(DEV_EVENT_ATTACHED, line);
  EXPECT_EQ(qvp_kernel_platform::portMessageCount(kDaemonPort), messagesBefore + 1);

  // The header, then one entry: its 32-bit size, the event byte and the 60 characters.
  const unsigned char* bytes = queue->memory();
  const unsigned char header[] = {0x04, 0x10, 0, 0, 0, 0, 0, 0, 65, 0, 0, 0, 61, 0, 0, 0, 1};
  EXPECT_EQ(memcmp(bytes, header, sizeof(header)), 0);
  EXPECT_EQ(memcmp(bytes + sizeof(header), line->getCStringNoCopy(), 60), 0);

  rights->notifyDeviceStatusChanged(DEV_EVENT_STOPPED, line);
  rights->notifyDeviceStatusChanged(DEV_EVENT_DETACHED, line);  // never queued
  EXPECT_EQ(queue->takeAll(), (std::vector<std::string>{record(DEV_EVENT_ATTACHED, line->getCStringNoCopy()),
                                                        record(DEV_EVENT_STOPPED, line->getCStringNoCopy())}));
}

TEST_F(UserClient, RecordsAreCutAt256Bytes) {
  open();
  map();
  struct Case {
    size_t length;
    size_t recordSize;
  };
  const Case cases[] = {{227, 228}, {253, 254}, {254, 255}, {255, 256}, {300, 256}};
  int index = 0;
  for (const Case& c : cases) {
    OSString* line = deviceLine(c.length, index++);
    rights->notifyDeviceStatusChanged(DEV_EVENT_ATTACHED, line);
    std::string taken;
    ASSERT_TRUE(queue->take(&taken)) << c.length;
    EXPECT_EQ(taken.size(), c.recordSize) << c.length;
    EXPECT_EQ(taken[0], 1);
    const size_t characters = c.length < 255 ? c.length : 254;
    EXPECT_EQ(taken.substr(1, characters), std::string(line->getCStringNoCopy(), characters)) << c.length;
    if (c.length >= 255) {
      EXPECT_EQ(taken[255], '\0') << c.length;
    }
  }
}

TEST_F(UserClient, FullQueueDropsRecordsUntilTheDaemonTakesSome) {
  open();
  map();
  ASSERT_EQ(qvp_kernel_platform::registerPort(connection, kDaemonPort, 1, 0), kIOReturnSuccess);
  // Entries of 65 bytes (a 4-byte size and a 61-byte record): 63 fill 4095 of the 4100 bytes.
  OSString* line = deviceLine(60);
  for (int i = 0; i < 70; ++i) rights->notifyDeviceStatusChanged(DEV_EVENT_ATTACHED, line);
  std::vector<std::string> records = queue->takeAll();
  EXPECT_EQ(records.size(), 63u);
  for (const std::string& taken : records) ASSERT_EQ(taken, record(DEV_EVENT_ATTACHED, line->getCStringNoCopy()));

  // Drained, the queue takes records again, wrapping round to its start.
  rights->notifyDeviceStatusChanged(DEV_EVENT_STOPPED, line);
  EXPECT_EQ(queue->takeAll(), std::vector<std::string>{record(DEV_EVENT_STOPPED, line->getCStringNoCopy())});
  // The connected set is unaffected by what the queue dropped.
  EXPECT_TRUE(listDevices(connection).empty());
}

// The daemon learns that the queue dropped a record (selector 3), once, and
// lists the devices again; a full queue of other records alone says nothing.
TEST_F(UserClient, ADroppedDeviceRecordIsReportedOnceToTheDaemon) {
  open();
  map();
  const auto takeDropped = [this](uint64_t& dropped) {
    uint32_t count = 1;
    return qvp_kernel_platform::callMethod(connection, 3, nullptr, 0, nullptr, 0, &dropped, &count, nullptr, nullptr);
  };
  uint64_t dropped = 7;
  ASSERT_EQ(takeDropped(dropped), kIOReturnSuccess);
  EXPECT_EQ(dropped, 0u) << "nothing dropped yet";
  OSString* line = deviceLine(60);
  for (int i = 0; i < 63; ++i) rights->notifyDeviceStatusChanged(DEV_EVENT_ATTACHED, line);
  ASSERT_EQ(takeDropped(dropped), kIOReturnSuccess);
  EXPECT_EQ(dropped, 0u) << "a full queue that dropped nothing";
  rights->notifyDeviceStatusChanged(DEV_EVENT_STOPPED, line);
  ASSERT_EQ(takeDropped(dropped), kIOReturnSuccess);
  EXPECT_EQ(dropped, 1u);
  ASSERT_EQ(takeDropped(dropped), kIOReturnSuccess);
  EXPECT_EQ(dropped, 0u) << "taken once";

  uint32_t none = 0;
  EXPECT_EQ(qvp_kernel_platform::callMethod(connection, 3, nullptr, 0, nullptr, 0, &dropped, &none, nullptr, nullptr),
            kIOReturnBadArgument)
      << "one scalar output, exactly";
}

TEST_F(UserClient, StopListeningQueuesTheLoneStopRecordAndKeepsTheClient) {
  open();
  map();
  ASSERT_EQ(call(0), kIOReturnSuccess);
  OSNumber* value = OSNumber::withNumber(255, 32);
  OSDictionary* properties = OSDictionary::withCapacity(1);
  properties->setObject("stop-listen-events", value);
  EXPECT_EQ(rights->setProperties(properties), kIOReturnSuccess);
  properties->release();
  value->release();
  EXPECT_EQ(queue->takeAll(), std::vector<std::string>{std::string(1, '\xFF')});
  // The client stays open and working.
  EXPECT_TRUE(rights->isOpen(connection));
  rights->notifyDeviceStatusChanged(DEV_EVENT_ATTACHED, deviceLine(30));
  EXPECT_EQ(queue->takeAll().size(), 1u);
}

TEST_F(UserClient, ClosingPostsTheStopRecordAndTearsTheQueueDown) {
  open();
  map();
  ASSERT_EQ(call(0), kIOReturnSuccess);
  ASSERT_EQ(qvp_kernel_platform::registerPort(connection, kDaemonPort, 1, 0), kIOReturnSuccess);
  const unsigned int messagesBefore = qvp_kernel_platform::portMessageCount(kDaemonPort);
  IOUserClient* client = connection;
  client->retain();
  queue.reset();  // the daemon unmaps before it closes
  EXPECT_EQ(qvp_kernel_platform::closeConnection(connection), kIOReturnSuccess);
  connection = nullptr;
  // The stop record reached the empty queue, which told the daemon's port.
  EXPECT_EQ(qvp_kernel_platform::portMessageCount(kDaemonPort), messagesBefore + 1);
  EXPECT_FALSE(rights->isOpen());
  EXPECT_TRUE(client->isInactive());

  // What is left of the client answers without a queue or a service.
  EXPECT_EQ(client->registerNotificationPort(kDaemonPort, 1, 0u), kIOReturnError);
  EXPECT_EQ(static_cast<uint32_t>(kIOReturnError), 0xE00002BCu);
  IOOptionBits options = 0;
  IOMemoryDescriptor* memory = nullptr;
  EXPECT_EQ(client->clientMemoryForType(0, &options, &memory), kIOReturnNoMemory);
  EXPECT_EQ(qvp_kernel_platform::callMethod(client, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr),
            kIOReturnNotAttached);
  EXPECT_EQ(qvp_kernel_platform::callMethod(client, 1, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr),
            kIOReturnNotAttached);
  auto* ours = OSDynamicCast(com_varnholt_driver_QVPDeviceRightsUserClient, client);
  ASSERT_NE(ours, nullptr);
  EXPECT_FALSE(ours->stopDeviceEventListener());
  rights->notifyDeviceStatusChanged(DEV_EVENT_ATTACHED, deviceLine(30));  // no client: only the set changes
  client->release();
}

TEST_F(UserClient, DeadDaemonIsClosedLikeAClosingOne) {
  open();
  ASSERT_EQ(call(0), kIOReturnSuccess);
  EXPECT_EQ(connection->clientDied(), kIOReturnSuccess);
  EXPECT_FALSE(rights->isOpen());
  connection->release();
  connection = nullptr;
  open();
}

TEST_F(UserClient, CrossEndianClientsAreMarkedCompatible) {
  OSDictionary* properties = OSDictionary::withCapacity(1);
  properties->setObject(kIOUserClientCrossEndianKey, kOSBooleanTrue);
  ASSERT_EQ(qvp_kernel_platform::openConnection(rights, current_task(), 0, &connection, properties), kIOReturnSuccess);
  properties->release();
  EXPECT_EQ(connection->getProperty(kIOUserClientCrossEndianCompatibleKey), kOSBooleanTrue);
  qvp_kernel_platform::closeConnection(connection);
  connection = nullptr;
  open();
  EXPECT_EQ(connection->getProperty(kIOUserClientCrossEndianCompatibleKey), nullptr);
}

TEST_F(UserClient, ServiceThatGoesAwayEndsTheClient) {
  open();
  map();
  ASSERT_EQ(call(0), kIOReturnSuccess);
  ASSERT_EQ(qvp_kernel_platform::registerPort(connection, kDaemonPort, 1, 0), kIOReturnSuccess);
  const unsigned int messagesBefore = qvp_kernel_platform::portMessageCount(kDaemonPort);
  queue.reset();
  qvp_kernel_platform::removeDriverPersonalities(kRightsServiceClass);
  ASSERT_TRUE(qvp_kernel_platform::waitQuiet());
  EXPECT_EQ(qvp_kernel_platform::portMessageCount(kDaemonPort), messagesBefore + 1);  // the stop record
  EXPECT_EQ(call(0), kIOReturnNotAttached);
  DevEnumKey key = {0, 0};
  DevEnumData data;
  size_t size = sizeof(data);
  EXPECT_EQ(list(&key, sizeof(key), &data, &size), kIOReturnNotAttached);
  EXPECT_EQ(qvp_kernel_platform::closeConnection(connection), kIOReturnSuccess);
  connection = nullptr;
}

TEST_F(UserClient, DaemonFollowsDevicesFromListToEvents) {
  // The daemon's listener: open, register its port, map the queue, list, then dequeue.
  open();
  ASSERT_EQ(call(0), kIOReturnSuccess);
  ASSERT_EQ(qvp_kernel_platform::registerPort(connection, kDaemonPort, 1, 0), kIOReturnSuccess);
  map();
  ASSERT_EQ(pushRights({"1\t0\t0\t\t0", "8\t0\t0\t\ta"}), kIOReturnSuccess);
  qvp_kernel_platform::PluggedDevice* before = plug(fireWireDisk(0xABC));
  EXPECT_EQ(listDevices(connection), std::vector<std::string>{"8\td04b\t1\tABC\tLaCie\tRugged\ta"});
  queue->takeAll();

  qvp_kernel_platform::PluggedDevice* stick = plug(usbStick(0x951, 0x1690, "0123"));
  unplug(before);
  unplug(stick);
  EXPECT_EQ(queue->takeAll(),
            (std::vector<std::string>{record(DEV_EVENT_ATTACHED, "1\t951\t1690\t0123\tGeneric\tFlash Disk\t0"),
                                      record(DEV_EVENT_STOPPED, "8\td04b\t1\tABC\tLaCie\tRugged\ta"),
                                      record(DEV_EVENT_STOPPED, "1\t951\t1690\t0123\tGeneric\tFlash Disk\t0")}));
  EXPECT_TRUE(listDevices(connection).empty());
}
