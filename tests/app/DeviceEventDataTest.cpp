#include "app/DeviceEventData.h"

#include <gtest/gtest.h>

#include "app/DevicesList.h"
#include "app/NetworkShareManager.h"
#include "db/DbTestSupport.h"
#include "src/base/events/EventsLog.h"
#include "src/db/DbConnection.h"
#include "src/util/OptionsStore.h"
#include "support/EventsLogHarness.h"
#include "support/TempRoot.h"

namespace {

using qvp::DeviceEventData;
using qvp::DeviceString;
using qvp::DeviceStrings;

// The registry and events log an event's data is bound to, below a private root.
struct Agent {
  qvp_test::TempRoot root;
  qvp::OptionsStore options;
  qvp::DbConnection db{qvp_test::databasePath(root)};
  qvp::NetworkShareManager shares;
  qvp::DevicesList devices{db, shares};
  qvp_test::EventsLogHarness eventsLog{options, db, devices};
  qvp::EventsLog& events = *eventsLog;
};

TEST(DeviceEventData, StartsWithoutAnEvent) {
  Agent agent;
  const DeviceEventData data(agent.devices, agent.events);
  EXPECT_EQ(data.getEventType(), DeviceEventData::EVENT_NONE);
  EXPECT_EQ(&data.getDevicesList(), &agent.devices);
  EXPECT_EQ(&data.getEventsLog(), &agent.events);
  EXPECT_EQ(data.getDeviceStrings(), nullptr);
  EXPECT_TRUE(data.getDeviceString().empty());
  EXPECT_TRUE(data.getDeviceTypesInList().empty());
  EXPECT_FALSE(data.getInvalidateMediaNames());
  EXPECT_FALSE(data.alwaysGenerateEvent());
}

TEST(DeviceEventData, ListEventsCollectTheirClasses) {
  Agent agent;
  DeviceEventData data(agent.devices, agent.events);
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
  Agent agent;
  DeviceEventData data(agent.devices, agent.events);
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
