#include "ioreg/IoRegistryEnumerator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ioreg/IoRegUtil.h"
#include "support/PluggedDevices.h"
#include "support/TempRoot.h"

namespace {

using qvp::IoRegistryEnumerator;
using qvp::IOServiceMatchingNotifInfo;

// What the notifications delivered: "+" or "-" and the USB serial number.
class Seen {
 public:
  void add(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.push_back(what);
    changed_.notify_all();
  }
  bool waitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return items_.size() >= count; });
  }
  std::vector<std::string> items() {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> items_;
};

void drain(void* refCon, io_iterator_t iterator, const char* mark) {
  auto* entry = static_cast<IOServiceMatchingNotifInfo*>(refCon);
  while (io_service_t service = IOIteratorNext(iterator)) {
    std::string serial;
    qvp::ioreg::getStringProperty(service, "USB Serial Number", serial, false);
    static_cast<Seen*>(entry->owner)->add(mark + serial);
    IOObjectRelease(service);
  }
}

void arrived(void* refCon, io_iterator_t iterator) { drain(refCon, iterator, "+"); }
void left(void* refCon, io_iterator_t iterator) { drain(refCon, iterator, "-"); }

class RegistryEnumerator : public ::testing::Test {
 protected:
  void SetUp() override { root.enableLog(); }

  qvp_test::TempRoot root;
  qvp_test::PluggedDevices plugged;
  Seen seen;
};

TEST_F(RegistryEnumerator, ReportsUsbDevicesThatArriveAndLeaveUntilStopped) {
  plugged.plug(qvp_test::usbStick(0x781, 0x5567, "BEFORE"));
  IOServiceMatchingNotifInfo list[] = {
      {kIOFirstMatchNotification, "IOUSBHostDevice", arrived, &seen},
      {kIOTerminatedNotification, "IOUSBHostDevice", left, &seen},
      {"IOServiceNoSuchNotification", "IOUSBHostDevice", arrived, &seen},
      {nullptr, nullptr, nullptr, nullptr},
  };
  IoRegistryEnumerator enumerator;
  std::future<bool> ran = std::async(std::launch::async, [&] { return enumerator.run(list); });
  ASSERT_TRUE(seen.waitFor(1));
  qvp_kernel_platform::PluggedDevice* stick = plugged.plug(qvp_test::usbStick(0x781, 0x5567, "DURING"));
  ASSERT_TRUE(seen.waitFor(2));
  plugged.unplug(stick);
  ASSERT_TRUE(seen.waitFor(3));
  EXPECT_EQ(seen.items(), (std::vector<std::string>{"+BEFORE", "+DURING", "-DURING"}));

  EXPECT_TRUE(enumerator.signalStop());
  ASSERT_EQ(ran.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(ran.get());
  const std::string log = root.logText();
  EXPECT_NE(log.find("Registered stop loop source."), std::string::npos);
  EXPECT_NE(log.find("IOServiceAddMatchingNotification returned error: 0xe00002c7"), std::string::npos);
  EXPECT_NE(log.find("Signaling stop to the run loop!"), std::string::npos);
  EXPECT_NE(log.find("Requesting run loop stop."), std::string::npos);
  EXPECT_NE(log.find("Run loop was terminated. Back from CFRunLoopRun!"), std::string::npos);
}

TEST_F(RegistryEnumerator, StopAskedBeforeTheLoopRunsIsNotLost) {
  IoRegistryEnumerator enumerator;
  EXPECT_FALSE(enumerator.signalStop());
  EXPECT_NE(root.logText().find("A stop loop source was not setup!"), std::string::npos);
  IOServiceMatchingNotifInfo list[] = {
      {kIOFirstMatchNotification, "IOUSBHostDevice", arrived, &seen},
      {nullptr, nullptr, nullptr, nullptr},
  };
  std::future<bool> ran = std::async(std::launch::async, [&] { return enumerator.run(list); });
  ASSERT_EQ(ran.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(ran.get());
}

}  // namespace
