#include <unistd.h>

#include "app/DeviceStatusChecker.h"

namespace qvp {

DeviceStatusChecker::SystemEventsSourceBlock::SystemEventsSourceBlock() {}

DeviceStatusChecker::SystemEventsSourceBlock::~SystemEventsSourceBlock() {}

int DeviceStatusChecker::SystemEventsSourceBlock::createNetworkEventsSourceSocket() { return -1; }

unsigned DeviceStatusChecker::SystemEventsSourceBlock::waitEvent(unsigned milliseconds) {
  if (sleep_) {
    sleep_(milliseconds);
  } else {
    usleep(milliseconds * 1000u);
  }
  return WAIT_TIMEOUT;
}

bool DeviceStatusChecker::SystemEventsSourceBlock::signalStop() { return false; }

}  // namespace qvp
