#include "app/DeviceEventData.h"

#include <gtest/gtest.h>

#include "app/DevicesList.h"
#include "app/NetworkShareManager.h"
#include "src/base/EventsLog.h"
#include "src/db/DbConnection.h"

namespace {

using qvp::DeviceEventData;
using qvp::DeviceString;
using qvp::DeviceStrings;

TEST(DeviceEventData, StartsWithoutAnEvent) {
  qvp::DbConnection db(":memory:");
  qvp::NetworkShareManager shares;
  qvp::DevicesList devices(db, shares);
  qvp::EventsLog events;
  const DeviceEventData data(devices, events);
  EXPECT_EQ(data.getEventType(), DeviceEventData::EVENT_NONE);
  EXPECT_EQ(&data.getDevicesList(), &devices);
  EXPECT_EQ(&data.getEventsLog(), &events);
  EXPECT_EQ(data.getDeviceStrings(), nullptr);
  EXPECT_TRUE(data.getDeviceString().empty());
  EXPECT_TRUE(data.getDeviceTypesInList().empty());
  EXPECT_FALSE(data.getInvalidateMediaNames());
  EXPECT_FALSE(data.alwaysGenerateEvent());
}

TEST(DeviceEventData, ListEventsCollectTheirClasses) {
  qvp::DbConnection db(":memory:");
  qvp::NetworkShareManager shares;
  qvp::DevicesList devices(db, shares);
  qvp::EventsLog events;
  DeviceEventData data(devices, events);
  const DeviceStrings lines = {DeviceString("1\t2\t3\tS\tV\tP\t1")};
  const DeviceType storage[] = {DEVICE_TYPE_USB_STORAGE, DEVICE_TYPE_FIREWIRE};
  data.setData(&lines, false, storage, 2);
  EXPECT_EQ(data.getEventType(), DeviceEventData::EVENT_FULL_LIST);
  EXPECT_EQ(data.getDeviceStrings(), &lines);
  const DeviceType printers[] = {DEVICE_TYPE_LOCAL_PRINTER};
  data.setData(&lines, true, printers, 1);
  EXPECT_EQ(data.getEventType(), DeviceEventData::EVENT_PARTIAL_LIST);
  EXPECT_EQ(data.getDeviceTypesInList(),
            (std::set<DeviceType>{DEVICE_TYPE_USB_STORAGE, DEVICE_TYPE_FIREWIRE, DEVICE_TYPE_LOCAL_PRINTER}));
}

TEST(DeviceEventData, SingleEventsBorrowOrCopyTheLine) {
  qvp::DbConnection db(":memory:");
  qvp::NetworkShareManager shares;
  qvp::DevicesList devices(db, shares);
  qvp::EventsLog events;
  DeviceEventData data(devices, events);
  DeviceString line("1\t2\t3\tS\tV\tP\t1");
  data.setData(&line, true, true, false, true);
  EXPECT_EQ(data.getEventType(), DeviceEventData::EVENT_CONNECTED);
  EXPECT_EQ(&data.getDeviceString(), &line);
  EXPECT_TRUE(data.getInvalidateMediaNames());
  EXPECT_TRUE(data.alwaysGenerateEvent());

  data.setData(&line, false, false, true, false);
  line = DeviceString("changed");
  EXPECT_EQ(data.getEventType(), DeviceEventData::EVENT_DISCONNECTED);
  EXPECT_EQ(data.getDeviceString().str(), "1\t2\t3\tS\tV\tP\t1");
  EXPECT_EQ(data.getDeviceStrings(), nullptr);
  EXPECT_FALSE(data.getInvalidateMediaNames());
  EXPECT_FALSE(data.alwaysGenerateEvent());
}

}  // namespace
