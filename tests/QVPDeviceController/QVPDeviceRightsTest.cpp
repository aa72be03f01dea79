#include <gtest/gtest.h>
#include <libkern/c++/OSContainers.h>

#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "KernelTestInterface.h"
#include "QVPDeviceController/QVPDeviceRights.h"
#include "QVPDeviceController/QVPDeviceRightsUserClient.h"
#include "QVPDeviceController/QVPStorageFilter.h"

namespace {

const char kServiceName[] = "com_varnholt_driver_QVPDeviceRights";
const char kFilterName[] = "com_varnholt_driver_QVPStorageFilter";

std::vector<std::string>* g_clientJournal = nullptr;

// A user client that records what the rights service forwards to it, and frees
// the service's client slot when the daemon closes it.
class KextTestRightsClient : public com_varnholt_driver_QVPDeviceRightsUserClient {
  OSDeclareDefaultStructors(KextTestRightsClient)

 public:
  void notifyDeviceStatusChanged(DeviceEventMessages event, OSString* deviceData) override {
    if (g_clientJournal != nullptr) {
      g_clientJournal->push_back(std::to_string(event) + " " + deviceData->getCStringNoCopy());
    }
  }
  bool stopDeviceEventListener() override {
    if (g_clientJournal != nullptr) g_clientJournal->push_back("stop listening");
    return true;
  }
  IOReturn clientClose() override {
    if (auto* rights = OSDynamicCast(com_varnholt_driver_QVPDeviceRights, getProvider())) rights->onUserClientClose();
    terminate();
    return kIOReturnSuccess;
  }
};

OSDefineMetaClassAndStructors(KextTestRightsClient, com_varnholt_driver_QVPDeviceRightsUserClient)

// A storage filter of one device that asks for its right when the rights change.
class KextTestFilter : public com_varnholt_driver_QVPStorageFilter {
  OSDeclareDefaultStructors(KextTestFilter)

 public:
  DeviceInfo device;
  bool answer = true;
  std::vector<DeviceRight> rightsSeen;

  bool onRightsChangeNotification() override {
    OSDictionary* matching = IOService::nameMatching(kServiceName);
    IOService* service = IOService::waitForMatchingService(matching, 15 * NSEC_PER_SEC);
    matching->release();
    if (auto* rights = OSDynamicCast(com_varnholt_driver_QVPDeviceRights, service)) {
      rightsSeen.push_back(rights->findDeviceRight(&device));
    }
    if (service != nullptr) service->release();
    return answer;
  }
};

OSDefineMetaClassAndStructors(KextTestFilter, com_varnholt_driver_QVPStorageFilter)

DeviceInfo usbDevice(uint32_t vendor, uint32_t product, const char* serial) {
  DeviceInfo device;
  device.setDeviceType(DEVICE_TYPE_USB_STORAGE);
  device.setVendorId(vendor);
  device.setProductId(product);
  device.setSerialNumber(serial);
  return device;
}

// A device data string of exactly `length` characters.
std::string deviceLine(int index, size_t length) {
  std::string line = "1\t951\t1690\t" + std::to_string(index) + "\tGeneric\t";
  line += std::string(length - line.size() - 2, 'P');
  return line + "\ta";
}

uint32_t wordAt(const unsigned char* bytes, size_t offset) {
  return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<uint32_t>(bytes[offset + 2]) << 16 | static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

class RightsService : public ::testing::Test {
 protected:
  void SetUp() override {
    qvp_kernel_platform::useSimulatedClock(true);
    IOService::getResourceService();
    objectsBefore_ = qvp_kernel_platform::liveObjectCount();
    g_clientJournal = &clientJournal;
    started_ = qvp_kernel_platform::startDriver(kServiceName, IOService::getResourceService());
    ASSERT_NE(started_, nullptr);
    started_->setProperty(kIOUserClientClassKey, "KextTestRightsClient");

    // Found the way the daemon and the filters find it: by name.
    mach_timespec_t limit = {15, 0};
    IOService* found = IOService::waitForService(IOService::nameMatching(kServiceName), &limit);
    rights = OSDynamicCast(com_varnholt_driver_QVPDeviceRights, found);
    ASSERT_NE(rights, nullptr);
  }

  void TearDown() override {
    qvp_kernel_platform::setCurrentTaskUserId(0);
    for (KextTestFilter* filter : filters) {
      filter->terminate();
      filter->release();
    }
    for (OSString* line : lines_) line->release();
    if (started_ != nullptr) {
      started_->terminate();
      started_->release();
    }
    g_clientJournal = nullptr;
    qvp_kernel_platform::useSimulatedClock(false);
    EXPECT_EQ(qvp_kernel_platform::liveObjectCount(), objectsBefore_) << "objects leaked";
  }

  // The property the daemon sets: a set of strings under "rights-list".
  IOReturn pushRights(const std::vector<std::string>& texts) {
    OSSet* set = OSSet::withCapacity(0);
    for (const std::string& text : texts) {
      OSString* line = OSString::withCString(text.c_str());
      set->setObject(line);
      line->release();
    }
    const IOReturn result = pushProperty("rights-list", set);
    set->release();
    return result;
  }

  IOReturn pushProperty(const char* key, OSObject* value) {
    OSDictionary* properties = OSDictionary::withCapacity(1);
    properties->setObject(key, value);
    const IOReturn result = rights->setProperties(properties);
    properties->release();
    return result;
  }

  IOReturn pushStopListening(unsigned value) {
    OSNumber* number = OSNumber::withNumber(value, 32);
    const IOReturn result = pushProperty("stop-listen-events", number);
    number->release();
    return result;
  }

  DeviceRight rightOf(uint32_t vendor, uint32_t product, const char* serial) {
    DeviceInfo device = usbDevice(vendor, product, serial);
    return rights->findDeviceRight(&device);
  }

  KextTestFilter* addFilter(const DeviceInfo& device, bool registered = true) {
    KextTestFilter* filter = new KextTestFilter;
    filter->init(nullptr);
    filter->setName(kFilterName);
    filter->device = device;
    if (registered) filter->registerService();
    filters.push_back(filter);
    return filter;
  }

  // A filter's device data string, kept until the end of the test.
  OSString* line(const std::string& text) {
    lines_.push_back(OSString::withCString(text.c_str()));
    return lines_.back();
  }

  DevEnumData list(uint32_t startIndex, IOReturn* result = nullptr) {
    DevEnumKey key = {0x51565000, startIndex};
    DevEnumData data;
    memset(&data, 0x5A, sizeof(data));
    uint32_t size = sizeof(data);
    const IOReturn status = rights->StructIStructO(&key, &data, sizeof(key), &size);
    if (result != nullptr) *result = status;
    return data;
  }

  // The whole list, asked for page by page as the daemon does.
  std::vector<std::string> listAll(int* calls) {
    std::vector<std::string> entries;
    uint32_t startIndex = 0;
    for (*calls = 1;; ++*calls) {
      DevEnumData data = list(startIndex);
      std::string text(data.text, data.length > 0 ? data.length - 1 : 0);
      for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        entries.push_back(text.substr(start, end - start));
        start = end + 1;
      }
      if (data.status != DEV_ENUM_MORE) break;
      startIndex += data.count;
    }
    return entries;
  }

  com_varnholt_driver_QVPDeviceRights* rights = nullptr;
  std::vector<KextTestFilter*> filters;
  std::vector<std::string> clientJournal;

 private:
  IOService* started_ = nullptr;
  std::vector<OSString*> lines_;
  long objectsBefore_ = 0;
};

}  // namespace

TEST_F(RightsService, EmptyTableAllowsEveryDevice) {
  EXPECT_EQ(rightOf(0x951, 0x1690, "ABC"), DEVICE_RIGHT_ALLOW);
  EXPECT_EQ(rights->findDeviceRight(nullptr), DEVICE_RIGHT_ALLOW);
  EXPECT_EQ(pushRights({}), kIOReturnSuccess);
  EXPECT_EQ(rightOf(0x951, 0x1690, "ABC"), DEVICE_RIGHT_ALLOW);
}

TEST_F(RightsService, BestScoringLineDecidesTheRight) {
  ASSERT_EQ(pushRights({"1\t951\t1690\tABC\t1", "1\t0\t0\t\t0", "1\t951\t1690\t\ta", "8\t0\t0\t\t3"}), kIOReturnSuccess);
  EXPECT_EQ(rightOf(0x951, 0x1690, "abc"), DEVICE_RIGHT_ALLOW);          // score 4
  EXPECT_EQ(rightOf(0x951, 0x1690, "abc-123"), DEVICE_RIGHT_READ_ONLY);  // score 3: not the named serial
  EXPECT_EQ(rightOf(0x951, 0x1690, "XYZ"), DEVICE_RIGHT_READ_ONLY);      // score 3
  EXPECT_EQ(rightOf(0x1234, 0x1, "XYZ"), DEVICE_RIGHT_DENY);             // score 1
  DeviceInfo fireWire;
  fireWire.setDeviceType(DEVICE_TYPE_FIREWIRE);
  EXPECT_EQ(rights->findDeviceRight(&fireWire), DEVICE_RIGHT_ALLOW_WITHOUT_SCAN);
  DeviceInfo optical;
  optical.setDeviceType(DEVICE_TYPE_INTERNAL_CD_DVD);
  EXPECT_EQ(rights->findDeviceRight(&optical), DEVICE_RIGHT_ALLOW);  // no line for it
}

TEST_F(RightsService, EqualScoresKeepTheLineAddedFirst) {
  ASSERT_EQ(pushRights({"1\t951\t0\t\ta", "1\t0\t1690\t\t0"}), kIOReturnSuccess);
  EXPECT_EQ(rightOf(0x951, 0x1690, ""), DEVICE_RIGHT_READ_ONLY);
  ASSERT_EQ(pushRights({"1\t0\t1690\t\t0", "1\t951\t0\t\ta"}), kIOReturnSuccess);
  EXPECT_EQ(rightOf(0x951, 0x1690, ""), DEVICE_RIGHT_DENY);
}

TEST_F(RightsService, NewTableReplacesTheOldOneAndFiltersReEvaluate) {
  KextTestFilter* stick = addFilter(usbDevice(0x951, 0x1690, "S1"));
  KextTestFilter* refusing = addFilter(usbDevice(0x1, 0x2, "S2"));
  refusing->answer = false;
  KextTestFilter* unregistered = addFilter(usbDevice(0x951, 0x1690, "S3"), false);

  ASSERT_EQ(pushRights({"1\t951\t1690\t\ta"}), kIOReturnSuccess);
  ASSERT_EQ(pushRights({"1\t0\t0\t\t0"}), kIOReturnSuccess);
  EXPECT_EQ(stick->rightsSeen, (std::vector<DeviceRight>{DEVICE_RIGHT_READ_ONLY, DEVICE_RIGHT_DENY}));
  EXPECT_EQ(refusing->rightsSeen, (std::vector<DeviceRight>{DEVICE_RIGHT_ALLOW, DEVICE_RIGHT_DENY}));
  EXPECT_TRUE(unregistered->rightsSeen.empty());
  EXPECT_EQ(com_varnholt_driver_QVPDeviceRights::notifyRightsObservers(), 1);  // the refusing filter fails
}

TEST_F(RightsService, PartlyInvalidTableKeepsTheValidLinesWithoutReEvaluation) {
  KextTestFilter* stick = addFilter(usbDevice(0x951, 0x1690, "S1"));
  const std::vector<std::string> table = {"1\t951\t1690\t\ta", "1\t951\t1690\tABC", "8\t0\t0\t\t0"};
  EXPECT_EQ(pushRights(table), kIOReturnBadArgument);
  EXPECT_EQ(static_cast<uint32_t>(kIOReturnBadArgument), 0xE00002C2u);
  EXPECT_TRUE(stick->rightsSeen.empty());
  EXPECT_EQ(rightOf(0x951, 0x1690, "ABC"), DEVICE_RIGHT_READ_ONLY);
  DeviceInfo fireWire;
  fireWire.setDeviceType(DEVICE_TYPE_FIREWIRE);
  EXPECT_EQ(rights->findDeviceRight(&fireWire), DEVICE_RIGHT_DENY);
}

TEST_F(RightsService, NonStringMemberIsABadArgumentThatKeepsTheOtherLines) {
  KextTestFilter* stick = addFilter(usbDevice(0x951, 0x1690, "S1"));
  ASSERT_EQ(pushRights({"1\t0\t0\t\t0"}), kIOReturnSuccess);
  stick->rightsSeen.clear();

  // The number comes first in the set; the line after it is still read.
  OSSet* set = OSSet::withCapacity(2);
  OSNumber* number = OSNumber::withNumber(1, 32);
  OSString* text = OSString::withCString("1\t951\t1690\t\ta");
  set->setObject(number);
  set->setObject(text);
  EXPECT_EQ(pushProperty("rights-list", set), kIOReturnBadArgument);
  EXPECT_EQ(rightOf(0x951, 0x1690, ""), DEVICE_RIGHT_READ_ONLY);
  EXPECT_TRUE(stick->rightsSeen.empty());

  // A set holding nothing but a number is no empty table reported as success.
  set->removeObject(text);
  EXPECT_EQ(pushProperty("rights-list", set), kIOReturnBadArgument);
  EXPECT_TRUE(stick->rightsSeen.empty());
  set->release();
  number->release();
  text->release();
}

TEST_F(RightsService, RefusesPropertiesItDoesNotKnow) {
  OSString* notADictionary = OSString::withCString("rights-list");
  EXPECT_EQ(rights->setProperties(notADictionary), kIOReturnBadArgument);
  EXPECT_EQ(rights->setProperties(nullptr), kIOReturnBadArgument);
  EXPECT_EQ(pushProperty("something-else", notADictionary), kIOReturnBadArgument);
  EXPECT_EQ(pushProperty("rights-list", notADictionary), kIOReturnBadArgument);  // not a set
  notADictionary->release();
}

TEST_F(RightsService, RightsListWinsOverStopListening) {
  IOUserClient* connection = nullptr;
  ASSERT_EQ(qvp_kernel_platform::openConnection(rights, current_task(), 0, &connection), kIOReturnSuccess);
  OSDictionary* properties = OSDictionary::withCapacity(2);
  OSSet* set = OSSet::withCapacity(1);
  OSString* text = OSString::withCString("1\t0\t0\t\t0");
  OSNumber* stop = OSNumber::withNumber(255, 32);
  set->setObject(text);
  properties->setObject("stop-listen-events", stop);
  properties->setObject("rights-list", set);
  EXPECT_EQ(rights->setProperties(properties), kIOReturnSuccess);
  EXPECT_EQ(rightOf(1, 2, ""), DEVICE_RIGHT_DENY);
  EXPECT_TRUE(clientJournal.empty());
  for (const OSMetaClassBase* object : std::vector<const OSMetaClassBase*>{properties, set, text, stop}) {
    object->release();
  }
  qvp_kernel_platform::closeConnection(connection);
}

TEST_F(RightsService, StopListeningReachesTheClientOnlyFor255) {
  EXPECT_EQ(pushStopListening(255), kIOReturnSuccess);  // no client: nothing happens
  IOUserClient* connection = nullptr;
  ASSERT_EQ(qvp_kernel_platform::openConnection(rights, current_task(), 0, &connection), kIOReturnSuccess);
  EXPECT_EQ(pushStopListening(7), kIOReturnSuccess);
  EXPECT_TRUE(clientJournal.empty());
  EXPECT_EQ(pushStopListening(255), kIOReturnSuccess);
  EXPECT_EQ(clientJournal, (std::vector<std::string>{"stop listening"}));
  qvp_kernel_platform::closeConnection(connection);
}

TEST_F(RightsService, OnlyAnAdministratorChangesRightsOrConnects) {
  ASSERT_EQ(pushRights({"1\t0\t0\t\t0"}), kIOReturnSuccess);
  KextTestFilter* stick = addFilter(usbDevice(0x951, 0x1690, "S1"));

  qvp_kernel_platform::setCurrentTaskUserId(501);
  EXPECT_EQ(pushRights({}), kIOReturnNotPrivileged);
  EXPECT_EQ(pushStopListening(255), kIOReturnNotPrivileged);
  EXPECT_EQ(rights->setProperties(nullptr), kIOReturnNotPrivileged);
  EXPECT_EQ(rightOf(0x951, 0x1690, ""), DEVICE_RIGHT_DENY);
  EXPECT_TRUE(stick->rightsSeen.empty());

  IOUserClient* connection = nullptr;
  EXPECT_EQ(qvp_kernel_platform::openConnection(rights, current_task(), 0, &connection), kIOReturnNotPrivileged);
  EXPECT_EQ(connection, nullptr);

  // The refused attempt left the client slot free.
  qvp_kernel_platform::setCurrentTaskUserId(0);
  EXPECT_EQ(qvp_kernel_platform::openConnection(rights, current_task(), 0, &connection), kIOReturnSuccess);
  qvp_kernel_platform::closeConnection(connection);
}

TEST_F(RightsService, AdmitsOneUserClientAtATime) {
  IOUserClient* first = nullptr;
  IOUserClient* second = nullptr;
  ASSERT_EQ(qvp_kernel_platform::openConnection(rights, kernel_task, 0, &first), kIOReturnSuccess);
  EXPECT_NE(OSDynamicCast(KextTestRightsClient, first), nullptr);
  EXPECT_EQ(qvp_kernel_platform::openConnection(rights, kernel_task, 0, &second), kIOReturnNoResources);
  EXPECT_EQ(static_cast<uint32_t>(kIOReturnNoResources), 0xE00002BEu);
  EXPECT_EQ(second, nullptr);

  // The first client keeps working.
  rights->notifyDeviceStatusChanged(DEV_EVENT_ATTACHED, line("1\t951\t1690\tS1\tGeneric\tFlash Disk\ta"));
  EXPECT_EQ(clientJournal.size(), 1u);

  EXPECT_EQ(qvp_kernel_platform::closeConnection(first), kIOReturnSuccess);
  ASSERT_EQ(qvp_kernel_platform::openConnection(rights, kernel_task, 0, &second), kIOReturnSuccess);
  qvp_kernel_platform::closeConnection(second);
}

TEST_F(RightsService, DeviceEventsUpdateTheConnectedSetAndReachTheClient) {
  OSString* stick = line("1\t951\t1690\tS1\tGeneric\tFlash Disk\ta");
  OSString* disc = line("a\t0\t0\tDISC\tACME\tDVD\t1");

  // Without a client only the set changes.
  rights->notifyDeviceStatusChanged(DEV_EVENT_ATTACHED, disc);
  IOUserClient* connection = nullptr;
  ASSERT_EQ(qvp_kernel_platform::openConnection(rights, kernel_task, 0, &connection), kIOReturnSuccess);

  rights->notifyDeviceStatusChanged(DEV_EVENT_ATTACHED, stick);
  rights->notifyDeviceStatusChanged(DEV_EVENT_ATTACHED, nullptr);
  rights->notifyDeviceStatusChanged(static_cast<DeviceEventMessages>(9), stick);
  OSSet* connected = rights->getConnectedDevices();
  EXPECT_EQ(connected->getCount(), 2u);
  EXPECT_TRUE(connected->containsObject(stick));

  rights->notifyDeviceStatusChanged(DEV_EVENT_STOPPED, stick);
  rights->notifyDeviceStatusChanged(DEV_EVENT_DETACHED, disc);
  OSSet* after = rights->getConnectedDevices();
  EXPECT_EQ(after->getCount(), 0u);
  EXPECT_EQ(connected->getCount(), 2u);  // a snapshot
  EXPECT_EQ(clientJournal, (std::vector<std::string>{"1 1\t951\t1690\tS1\tGeneric\tFlash Disk\ta",
                                                     "2 1\t951\t1690\tS1\tGeneric\tFlash Disk\ta"}));

  // Membership is the very string object.
  OSString* sameText = line("1\t951\t1690\tS1\tGeneric\tFlash Disk\ta");
  rights->notifyDeviceStatusChanged(DEV_EVENT_ATTACHED, stick);
  rights->notifyDeviceStatusChanged(DEV_EVENT_DETACHED, sameText);
  OSSet* still = rights->getConnectedDevices();
  EXPECT_EQ(still->getCount(), 1u);

  // After the client closed, events only change the set.
  qvp_kernel_platform::closeConnection(connection);
  clientJournal.clear();
  rights->notifyDeviceStatusChanged(DEV_EVENT_STOPPED, stick);
  EXPECT_TRUE(clientJournal.empty());
  connected->release();
  after->release();
  still->release();
}

TEST_F(RightsService, ListsNoDevicesAsPastTheEnd) {
  IOReturn result = kIOReturnError;
  DevEnumData data = list(0, &result);
  EXPECT_EQ(result, kIOReturnSuccess);
  EXPECT_EQ(data.status, static_cast<uint32_t>(DEV_ENUM_PAST_END));
  EXPECT_EQ(data.count, 0u);
  EXPECT_EQ(data.length, 1u);
  EXPECT_EQ(data.text[0], '\0');
}

TEST_F(RightsService, ListsThreeDevicesInOneReply) {
  const std::vector<std::string> texts = {"1\t951\t1690\t0123\tGeneric\tFlash Disk\ta",
                                          "8\t1f\t2\tABCDEF\tLaCie\tRugged\t0", "a\t0\t0\tDISC\tACME\tDVD-R XY-100\t1"};
  for (const std::string& text : texts) rights->notifyDeviceStatusChanged(DEV_EVENT_ATTACHED, line(text));

  DevEnumData data = list(0);
  EXPECT_EQ(data.status, static_cast<uint32_t>(DEV_ENUM_END));
  EXPECT_EQ(data.count, 3u);
  const std::string expected = texts[0] + "\n" + texts[1] + "\n" + texts[2] + "\n";
  EXPECT_EQ(data.length, expected.size() + 1);
  EXPECT_EQ(std::string(data.text), expected);

  data = list(1);
  EXPECT_EQ(data.status, static_cast<uint32_t>(DEV_ENUM_END));
  EXPECT_EQ(data.count, 2u);
  EXPECT_EQ(std::string(data.text), texts[1] + "\n" + texts[2] + "\n");

  for (uint32_t startIndex : {3u, 4u, 0x7FFFFFFFu}) {
    data = list(startIndex);
    EXPECT_EQ(data.status, static_cast<uint32_t>(DEV_ENUM_PAST_END)) << startIndex;
    EXPECT_EQ(data.count, 0u);
    EXPECT_EQ(data.length, 1u);
  }
  // A start index of 0x80000000 or more counts as negative: the list starts at the first entry.
  for (uint32_t startIndex : {0x80000000u, 0xFFFFFFFFu}) {
    data = list(startIndex);
    EXPECT_EQ(data.status, static_cast<uint32_t>(DEV_ENUM_END)) << startIndex;
    EXPECT_EQ(data.count, 3u);
  }
}

TEST_F(RightsService, PagesThroughAListLongerThanOneReply) {
  std::vector<std::string> texts;
  for (int i = 0; i < 12; ++i) {
    texts.push_back(deviceLine(i, 200));
    rights->notifyDeviceStatusChanged(DEV_EVENT_ATTACHED, line(texts.back()));
  }
  // Entries of 201 bytes: ten fill 2010 of the 2047 bytes of text.
  DevEnumData data = list(0);
  EXPECT_EQ(data.status, static_cast<uint32_t>(DEV_ENUM_MORE));
  EXPECT_EQ(data.count, 10u);
  EXPECT_EQ(data.length, 2011u);
  EXPECT_EQ(strlen(data.text), 2010u);  // the entry that did not fit is not there

  data = list(10);
  EXPECT_EQ(data.status, static_cast<uint32_t>(DEV_ENUM_END));
  EXPECT_EQ(data.count, 2u);
  EXPECT_EQ(std::string(data.text), texts[10] + "\n" + texts[11] + "\n");

  int calls = 0;
  EXPECT_EQ(listAll(&calls), texts);
  EXPECT_EQ(calls, 2);
}

TEST_F(RightsService, TextAreaHoldsEntriesUpTo2047Bytes) {
  OSString* fits = line(std::string(2046, 'f'));
  rights->notifyDeviceStatusChanged(DEV_EVENT_ATTACHED, fits);
  DevEnumData data = list(0);
  EXPECT_EQ(data.status, static_cast<uint32_t>(DEV_ENUM_END));
  EXPECT_EQ(data.count, 1u);
  EXPECT_EQ(data.length, 2048u);

  rights->notifyDeviceStatusChanged(DEV_EVENT_DETACHED, fits);
  rights->notifyDeviceStatusChanged(DEV_EVENT_ATTACHED, line(std::string(2047, 'g')));
  data = list(0);
  EXPECT_EQ(data.status, static_cast<uint32_t>(DEV_ENUM_MORE));
  EXPECT_EQ(data.count, 0u);
  EXPECT_EQ(data.length, 1u);
}

TEST_F(RightsService, RefusesAReplyAreaSmallerThanDevEnumData) {
  rights->notifyDeviceStatusChanged(DEV_EVENT_ATTACHED, line("1\t951\t1690\tS1\tGeneric\tFlash Disk\ta"));
  DevEnumKey key = {0, 0};
  std::vector<unsigned char> reply(2060, 0x5A);
  uint32_t size = 1024;
  EXPECT_EQ(rights->StructIStructO(&key, reinterpret_cast<DevEnumData*>(reply.data()), sizeof(key), &size),
            kIOReturnBadArgument);
  for (size_t i = 0; i < 1024; ++i) ASSERT_EQ(reply[i], 0) << i;  // cleared
  EXPECT_EQ(reply[1024], 0x5A);                                    // untouched
}

TEST(DevEnumData, HasTheKernelInterfaceLayout) {
  EXPECT_EQ(sizeof(DevEnumKey), 8u);
  EXPECT_EQ(offsetof(DevEnumKey, reserved), 0u);
  EXPECT_EQ(offsetof(DevEnumKey, startIndex), 4u);
  EXPECT_EQ(sizeof(DevEnumData), 2060u);
  EXPECT_EQ(offsetof(DevEnumData, status), 0u);
  EXPECT_EQ(offsetof(DevEnumData, count), 4u);
  EXPECT_EQ(offsetof(DevEnumData, length), 8u);
  EXPECT_EQ(offsetof(DevEnumData, text), 12u);
}

TEST_F(RightsService, ReplyBytesAreLittleEndianWordsAndText) {
  const std::string first = "1\t951\t1690\t0123\tGeneric\tFlash Disk\ta";
  const std::string second = "1c\t8086\t0\t000000\tIntel\tThunderbolt Controller\t0";
  rights->notifyDeviceStatusChanged(DEV_EVENT_ATTACHED, line(first));
  rights->notifyDeviceStatusChanged(DEV_EVENT_ATTACHED, line(second));

  // The expected reply, packed by hand: status, count and length as 32-bit
  // little-endian words, then the text, then zeros.
  const std::string text = first + "\n" + second + "\n";
  const uint32_t words[3] = {0, 2, static_cast<uint32_t>(text.size() + 1)};
  std::vector<unsigned char> expected(2060, 0);
  for (int word = 0; word < 3; ++word) {
    for (int byte = 0; byte < 4; ++byte) expected[word * 4 + byte] = static_cast<unsigned char>(words[word] >> (8 * byte));
  }
  for (size_t i = 0; i < text.size(); ++i) expected[12 + i] = static_cast<unsigned char>(text[i]);

  DevEnumData data = list(0);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&data);
  EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 2060), expected);
  EXPECT_EQ(wordAt(bytes, 8), text.size() + 1);

  // The key is read the same way: start index 1 in bytes 4 to 7.
  const unsigned char keyBytes[8] = {0xEF, 0xBE, 0xAD, 0xDE, 1, 0, 0, 0};
  DevEnumKey key;
  memcpy(&key, keyBytes, sizeof(key));
  uint32_t size = sizeof(data);
  ASSERT_EQ(rights->StructIStructO(&key, &data, sizeof(key), &size), kIOReturnSuccess);
  EXPECT_EQ(wordAt(bytes, 4), 1u);
  EXPECT_EQ(std::string(data.text), second + "\n");
}

TEST_F(RightsService, FiltersDaemonAndListingsWorkAtTheSameTime) {
  addFilter(usbDevice(0x951, 0x1690, "S1"));
  std::vector<OSString*> devices;
  for (int i = 0; i < 8; ++i) devices.push_back(line(deviceLine(i, 60)));

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, &devices, t] {
      for (int round = 0; round < 200; ++round) {
        OSString* device = devices[(t * 2 + round) % devices.size()];
        rights->notifyDeviceStatusChanged(DEV_EVENT_ATTACHED, device);
        rights->notifyDeviceStatusChanged(round % 2 == 0 ? DEV_EVENT_STOPPED : DEV_EVENT_DETACHED, device);
      }
    });
  }
  threads.emplace_back([this] {
    for (int round = 0; round < 50; ++round) {
      EXPECT_EQ(pushRights({"1\t951\t1690\t\ta", "1\t0\t0\t\t0"}), kIOReturnSuccess);
    }
  });
  threads.emplace_back([this] {
    for (int round = 0; round < 200; ++round) {
      DevEnumData data = list(0);
      EXPECT_LE(data.count, 8u);
      EXPECT_EQ(strlen(data.text) + 1, data.length);
    }
  });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(list(0).status, static_cast<uint32_t>(DEV_ENUM_PAST_END));
  EXPECT_EQ(rightOf(0x951, 0x1690, ""), DEVICE_RIGHT_READ_ONLY);
}
