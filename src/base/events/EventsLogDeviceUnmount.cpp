#include "app/QvpDevice.h"
#include "src/base/events/EventsLog.h"
#include "src/util/DAUnmountSession.h"
#include "src/util/Diskutil.h"
#include "src/util/Logger.h"

namespace qvp {

namespace {

const int UNMOUNT_ATTEMPTS = 7;

}  // namespace

bool EventsLog::unmountDevice(QvpDevice& device) {
  // The session belongs to this thread's run loop, which delivers its answers.
  DAUnmountSession session;
  for (int attempt = 1; attempt <= UNMOUNT_ATTEMPTS; ++attempt) {
    for (const BsdName& name : device.getBsdNames()) {
      tryUnmountDevice(name, session);
      unmountForcedAsync(name.name);
      ejectDiskByRunningDiskutilAsync(name.name);
    }
    QLOG_DEBUG("Try %d: unmount requests queued, waiting at most 2 seconds for them", attempt);
    session.runLoop(unmountAttemptWaitSeconds_);
    QLOG_DEBUG("Try %d: disk arbitration unmount run loop exited", attempt);
    if (session.getUnmountsInProgress() == 0) return true;
  }
  QLOG_ERROR("A volume of device %s stays mounted after %d unmount attempts", device.getSerialNumber().c_str(),
             UNMOUNT_ATTEMPTS);
  return false;
}

}  // namespace qvp
