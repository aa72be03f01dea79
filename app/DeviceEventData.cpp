#include "app/DeviceEventData.h"

namespace qvp {

DeviceEventData::DeviceEventData(DevicesList& devicesList, EventsLog& eventsLog)
    : devicesList_(devicesList), eventsLog_(eventsLog) {}

void DeviceEventData::setData(const DeviceStrings* lines, bool partial, const DeviceType* types, unsigned count) {
  eventType_ = partial ? EVENT_PARTIAL_LIST : EVENT_FULL_LIST;
  deviceStrings_ = lines;
  for (unsigned i = 0; types != nullptr && i < count; ++i) deviceTypes_.insert(types[i]);
  deviceString_ = nullptr;
}

void DeviceEventData::setData(const DeviceString* line, bool connected, bool invalidateMediaNames, bool copyLine,
                              bool alwaysGenerateEvent) {
  eventType_ = connected ? EVENT_CONNECTED : EVENT_DISCONNECTED;
  deviceStrings_ = nullptr;
  invalidateMediaNames_ = invalidateMediaNames;
  alwaysGenerateEvent_ = alwaysGenerateEvent;
  if (copyLine) {
    ownString_ = line != nullptr ? *line : DeviceString();
    deviceString_ = nullptr;
  } else {
    deviceString_ = line;
  }
}

}  // namespace qvp
