#pragma once

#include <set>

#include "app/DeviceString.h"
#include "src/util/trusted_devices/DeviceTypes.h"

namespace qvp {

class DevicesList;
class EventsLog;

// One device event on its way to the device registry: a single device connected
// or disconnected, or a full or partial list of devices. Filled and handled on one
// thread; borrowed lines must outlive the handling.
class DeviceEventData {
 public:
  enum EventType : int {
    EVENT_NONE = 0,
    EVENT_CONNECTED = 1,
    EVENT_DISCONNECTED = 2,
    EVENT_FULL_LIST = 3,
    EVENT_PARTIAL_LIST = 4,
  };

  DeviceEventData(DevicesList& devicesList, EventsLog& eventsLog);

  // A list event (full or partial); the `count` types join the covered classes,
  // which are not cleared first.
  void setData(const DeviceStrings* lines, bool partial, const DeviceType* types, unsigned count);
  // A single-device event. With `copyLine` the line is copied; otherwise the
  // caller's line is borrowed.
  void setData(const DeviceString* line, bool connected, bool invalidateMediaNames, bool copyLine,
               bool alwaysGenerateEvent);

  int getEventType() const { return eventType_; }
  DevicesList& getDevicesList() const { return devicesList_; }
  EventsLog& getEventsLog() const { return eventsLog_; }
  const DeviceStrings* getDeviceStrings() const { return deviceStrings_; }
  // The borrowed line when there is one, else the copy.
  const DeviceString& getDeviceString() const { return deviceString_ != nullptr ? *deviceString_ : ownString_; }
  const std::set<DeviceType>& getDeviceTypesInList() const { return deviceTypes_; }
  bool getInvalidateMediaNames() const { return invalidateMediaNames_; }
  bool alwaysGenerateEvent() const { return alwaysGenerateEvent_; }

 private:
  int eventType_ = EVENT_NONE;
  DevicesList& devicesList_;
  EventsLog& eventsLog_;
  const DeviceStrings* deviceStrings_ = nullptr;
  std::set<DeviceType> deviceTypes_;
  const DeviceString* deviceString_ = nullptr;
  bool invalidateMediaNames_ = false;
  DeviceString ownString_;
  bool alwaysGenerateEvent_ = false;
};

}  // namespace qvp
