#include "ioreg/AppleIDevices.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <mutex>

#include "app/DeviceEventData.h"
#include "app/DeviceString.h"
#include "app/DevicesList.h"
#include "app/DiscRecordingTools.h"
#include "ioreg/IoRegUtil.h"
#include "ioreg/IoServiceAutoReleaser.h"
#include "src/base/rights/RightsList.h"
#include "src/util/Logger.h"

namespace qvp {

namespace {

const unsigned APPLE_VENDOR_ID = 0x05AC;
// The Mac's internal SD card reader: its USB arrival is no news, its cards are.
const unsigned INTERNAL_CARD_READER_PRODUCT_ID = 0x8406;

// The first unknown USB arrival of the process loads the USB plug-in code once,
// so that seizing a phone later does not wait for it.
std::atomic<bool> g_usbPlugInCodeLoaded{false};

}  // namespace

AppleIDevices::AppleIDevices(RightsList& rights, DevicesList& devices, EventsLog& eventsLog,
                             std::chrono::milliseconds openRetryWait)
    : rights_(rights), devices_(devices), eventsLog_(eventsLog), openRetryWait_(openRetryWait) {
  thread_.start(runLoop, this);
}

AppleIDevices::~AppleIDevices() {
  if (!thread_.isSet()) return;
  // A stop that comes before the run loop is up is kept by the enumerator, so
  // this join cannot wait for a thread that never saw it.
  enumerator_.signalStop();
  void* result = nullptr;
  thread_.join(&result);
}

bool AppleIDevices::stop() {
  if (!thread_.isSet()) return true;
  return enumerator_.signalStop();
}

void* AppleIDevices::join() {
  void* result = nullptr;
  thread_.join(&result);
  return result;
}

void* AppleIDevices::runLoop(void* watcher) {
  AppleIDevices* self = static_cast<AppleIDevices*>(watcher);
  const IOServiceMatchingNotifInfo notifications[NOTIFICATION_COUNT] = {
      {kIOTerminatedNotification, "IOMedia", ioServiceNotification, self},
      {kIOFirstMatchNotification, "IOMedia", ioServiceNotification, self},
      {kIOFirstMatchNotification, "IOUSBDevice", ioServiceNotification, self},
      {kIOTerminatedNotification, "IOUSBDevice", ioServiceNotification, self},
      {kIOTerminatedNotification, "IOUSBHostDevice", ioServiceNotification, self},
  };
  std::copy(std::begin(notifications), std::end(notifications), self->notifications_);
  self->enumerator_.run(self->notifications_);
  return nullptr;
}

void AppleIDevices::ioServiceNotification(void* entry, io_iterator_t iterator) {
  const IOServiceMatchingNotifInfo& notification = *static_cast<IOServiceMatchingNotifInfo*>(entry);
  AppleIDevices& self = *static_cast<AppleIDevices*>(notification.owner);
  const bool terminate = strcmp(notification.notificationType, kIOTerminatedNotification) == 0;
  unsigned arrivals = 0;
  while (io_service_t service = IOIteratorNext(iterator)) {
    ioreg::IoServiceAutoReleaser holder(service);
    if (self.handleService(notification, holder) && !terminate) ++arrivals;
  }
  if (arrivals != 0) self.rights_.deployRights(RightsList::DEPLOY_APPLE_DEVICE_SEEN);
}

bool AppleIDevices::handleService(const IOServiceMatchingNotifInfo& notification,
                                  ioreg::IoServiceAutoReleaser& holder) {
  const io_service_t service = holder.get();
  const bool firstMatch = strcmp(notification.notificationType, kIOFirstMatchNotification) == 0;
  const bool terminate = strcmp(notification.notificationType, kIOTerminatedNotification) == 0;
  const bool usbArrival = firstMatch && strcmp(notification.matchClass, "IOUSBDevice") == 0;

  io_name_t name = {};
  IORegistryEntryGetName(service, name);
  uint64_t entryId = 0;
  IORegistryEntryGetRegistryEntryID(service, &entryId);
  QLOG_DEBUG("ioreg: %s (%s) notification for: %s %llu", notification.notificationType, notification.matchClass,
             name, static_cast<unsigned long long>(entryId));

  BaseDeviceInfo info;
  io_service_t usbService = IO_OBJECT_NULL;
  bool found = ioreg::getDeviceInfoFromService(service, info, &usbService, name, usbArrival);
  const ioreg::IoServiceAutoReleaser usbHolder(usbService);

  bool known = false;
  if (usbArrival && found) {
    const DeviceType mobileType = ioreg::get_usb_device_type(service, info.vendor_id, info.product_name);
    if (mobileType != DEVICE_TYPE_NONE) {
      info.device_type = mobileType;
    } else {
      std::lock_guard<RecursiveMutex> guard(devices_.getLock());
      if (devices_.findDevice(DEVICE_TYPE_USB_STORAGE, info.vendor_id, info.product_id, info.serial_number) !=
          nullptr) {
        QLOG_DEBUG("device is known, skip controlling, maybe generating a connect notification");
        known = true;
      } else {
        found = false;
      }
    }
  }

  if (firstMatch && found) {
    connections_[entryId] = StorageDevInfo{info, CapturedUsbDeviceSharedPtr()};
    QLOG_DEBUG("stored device info for entry ID: %llu, map size: %u", static_cast<unsigned long long>(entryId),
               static_cast<unsigned>(connections_.size()));
  }

  if (terminate) {
    const auto stored = connections_.find(entryId);
    if (stored != connections_.end()) {
      info = stored->second.identity;
      QLOG_DEBUG("disconnected IORegistry entry: %llu matched device: (%d,%x,%x,%s,%s,%s)",
                 static_cast<unsigned long long>(entryId), static_cast<int>(info.device_type), info.vendor_id,
                 info.product_id, info.serial_number.c_str(), info.vendor_name.c_str(), info.product_name.c_str());
      // Lets a seized device go, unless another copy of its capture is about.
      connections_.erase(stored);
      found = true;
    } else {
      QLOG_DEBUG("entry ID: %llu was not found.", static_cast<unsigned long long>(entryId));
    }
  }

  if (!found || info.device_type == DEVICE_TYPE_NONE) {
    if (!usbArrival) {
      QLOG_DEBUG("Device was not found for IOService: %08x,%s", service, name);
    } else if (!g_usbPlugInCodeLoaded.exchange(true)) {
      QLOG_DEBUG("Caching frequently used code paths.");
      CapturedUsbDeviceSharedPtr loadPlugInCode(&holder);
    }
    return false;
  }

  const DeviceRight right =
      rights_.rightForDevice(info.device_type, info.vendor_id, info.product_id, info.serial_number.c_str());

  bool seized = false;
  if (usbArrival && !known) {
    if (right != DEVICE_RIGHT_ALLOW && right != DEVICE_RIGHT_PHONE_FLAG) {
      CapturedUsbDeviceSharedPtr capture(&holder);
      if (!capture.empty()) {
        capture.seize(get_control_mode_block(info), openRetryWait_);
        connections_[entryId].capture = capture;
        seized = true;
      }
    }
    QLOG_INFO("See above ^^^ had to %s USB device: %d,%s,%s", right == DEVICE_RIGHT_ALLOW ? "allow" : "block",
              static_cast<int>(info.device_type), info.product_name.c_str(), info.serial_number.c_str());
  }

  const bool alwaysGenerateEvent =
      firstMatch && (right == DEVICE_RIGHT_TRUSTED_101 || right == DEVICE_RIGHT_TRUSTED_102);
  const bool internalCardReader =
      known && info.vendor_id == APPLE_VENDOR_ID && info.product_id == INTERNAL_CARD_READER_PRODUCT_ID;
  if (!internalCardReader || alwaysGenerateEvent) {
    const DeviceString line(info.device_type, info.vendor_id, info.product_id, info.serial_number.c_str(),
                            info.vendor_name.c_str(), info.product_name.c_str(), right, "");
    // An empty line is a device text that would break it, refused and logged there.
    if (!line.empty()) {
      DeviceEventData data(devices_, eventsLog_);
      data.setData(&line, firstMatch, false, true, alwaysGenerateEvent);
      DevicesList::connectedDevicesEventHandler(&data);
    }
  }

  if (!seized && firstMatch && usbService != IO_OBJECT_NULL &&
      (IOObjectConformsTo(service, "IOCDMedia") || IOObjectConformsTo(service, "IODVDMedia"))) {
    controlOpticalDisc(service, info, right);
  }
  return true;
}

void AppleIDevices::controlOpticalDisc(io_service_t service, const BaseDeviceInfo& info, DeviceRight right) {
  io_string_t path = {};
  IORegistryEntryGetPath(service, kIOServicePlane, path);
  QLOG_DEBUG("CD/DVD Media on USB detected - right: %d, device: %x,%x '%s' '%s' '%s' '%s'", static_cast<int>(right),
             info.vendor_id, info.product_id, info.serial_number.c_str(), info.vendor_name.c_str(),
             info.product_name.c_str(), path);
  const dr::DrDeviceOperation operation = dr::operationForRight(right);
  if (operation != dr::DR_OPERATION_NONE) {
    if (dr::controlDRDevice(path, operation)) {
      QLOG_INFO("Successfully controlled CD/DVD USB device, op: %d %x,%x '%s' '%s' '%s'", static_cast<int>(operation),
                info.vendor_id, info.product_id, info.serial_number.c_str(), info.vendor_name.c_str(),
                info.product_name.c_str());
    } else {
      QLOG_INFO("Failed to control external CD/DVD USB device: %x,%x '%s' '%s' '%s'", info.vendor_id,
                info.product_id, info.serial_number.c_str(), info.vendor_name.c_str(), info.product_name.c_str());
    }
  }
  // Kept so that a later change of the drive's right can eject the disc or make
  // it read-only.
  std::lock_guard<RecursiveMutex> guard(devices_.getLock());
  if (QvpDevice* device =
          devices_.findDevice(info.device_type, info.vendor_id, info.product_id, info.serial_number)) {
    device->setDRDevicePath(path);
  }
}

}  // namespace qvp
