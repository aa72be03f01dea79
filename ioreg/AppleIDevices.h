#pragma once

#include <IOKit/IOKitLib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>

#include "ioreg/BaseDeviceInfo.h"
#include "ioreg/CapturedUsbDevice.h"
#include "ioreg/IoRegistryEnumerator.h"
#include "ioreg/IoServiceAutoReleaser.h"
#include "src/base/WorkerThread.h"
#include "src/util/NonCopyable.h"
#include "src/util/trusted_devices/DeviceRights.h"

namespace qvp {

class DevicesList;
class EventsLog;
class RightsList;

// One device the watcher remembers by its registry entry id, so that its identity
// is still known once it has left the registry.
struct StorageDevInfo {
  BaseDeviceInfo identity;
  CapturedUsbDeviceSharedPtr capture;  // the device held while it is plugged in; empty when not seized
};

// Registry entry id -> the device seen at that entry.
using DeviceConnectionsLog = std::map<uint64_t, StorageDevInfo>;

// Watches the I/O registry, on a thread of its own, for USB devices and media
// that come and go. Phones, tablets, Android devices and security keys that are
// not allowed are held open from here until they are unplugged, since no storage
// filter sees them; every identified arrival and removal is reported to the
// device registry; optical discs in USB drives are ejected or kept read-only by
// the drive's right; a batch of arrivals deploys the rights again.
class AppleIDevices : NonCopyable {
 public:
  static constexpr std::chrono::milliseconds DEFAULT_OPEN_RETRY_WAIT{125};

  // Starts the thread. `openRetryWait` is the pause between refused opens of a
  // device being seized.
  AppleIDevices(RightsList& rights, DevicesList& devices, EventsLog& eventsLog,
                std::chrono::milliseconds openRetryWait = DEFAULT_OPEN_RETRY_WAIT);
  // Stops the thread and waits for it.
  ~AppleIDevices();

  // Asks the thread to stop; true when its run loop was signalled or there is no
  // thread. A stop asked for before the run loop is up is kept and honoured as
  // soon as it is.
  bool stop();
  // Waits for the thread; its result (null), or null when there is none.
  void* join();

  // The thread body; `watcher` is the AppleIDevices.
  static void* runLoop(void* watcher);
  // The matching callback of every notification; `entry` is its
  // IOServiceMatchingNotifInfo.
  static void ioServiceNotification(void* entry, io_iterator_t iterator);

 private:
  static constexpr size_t NOTIFICATION_COUNT = 5;

  // Handles one service of a notification; true when it was reported.
  // The holder's service may be taken over when the device is seized.
  bool handleService(const IOServiceMatchingNotifInfo& notification, ioreg::IoServiceAutoReleaser& holder);
  void controlOpticalDisc(io_service_t service, const BaseDeviceInfo& info, DeviceRight right);

  RightsList& rights_;
  DevicesList& devices_;
  EventsLog& eventsLog_;
  const std::chrono::milliseconds openRetryWait_;
  IoRegistryEnumerator enumerator_;
  // The notifications, with this watcher as owner (one list per watcher, so that
  // the callbacks reach the watcher that runs them); ended by a null entry.
  IOServiceMatchingNotifInfo notifications_[NOTIFICATION_COUNT + 1] = {};
  // Used on the watcher's thread only; destroyed after it ended, which lets the
  // devices still held go.
  DeviceConnectionsLog connections_;
  WorkerThread thread_;
};

}  // namespace qvp
