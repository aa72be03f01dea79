#pragma once

#include <IOKit/IODataQueueClient.h>
#include <IOKit/IOKitLib.h>

#include <atomic>
#include <mutex>

#include "app/DeviceEventData.h"
#include "app/DeviceString.h"
#include "src/util/NonCopyable.h"
#include "src/util/trusted_devices/DeviceTypes.h"

namespace qvp {

// The daemon's side of the storage-filter kernel extension: a connection to the
// user client of its rights service "com_varnholt_driver_QVPDeviceRights", through
// which it lists the devices the extension controls, receives their connect and
// disconnect events (on the device-event listener thread) and pushes the rights
// table as the service's property "rights-list". The extension admits one user
// client at a time, so the agent holds exactly one client.
//
// Results: 0 on success, an IOKit return code passed through, or one of the codes
// below.
class QvpKextClient : NonCopyable {
 public:
  static constexpr int NO_CONNECTION = 4;
  static constexpr int ALREADY_CONNECTED = 5;
  static constexpr int CANNOT_CREATE = 6;  // a matching dictionary, notification port or set
  static constexpr int NOT_RIGHTS_SERVICE = 29;

  // The device classes that a full list of the extension covers.
  static constexpr DeviceType DEVICE_TYPES_DETECTED[] = {DEVICE_TYPE_INTERNAL_CD_DVD, DEVICE_TYPE_USB_STORAGE,
                                                         DEVICE_TYPE_FIREWIRE, DEVICE_TYPE_INTERNAL_CARD_READER,
                                                         DEVICE_TYPE_THUNDERBOLT_STORAGE};

  using DeviceEventCallback = void (*)(DeviceEventData*);

  // Opens the connection at once.
  QvpKextClient();
  ~QvpKextClient();

  // Opens the connection; ALREADY_CONNECTED when it is open.
  int initialize();
  // Finds the rights service: `service` is the retained service, or 0 when there
  // is none (with result 0).
  static int connectQvpService(unsigned& service);
  bool isConnected() const { return connected_; }
  // Closes the connection, which also ends a waiting listener; 0 when there was none.
  int cleanup();

  // Appends the device data strings of every device the extension controls.
  int getConnectedDevices(DeviceStrings& out);
  // The body of the device-event listener thread: hands the controlled devices,
  // then every attach and stop, to `callback` with `data`, until the connection is
  // closed or the extension asks the listener to stop. Without a callback the
  // events are only logged.
  int listenForDeviceEvents(DeviceEventCallback callback, DeviceEventData* data);
  // Stops the listener by closing the connection; NO_CONNECTION without a service.
  int cancelListenDeviceEvents();

  // One line per storage medium with a BSD name whose device is known: the
  // extension's line for a medium it published, tab, the BSD name; otherwise the
  // device's line built from the registry (right 1), tab, then the BSD name and
  // "\tWhole" for a whole medium, or "/dev/" and the BSD name for a partition.
  static int activeDevicesWithBsdNames(DeviceStrings& out);

  // Pushes a rights text (one rights line per line) to the extension; the
  // extension's answer.
  int sendRightsList(const char* text);

  // The lines of one answer of the device list (`length` counts the text's bytes
  // and one more), appended to `out`; a line that is not one device data string
  // of seven fields is left out with a WARN.
  static void appendListedDevices(const char* text, unsigned length, DeviceStrings& out);

 private:
  // Waits for records and hands them on until the stop; the queue is mapped.
  // Each time it is drained and the extension says it dropped records, the
  // controlled devices are listed again.
  void readDeviceEvents(io_connect_t connection, IODataQueueMemory* queue, DeviceEventCallback callback,
                        DeviceEventData* data);
  // Whether the extension dropped device records since it was last asked.
  static bool recordsWereDropped(io_connect_t connection);
  // Hands each device the extension controls to `callback` as an attach.
  void reportListedAgain(DeviceEventCallback callback, DeviceEventData* data);
  // Destroys the listener's port when it is still set; whether it was.
  bool releaseNotifyPort();

  std::atomic<io_service_t> service_{IO_OBJECT_NULL};
  std::atomic<io_connect_t> connection_{IO_OBJECT_NULL};
  // The listener's port; setting it to 0 asks the listener to stop.
  std::atomic<mach_port_t> notifyPort_{MACH_PORT_NULL};
  std::atomic<bool> connected_{false};
  // Opening, closing and the listener's setting of its port do not overlap.
  std::mutex connectionMutex_;
};

}  // namespace qvp
