#include "kext/QvpKextClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/DeviceEventData.h"
#include "app/DevicesList.h"
#include "app/NetworkShareManager.h"
#include "db/DbTestSupport.h"
#include "src/base/events/EventsLog.h"
#include "src/db/DbConnection.h"
#include "src/util/OptionsStore.h"
#include "support/DeviceListener.h"
#include "support/EventsLogHarness.h"
#include "support/HostileFiles.h"
#include "support/PluggedDevices.h"
#include "support/TempRoot.h"
#include "support/WaitUntil.h"

namespace {

using qvp::DeviceEventData;
using qvp::DeviceString;
using qvp::DeviceStrings;
using qvp::QvpKextClient;
using qvp_test::DeviceListener;

// Rights texts: every USB stick and card reader denied, or every one read-only.
const char DENY_STORAGE[] = "1\t0\t0\t\t0\n6\t0\t0\t\t0\n";
const char READ_ONLY_STICKS[] = "1\t0\t0\t\ta\n";

const char STICK_LINE[] = "1\t781\t5567\t4C530001\tSanDisk\tCruzer Blade\t0";
const char READER_LINE[] = "6\t14e4\t16bc\t\tApple\tSDXC Card Reader\t0";

qvp_kernel_platform::DeviceTree sanDisk(const std::string& bsdName = "") {
  return qvp_test::usbStick(0x781, 0x5567, "4C530001", bsdName, "SanDisk", "Cruzer Blade");
}

// What one callback of the listener saw.
struct Recorded {
  int type;
  std::string line;
  std::vector<std::string> lines;
  std::set<DeviceType> types;
  bool invalidateMediaNames;
};

// The listener's callback is a plain function: it records here.
class EventRecorder {
 public:
  static EventRecorder& instance() {
    static EventRecorder recorder;
    return recorder;
  }

  static void record(DeviceEventData* data) {
    Recorded seen{data->getEventType(), data->getDeviceString().str(), {}, data->getDeviceTypesInList(),
                  data->getInvalidateMediaNames()};
    if (data->getDeviceStrings() != nullptr) {
      for (const DeviceString& line : *data->getDeviceStrings()) seen.lines.push_back(line.str());
    }
    EventRecorder& self = instance();
    std::lock_guard<std::mutex> lock(self.mutex_);
    self.events_.push_back(seen);
    self.changed_.notify_all();
  }

  bool waitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return events_.size() >= count; });
  }

  std::vector<Recorded> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Recorded> events_;
};

// The device registry and events log the listener's data is bound to, over the
// database below the test's root.
struct Agent {
  explicit Agent(const qvp_test::TempRoot& root) : db(qvp_test::databasePath(root)) {}

  qvp::OptionsStore options;
  qvp::DbConnection db;
  qvp::NetworkShareManager shares;
  qvp::DevicesList devices{db, shares};
  qvp_test::EventsLogHarness eventsLog{options, db, devices};
  DeviceEventData data{devices, *eventsLog};
};

class KextClient : public ::testing::Test {
 protected:
  void SetUp() override {
    root.enableLog();
    EventRecorder::instance().clear();
  }
  // The kernel outlives the test in its process: its rights table goes back to empty.
  void TearDown() override {
    QvpKextClient client;
    EXPECT_EQ(client.sendRightsList(""), 0);
  }

  static std::set<std::string> asSet(const DeviceStrings& lines) {
    std::set<std::string> texts;
    for (const DeviceString& line : lines) texts.insert(line.str());
    return texts;
  }

  qvp_test::TempRoot root;
  qvp_test::PluggedDevices plugged;
};

TEST_F(KextClient, OpensTheOneUserClientOfTheRightsService) {
  QvpKextClient client;
  EXPECT_TRUE(client.isConnected());
  EXPECT_EQ(client.initialize(), QvpKextClient::ALREADY_CONNECTED);

  QvpKextClient second;
  EXPECT_FALSE(second.isConnected()) << "the extension admits one user client";
  EXPECT_NE(root.logText().find("Error: E00002BE failed to open port"), std::string::npos);

  EXPECT_EQ(client.cleanup(), 0);
  EXPECT_FALSE(client.isConnected());
  EXPECT_EQ(client.cleanup(), 0) << "nothing left to close";
  QvpKextClient third;
  EXPECT_TRUE(third.isConnected()) << "closing frees the place";
}

TEST_F(KextClient, FindsTheRightsServiceByName) {
  unsigned service = 0;
  ASSERT_EQ(QvpKextClient::connectQvpService(service), 0);
  ASSERT_NE(service, 0u);
  EXPECT_TRUE(IOObjectConformsTo(service, "com_varnholt_driver_QVPDeviceRights"));
  IOObjectRelease(service);
}

TEST_F(KextClient, WithoutAConnectionNothingIsAsked) {
  QvpKextClient client;
  ASSERT_EQ(client.cleanup(), 0);
  DeviceStrings lines;
  EXPECT_EQ(client.getConnectedDevices(lines), QvpKextClient::NO_CONNECTION);
  EXPECT_NE(root.logText().find("Mach port is null!"), std::string::npos);
  Agent agent(root);
  EXPECT_EQ(client.listenForDeviceEvents(EventRecorder::record, &agent.data), QvpKextClient::NO_CONNECTION);
  EXPECT_NE(root.logText().find("Mach port is null in the events listener thread!"), std::string::npos);
  EXPECT_EQ(client.sendRightsList(DENY_STORAGE), QvpKextClient::NO_CONNECTION);
  EXPECT_EQ(client.cancelListenDeviceEvents(), QvpKextClient::NO_CONNECTION);
  EXPECT_TRUE(EventRecorder::instance().events().empty());
}

TEST_F(KextClient, ListsTheDevicesTheExtensionControls) {
  QvpKextClient client;
  ASSERT_EQ(client.sendRightsList(DENY_STORAGE), 0);
  plugged.plug(sanDisk());
  plugged.plug(qvp_test::cardReader());
  DeviceStrings lines{DeviceString("kept")};
  ASSERT_EQ(client.getConnectedDevices(lines), 0);
  EXPECT_EQ(asSet(lines), (std::set<std::string>{"kept", STICK_LINE, READER_LINE})) << "lines are appended";
  EXPECT_NE(root.logText().find("obtained a list of: 3 connected devices"), std::string::npos);
}

TEST_F(KextClient, AsksPageByPageUntilEveryDeviceIsListed) {
  QvpKextClient client;
  ASSERT_EQ(client.sendRightsList("1\t0\t0\t\t0\n"), 0);
  std::set<std::string> expected;
  for (int i = 0; i < 60; ++i) {
    char serial[40];
    snprintf(serial, sizeof(serial), "LONG-SERIAL-NUMBER-OF-STICK-%02d", i);
    plugged.plug(qvp_test::usbStick(0x781, 0x5567, serial, "", "SanDisk", "Cruzer Blade"));
    expected.insert(std::string("1\t781\t5567\t") + serial + "\tSanDisk\tCruzer Blade\t0");
  }
  DeviceStrings lines;
  ASSERT_EQ(client.getConnectedDevices(lines), 0);
  EXPECT_EQ(lines.size(), 60u);
  EXPECT_EQ(asSet(lines), expected);
}

TEST_F(KextClient, ListenerHandsOverTheListThenEachAttachAndStop) {
  QvpKextClient client;
  ASSERT_EQ(client.sendRightsList(DENY_STORAGE), 0);
  qvp_kernel_platform::PluggedDevice* early = plugged.plug(sanDisk());
  Agent agent(root);
  EventRecorder& recorder = EventRecorder::instance();
  DeviceListener listener(client, agent.data, EventRecorder::record);
  ASSERT_TRUE(recorder.waitFor(1));
  const Recorded list = recorder.events()[0];
  EXPECT_EQ(list.type, DeviceEventData::EVENT_FULL_LIST);
  EXPECT_EQ(list.lines, std::vector<std::string>{STICK_LINE});
  EXPECT_EQ(list.types, (std::set<DeviceType>{DEVICE_TYPE_INTERNAL_CD_DVD, DEVICE_TYPE_USB_STORAGE,
                                              DEVICE_TYPE_FIREWIRE, DEVICE_TYPE_INTERNAL_CARD_READER,
                                              DEVICE_TYPE_THUNDERBOLT_STORAGE}));

  // The stick's attach, queued before the listener mapped the queue, comes first.
  plugged.unplug(early);
  ASSERT_TRUE(recorder.waitFor(3));
  qvp_kernel_platform::PluggedDevice* reader = plugged.plug(qvp_test::cardReader());
  ASSERT_TRUE(recorder.waitFor(4));
  plugged.unplug(reader);
  ASSERT_TRUE(recorder.waitFor(5));

  const std::vector<Recorded> events = recorder.events();
  const struct {
    int type;
    const char* line;
  } expected[] = {
      {DeviceEventData::EVENT_CONNECTED, STICK_LINE},
      {DeviceEventData::EVENT_DISCONNECTED, STICK_LINE},
      {DeviceEventData::EVENT_CONNECTED, READER_LINE},
      {DeviceEventData::EVENT_DISCONNECTED, READER_LINE},
  };
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(events[i + 1].type, expected[i].type) << "event " << i;
    EXPECT_EQ(events[i + 1].line, expected[i].line) << "event " << i;
    EXPECT_TRUE(events[i + 1].invalidateMediaNames) << "event " << i;
  }
  EXPECT_NE(root.logText().find("Event: 2, size: 43, result: 0"), std::string::npos);

  EXPECT_EQ(client.cancelListenDeviceEvents(), 0);
  EXPECT_EQ(listener.join(), 0);
  EXPECT_EQ(recorder.events().size(), 5u);
}

TEST_F(KextClient, AnAllowedStickIsReportedOnceAndNotListed) {
  QvpKextClient client;
  Agent agent(root);
  EventRecorder& recorder = EventRecorder::instance();
  DeviceListener listener(client, agent.data, EventRecorder::record);
  ASSERT_TRUE(recorder.waitFor(1));
  qvp_kernel_platform::PluggedDevice* stick = plugged.plug(sanDisk());
  ASSERT_TRUE(recorder.waitFor(2));
  EXPECT_EQ(recorder.events()[1].type, DeviceEventData::EVENT_CONNECTED);
  EXPECT_EQ(recorder.events()[1].line, "1\t781\t5567\t4C530001\tSanDisk\tCruzer Blade\t1");
  DeviceStrings lines;
  EXPECT_EQ(client.getConnectedDevices(lines), 0);
  EXPECT_TRUE(lines.empty()) << "the system keeps an allowed stick";
  EXPECT_EQ(qvp_test::mountableNames(stick), std::vector<std::string>{"SanDisk Cruzer Blade Media"});
  EXPECT_EQ(client.cancelListenDeviceEvents(), 0);
  EXPECT_EQ(listener.join(), 0);
}

TEST_F(KextClient, ClosingTheConnectionEndsAWaitingListener) {
  QvpKextClient client;
  Agent agent(root);
  DeviceListener listener(client, agent.data, EventRecorder::record);
  ASSERT_TRUE(EventRecorder::instance().waitFor(1));
  EXPECT_TRUE(listener.waitUntilWaiting());
  EXPECT_EQ(client.cancelListenDeviceEvents(), 0);
  EXPECT_EQ(listener.join(), 0);
  const std::string log = root.logText();
  EXPECT_NE(log.find("waiting for data queue available finished, stop requested"), std::string::npos);
  EXPECT_NE(log.find("Finishing the kernel events listener thread."), std::string::npos);
  EXPECT_EQ(log.find("IOConnectUnmapMemory returned"), std::string::npos);
  EXPECT_EQ(client.cancelListenDeviceEvents(), QvpKextClient::NO_CONNECTION) << "the service went with the close";
  QvpKextClient next;
  EXPECT_TRUE(next.isConnected()) << "the listener's unmapping let the place go";
}

// The daemon may be stopped while its listener is still starting: whichever
// comes first, the listener ends, and none of its calls trips over the close.
TEST_F(KextClient, ClosingTheConnectionEndsAStartingListener) {
  for (int round = 0; round < 50; ++round) {
    QvpKextClient client;
    ASSERT_TRUE(client.isConnected());
    Agent agent(root);
    DeviceListener listener(client, agent.data, nullptr);
    EXPECT_EQ(client.cancelListenDeviceEvents(), 0);
    listener.join();
  }
}

TEST_F(KextClient, TheExtensionsStopRecordEndsTheListenerWithoutACallback) {
  QvpKextClient client;
  Agent agent(root);
  DeviceListener listener(client, agent.data, EventRecorder::record);
  ASSERT_TRUE(EventRecorder::instance().waitFor(1));
  unsigned service = 0;
  ASSERT_EQ(QvpKextClient::connectQvpService(service), 0);
  const int stop = 255;
  CFNumberRef value = CFNumberCreate(kCFAllocatorDefault, kCFNumberIntType, &stop);
  EXPECT_EQ(IORegistryEntrySetCFProperty(service, CFSTR("stop-listen-events"), value), kIOReturnSuccess);
  CFRelease(value);
  IOObjectRelease(service);
  EXPECT_EQ(listener.join(), 0);
  EXPECT_EQ(EventRecorder::instance().events().size(), 1u);
  EXPECT_NE(root.logText().find("DEV_EVENT_STOP_LISTEN Event: 255, size: 1, result: 0"), std::string::npos);
  EXPECT_TRUE(client.isConnected()) << "the connection stays until it is closed";
}

TEST_F(KextClient, ListenerWithoutACallbackOnlyLogs) {
  QvpKextClient client;
  ASSERT_EQ(client.sendRightsList(DENY_STORAGE), 0);
  Agent agent(root);
  DeviceListener listener(client, agent.data, nullptr);
  plugged.plug(sanDisk());
  EXPECT_TRUE(qvp_test::waitUntil([this] { return root.logText().find("Event: 1, size: 43, result: 0") != std::string::npos; }));
  EXPECT_EQ(client.cancelListenDeviceEvents(), 0);
  EXPECT_EQ(listener.join(), 0);
  EXPECT_TRUE(EventRecorder::instance().events().empty());
  EXPECT_EQ(agent.data.getEventType(), DeviceEventData::EVENT_NONE);
}

TEST_F(KextClient, PushedRightsChangeTheKernelsDecision) {
  QvpKextClient client;
  ASSERT_EQ(client.sendRightsList("1\t781\t5567\t\t0\n"), 0);
  qvp_kernel_platform::PluggedDevice* stick = plugged.plug(sanDisk());
  EXPECT_TRUE(qvp_test::mountableNames(stick).empty()) << "a denied stick is hidden";

  // A trailing line feed and a repeated line add no empty or second member: every
  // member is a valid line, so the extension takes the table.
  EXPECT_EQ(client.sendRightsList("1\t781\t5567\t\ta\n1\t781\t5567\t\ta\n"), 0);
  ASSERT_TRUE(qvp_kernel_platform::waitQuiet());
  EXPECT_EQ(qvp_test::mountableNames(stick), std::vector<std::string>{"QVP_Controlled_10"});

  EXPECT_EQ(client.sendRightsList("1\t781\t5567\t\t1\nnot a rights line\n"), kIOReturnBadArgument);
  ASSERT_TRUE(qvp_kernel_platform::waitQuiet());
  EXPECT_EQ(qvp_test::mountableNames(stick), std::vector<std::string>{"QVP_Controlled_10"})
      << "a refused table is not applied to attached devices";
  EXPECT_EQ(client.sendRightsList("1\t781\t5567\t\t1\n"), 0);
  ASSERT_TRUE(qvp_kernel_platform::waitQuiet());
  EXPECT_EQ(qvp_test::mountableNames(stick), std::vector<std::string>{"SanDisk Cruzer Blade Media"});
}

TEST_F(KextClient, PairsEveryNamedMediumOfAKnownDeviceWithItsBsdName) {
  QvpKextClient client;
  qvp_kernel_platform::DeviceTree partitioned = qvp_test::usbStick(0x90c, 0x1000, " SN 7 \n", "disk7");
  partitioned.size = qvp_test::PARTITIONED_DISK_SIZE;
  partitioned.partitions.push_back({"disk7s1", 1ull << 20, "Apple_HFS"});
  qvp_kernel_platform::PluggedDevice* allowed = plugged.plug(partitioned);
  const std::vector<IOMedia*> volumes = qvp_kernel_platform::mountableMedia(allowed);
  ASSERT_EQ(volumes.size(), 1u);
  volumes[0]->setProperty("BSD Name", "disk7s1");
  plugged.plug(qvp_test::usbStick(0x1, 0x2, "X", "disk8;reboot"));  // not a disk's name
  plugged.plug(qvp_test::usbStick(0x1, 0x3, "Y"));                  // no BSD name
  plugged.plug(qvp_test::cardReader("pci14e4,16bc", "disk9"));

  ASSERT_EQ(client.sendRightsList(READ_ONLY_STICKS), 0);
  qvp_kernel_platform::PluggedDevice* controlled = plugged.plug(sanDisk("disk5"));
  IOMedia* child = qvp_test::controlledChild(controlled);
  ASSERT_NE(child, nullptr);
  child->setProperty("BSD Name", "disk6");

  DeviceStrings lines;
  ASSERT_EQ(QvpKextClient::activeDevicesWithBsdNames(lines), 0);
  EXPECT_EQ(asSet(lines), (std::set<std::string>{
                              "1\t781\t5567\t4C530001\tSanDisk\tCruzer Blade\ta\tdisk6",
                              "1\t781\t5567\t4C530001\tSanDisk\tCruzer Blade\t1\tdisk5\tWhole",
                              "1\t90c\t1000\tSN 7\tGeneric\tFlash Disk\t1\tdisk7\tWhole",
                              "1\t90c\t1000\tSN 7\tGeneric\tFlash Disk\t1\t/dev/disk7s1",
                              "6\t14e4\t16bc\t\tApple\tSDXC Card Reader\t1\tdisk9\tWhole",
                          }));
  const std::string log = root.logText();
  EXPECT_NE(log.find("Refusing to pair \"disk8;reboot\": not a disk BSD name"), std::string::npos);
  EXPECT_NE(log.find("BSD Name property does not exist for media service:"), std::string::npos);
}

// A device's own name or serial holding a tab, carriage return or line feed
// cannot add fields or lines: the kernel blanks them, so the daemon records one
// device with the kernel's right, and its events.
TEST_F(KextClient, NamesWithFieldBreaksGiveOneDeviceWithTheKernelsRightAndItsEvents) {
  const struct {
    const char* what;
    unsigned productId;
    const char* serial;
    const char* vendorName;
    const char* productName;
    // As the kernel keeps them.
    const char* storedSerial;
    const char* storedVendor;
    const char* storedProduct;
  } cases[] = {
      {"a tab in the vendor's name", 0x1001, "S1", "Disk\t1", "Stick", "S1", "Disk 1", "Stick"},
      {"a line feed and a line of its own in the product's name", 0x1002, "S2", "Disk",
       "Stick\n1\t781\t5567\tPHANTOM\tA\tB\t1", "S2", "Disk", "Stick 1 781 5567 PHANTOM A B 1"},
      {"a carriage return and a tab in the serial", 0x1003, "S\t3\r", "Disk", "Stick\r", "S 3", "Disk", "Stick "},
  };
  QvpKextClient client;
  ASSERT_EQ(client.sendRightsList(DENY_STORAGE), 0);
  Agent agent(root);
  DeviceListener listener(client, agent.data, qvp::DevicesList::connectedDevicesEventHandler);
  ASSERT_TRUE(listener.waitUntilWaiting());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const unsigned long wakeUps = agent.eventsLog.stateMachine.wakeRequests();
    qvp_kernel_platform::PluggedDevice* stick =
        plugged.plug(qvp_test::usbStick(0x781, c.productId, c.serial, "", c.vendorName, c.productName));
    ASSERT_TRUE(qvp_kernel_platform::waitQuiet());
    EXPECT_TRUE(qvp_test::mountableNames(stick).empty()) << "the kernel hides the denied stick";
    // Connected, then disabled: each written event wakes the server thread.
    ASSERT_TRUE(qvp_test::waitUntil([&] { return agent.eventsLog.stateMachine.wakeRequests() >= wakeUps + 2; }))
        << root.logText();

    const qvp::QvpDevice* device = agent.devices.findDevice(DEVICE_TYPE_USB_STORAGE, 0x781, c.productId, c.storedSerial);
    ASSERT_NE(device, nullptr) << root.logText();
    EXPECT_EQ(device->getAccessRight(), DEVICE_RIGHT_DENY) << "the kernel's right";
    EXPECT_EQ(device->getVendorName(), c.storedVendor);
    EXPECT_EQ(device->getProductName(), c.storedProduct);
    const std::string rows = "where product_id=" + std::to_string(c.productId);
    EXPECT_EQ(qvp_test::eventRows(qvp_test::databasePath(root), "event_type, serial_number", rows),
              std::string("1|") + c.storedSerial + "\n4|" + c.storedSerial + "\n")
        << "connected, then disabled";
  }
  EXPECT_EQ(agent.devices.findDevice(DEVICE_TYPE_USB_STORAGE, 0x781, 0x5567, "PHANTOM"), nullptr);
  DeviceStrings lines;
  ASSERT_EQ(client.getConnectedDevices(lines), 0);
  EXPECT_EQ(lines.size(), 3u) << "one line a device, after a restart too";
  EXPECT_EQ(client.cancelListenDeviceEvents(), 0);
  EXPECT_EQ(listener.join(), 0);
  EXPECT_EQ(root.logText().find("Refusing a device line"), std::string::npos) << root.logText();
}

// Holds the registry's handling of single-device events while a test fills the
// kernel's event queue behind it.
class HeldHandler {
 public:
  static HeldHandler& instance() {
    static HeldHandler handler;
    return handler;
  }
  static void handle(DeviceEventData* data) {
    HeldHandler& self = instance();
    if (data->getEventType() == DeviceEventData::EVENT_CONNECTED) {
      std::unique_lock<std::mutex> lock(self.mutex_);
      self.waiting_ = true;
      self.changed_.notify_all();
      self.changed_.wait(lock, [&] { return !self.held_; });
    }
    qvp::DevicesList::connectedDevicesEventHandler(data);
  }
  void hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = true;
    waiting_ = false;
  }
  bool waitUntilHolding() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return waiting_; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool waiting_ = false;
};

// The kernel's event queue holds about eighty attach records. What it drops
// while the listener is busy is listed again once the listener has drained it:
// every denied stick gets its row and its events, none twice.
TEST_F(KextClient, AttachRecordsAFullQueueDroppedAreListedAgain) {
  const unsigned sticks = 150;
  QvpKextClient client;
  ASSERT_EQ(client.sendRightsList(DENY_STORAGE), 0);
  Agent agent(root);
  HeldHandler& handler = HeldHandler::instance();
  handler.hold();
  DeviceListener listener(client, agent.data, HeldHandler::handle);
  // Whatever fails below, the listener is let go and ended before it is joined.
  struct EndListener {
    QvpKextClient& client;
    ~EndListener() {
      HeldHandler::instance().release();
      client.cancelListenDeviceEvents();
    }
  } endListener{client};
  for (unsigned i = 0; i < sticks; ++i) {
    plugged.plug(qvp_test::usbStick(0x781, 0x2000 + i, "Q" + std::to_string(i), "", "SanDisk", "Cruzer"));
    if (i == 0) {
      ASSERT_TRUE(handler.waitUntilHolding());
    }
  }
  ASSERT_TRUE(qvp_kernel_platform::waitQuiet());
  handler.release();

  const auto recorded = [&] {
    unsigned found = 0;
    for (unsigned i = 0; i < sticks; ++i) {
      if (agent.devices.findDevice(DEVICE_TYPE_USB_STORAGE, 0x781, 0x2000 + i, "Q" + std::to_string(i)) != nullptr) {
        ++found;
      }
    }
    return found;
  };
  EXPECT_TRUE(qvp_test::waitUntil([&] { return recorded() == sticks; }, 60000)) << recorded() << " recorded";
  // Two events a stick (connected, disabled), each waking the server thread.
  EXPECT_TRUE(qvp_test::waitUntil([&] { return agent.eventsLog.stateMachine.wakeRequests() >= 2 * sticks; }, 60000));
  EXPECT_EQ(client.cancelListenDeviceEvents(), 0);
  EXPECT_EQ(listener.join(), 0);
  EXPECT_EQ(qvp_test::eventRows(qvp_test::databasePath(root), "count(*), count(distinct serial_number)",
                                "where vendor_id=1921 and event_type in (1, 4)"),
            std::to_string(2 * sticks) + "|" + std::to_string(sticks) + "\n");
  EXPECT_GE(qvp_test::countOf(root.logText(), "WARN   The kernel extension's event queue was full and dropped device records"),
            1u)
      << root.logText();
}

// A line of the extension that is not seven fields on one line (an extension
// that does not blank a device's own breaks) is refused with a WARN, never read
// with a device's text in place of its right.
TEST_F(KextClient, AKernelListLineThatIsNotSevenFieldsIsRefused) {
  const char listed[] = "1\t781\t5567\tS1\tDisk\t1\tStick\t0\n1\t781\t5568\tS2\tDisk\tStick\t0\n";
  DeviceStrings lines;
  QvpKextClient::appendListedDevices(listed, sizeof(listed), lines);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].str(), "1\t781\t5568\tS2\tDisk\tStick\t0");
  EXPECT_TRUE(qvp_test::hasWarnLine(
      root.logText(),
      "Refusing a device line of the kernel extension that is not seven fields on one line: 1|781|5567|S1|Disk|1|Stick|0"))
      << root.logText();
}

TEST_F(KextClient, APublishedTextThatIsNotOneDeviceLineIsNotPaired) {
  qvp_kernel_platform::PluggedDevice* stick = plugged.plug(sanDisk("disk4"));
  // A serial with a tab would shift the BSD name out of its field.
  qvp_kernel_platform::deviceMedium(stick)->setProperty("QVPMatch", "1\t781\t5567\tA\tdisk0\tSanDisk\tCruzer\t1");
  DeviceStrings lines;
  ASSERT_EQ(QvpKextClient::activeDevicesWithBsdNames(lines), 0);
  EXPECT_TRUE(lines.empty());
  EXPECT_NE(root.logText().find("is not a device line"), std::string::npos);
}

}  // namespace
