#include "kext/QvpKextClient.h"

#include <cstring>
#include <string>

#include "QVPDeviceController/QVPDeviceRightsInterface.h"
#include "ioreg/BaseDeviceInfo.h"
#include "ioreg/IoRegUtil.h"
#include "ioreg/IoServiceAutoReleaser.h"
#include "src/util/DiskBsdName.h"
#include "src/util/Logger.h"

namespace qvp {

constexpr DeviceType QvpKextClient::DEVICE_TYPES_DETECTED[];

namespace {

const char RIGHTS_SERVICE_CLASS[] = "com_varnholt_driver_QVPDeviceRights";
const uint32_t USER_CLIENT_TYPE = 0;
const uint32_t SELECTOR_OPEN = 0;
const uint32_t SELECTOR_CLOSE = 1;
const uint32_t SELECTOR_LIST_DEVICES = 2;
const uint32_t SELECTOR_TAKE_RECORDS_DROPPED = 3;
const uint32_t NOTIFICATION_TYPE_DATA_QUEUE = 1;
const uint32_t MEMORY_TYPE_EVENT_QUEUE = 0;
// Written into every device-list request; the extension does not read it.
const uint32_t DEVICE_LIST_MARKER = 0x51564443;
const size_t EVENT_BUFFER_SIZE = 4096;
const unsigned char EVENT_STOP_LISTEN = 0xFF;
// A device data string: seven fields, the last being the right.
const size_t DEVICE_DATA_TABS = 6;

std::string registryName(io_registry_entry_t entry) {
  io_name_t name = {};
  return IORegistryEntryGetName(entry, name) == KERN_SUCCESS ? std::string(name) : std::string();
}

// Only a disk's own name goes into a line: the registry's name of a whole disk or
// one of its volumes, "disk<N>" or "disk<N>s<M>".
bool acceptMediaBsdName(const std::string& name) {
  if (name.compare(0, 4, "disk") != 0 || !isDiskBsdName(name)) {
    QLOG_ERROR("Refusing to pair \"%s\": not a disk BSD name", name.c_str());
    return false;
  }
  return true;
}

// Whether the text is one device data string of the extension: seven fields on
// one line, so that the right is the seventh and a BSD name appended to it the
// eighth.
bool isDeviceDataString(const char* text, size_t length) {
  size_t tabs = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] == '\r' || text[i] == '\n') return false;
    if (text[i] == '\t') ++tabs;
  }
  return tabs == DEVICE_DATA_TABS;
}
bool isDeviceDataString(const std::string& text) { return isDeviceDataString(text.data(), text.size()); }

// A line of the extension's own goes on only as one device data string: one that
// is not could give a device's text the place of its right, or of a device of
// its own. The line is logged with its breaks shown, so it adds no log lines.
bool acceptKernelLine(const char* text, size_t length) {
  if (isDeviceDataString(text, length)) return true;
  std::string shown(text, length);
  for (char& c : shown) {
    if (c == '\t' || c == '\r' || c == '\n') c = '|';
  }
  QLOG_WARN("Refusing a device line of the kernel extension that is not seven fields on one line: %s",
            shown.c_str());
  return false;
}

}  // namespace

QvpKextClient::QvpKextClient() { initialize(); }

QvpKextClient::~QvpKextClient() {
  cleanup();
  const io_service_t service = service_.exchange(IO_OBJECT_NULL);
  if (service != IO_OBJECT_NULL) IOObjectRelease(service);
}

int QvpKextClient::connectQvpService(unsigned& service) {
  service = IO_OBJECT_NULL;
  CFMutableDictionaryRef matching = IOServiceNameMatching(RIGHTS_SERVICE_CLASS);
  if (matching == nullptr) return CANNOT_CREATE;
  io_iterator_t found = IO_OBJECT_NULL;
  const kern_return_t result = IOServiceGetMatchingServices(kIOMasterPortDefault, matching, &found);
  if (result != KERN_SUCCESS) return result;
  const io_object_t first = IOIteratorNext(found);
  IOObjectRelease(found);
  if (first == IO_OBJECT_NULL) return 0;
  if (!IOObjectConformsTo(first, RIGHTS_SERVICE_CLASS)) {
    IOObjectRelease(first);
    return NOT_RIGHTS_SERVICE;
  }
  service = first;  // the iterator's reference is kept
  return 0;
}

int QvpKextClient::initialize() {
  std::lock_guard<std::mutex> lock(connectionMutex_);
  if (connected_) return ALREADY_CONNECTED;
  unsigned service = IO_OBJECT_NULL;
  int result = connectQvpService(service);
  if (result != 0) {
    QLOG_ERROR("Error: %08X failed to connect to the service", result);
    return result;
  }
  const io_service_t previous = service_.exchange(service);
  if (previous != IO_OBJECT_NULL) IOObjectRelease(previous);

  io_connect_t connection = IO_OBJECT_NULL;
  result = IOServiceOpen(service, mach_task_self(), USER_CLIENT_TYPE, &connection);
  if (result != KERN_SUCCESS) {
    QLOG_ERROR("Error: %08X failed to open port", result);
    return result;
  }
  result = IOConnectCallScalarMethod(connection, SELECTOR_OPEN, nullptr, 0, nullptr, nullptr);
  if (result != KERN_SUCCESS) {
    // The extension has one user-client place: an unused connection would keep it.
    QLOG_ERROR("Error: %08X failed to open the rights service", result);
    IOServiceClose(connection);
    return result;
  }
  connection_ = connection;
  connected_ = true;
  return 0;
}

bool QvpKextClient::releaseNotifyPort() {
  const mach_port_t port = notifyPort_.exchange(MACH_PORT_NULL);
  if (port == MACH_PORT_NULL) return false;
  mach_port_destroy(mach_task_self(), port);
  return true;
}

int QvpKextClient::cleanup() {
  std::lock_guard<std::mutex> lock(connectionMutex_);
  if (!connected_) return 0;
  // Destroying the port wakes a waiting listener, which then sees it gone.
  releaseNotifyPort();
  const io_connect_t connection = connection_.exchange(IO_OBJECT_NULL);
  IOConnectCallScalarMethod(connection, SELECTOR_CLOSE, nullptr, 0, nullptr, nullptr);
  int result = 0;
  const kern_return_t closed = IOServiceClose(connection);
  if (closed != KERN_SUCCESS) {
    QLOG_ERROR("Error: %08X when closing port", closed);
    result = closed;
  }
  const io_service_t service = service_.exchange(IO_OBJECT_NULL);
  if (service != IO_OBJECT_NULL) IOObjectRelease(service);
  connected_ = false;
  return result;
}

int QvpKextClient::cancelListenDeviceEvents() {
  if (service_ == IO_OBJECT_NULL) return NO_CONNECTION;
  return cleanup();
}

void QvpKextClient::appendListedDevices(const char* text, unsigned length, DeviceStrings& out) {
  size_t size = length > 0 ? length - 1 : 0;
  if (size > sizeof(DevEnumData::text)) size = sizeof(DevEnumData::text);
  size_t start = 0;
  while (start < size) {
    const void* found = memchr(text + start, '\n', size - start);
    const size_t end = found != nullptr ? static_cast<size_t>(static_cast<const char*>(found) - text) : size;
    if (end > start && acceptKernelLine(text + start, end - start)) out.emplace_back(text + start, end - start);
    start = end + 1;
  }
}

int QvpKextClient::getConnectedDevices(DeviceStrings& out) {
  const io_connect_t connection = connection_;
  if (connection == IO_OBJECT_NULL) {
    QLOG_ERROR("Mach port is null!");
    return NO_CONNECTION;
  }
  DevEnumKey key = {DEVICE_LIST_MARKER, 0};
  int result = 0;
  for (;;) {
    DevEnumData data;
    memset(&data, 0, sizeof(data));
    data.status = DEV_ENUM_MORE;
    size_t size = sizeof(data);
    const kern_return_t called =
        IOConnectCallStructMethod(connection, SELECTOR_LIST_DEVICES, &key, sizeof(key), &data, &size);
    if (called != KERN_SUCCESS) {
      QLOG_ERROR("structIStructO returned error: 0x%x", called);
      result = called;
      break;
    }
    appendListedDevices(data.text, data.length, out);
    key.startIndex += data.count;
    if (data.status != DEV_ENUM_MORE) break;
    if (data.count == 0) {
      // A device that never fits would be asked for again and again.
      QLOG_ERROR("structIStructO listed no device from index %u", key.startIndex);
      break;
    }
  }
  QLOG_DEBUG("obtained a list of: %u connected devices", static_cast<unsigned>(out.size()));
  return result;
}

bool QvpKextClient::recordsWereDropped(io_connect_t connection) {
  uint64_t dropped = 0;
  uint32_t count = 1;
  const kern_return_t result =
      IOConnectCallScalarMethod(connection, SELECTOR_TAKE_RECORDS_DROPPED, nullptr, 0, &dropped, &count);
  return result == KERN_SUCCESS && count == 1 && dropped != 0;
}

void QvpKextClient::reportListedAgain(DeviceEventCallback callback, DeviceEventData* data) {
  DeviceStrings lines;
  getConnectedDevices(lines);
  QLOG_WARN("The kernel extension's event queue was full and dropped device records: %u controlled devices listed again",
            static_cast<unsigned>(lines.size()));
  // As attaches: the registry records and reports each one it does not hold as
  // connected, and passes over the others.
  for (const DeviceString& line : lines) {
    data->setData(&line, true, true, false, false);
    callback(data);
  }
}

void QvpKextClient::readDeviceEvents(io_connect_t connection, IODataQueueMemory* queue, DeviceEventCallback callback,
                                     DeviceEventData* data) {
  while (notifyPort_ != MACH_PORT_NULL) {
    if (!IODataQueueDataAvailable(queue)) {
      // Drained: whatever the full queue dropped is listed now.
      if (callback != nullptr && recordsWereDropped(connection)) {
        reportListedAgain(callback, data);
        continue;
      }
      const mach_port_t port = notifyPort_;
      const IOReturn waited = port != MACH_PORT_NULL ? IODataQueueWaitForAvailableData(queue, port) : kIOReturnSuccess;
      if (notifyPort_ == MACH_PORT_NULL) {
        QLOG_INFO("waiting for data queue available finished, stop requested");
        break;
      }
      if (waited != kIOReturnSuccess) {
        QLOG_ERROR("waiting for data queue available failed: %08X", waited);
        break;
      }
      continue;
    }
    unsigned char record[EVENT_BUFFER_SIZE] = {};
    uint32_t size = sizeof(record);
    const IOReturn dequeued = IODataQueueDequeue(queue, record, &size);
    if (dequeued != kIOReturnSuccess) {
      QLOG_ERROR("IODataQueueDequeue returned 0x%x", dequeued);
      continue;
    }
    const int event = record[0];
    if (event == EVENT_STOP_LISTEN) {
      QLOG_DEBUG("DEV_EVENT_STOP_LISTEN Event: %d, size: %u, result: %d", event, size, 0);
      break;
    }
    QLOG_DEBUG("Event: %d, size: %u, result: %d", event, size, 0);
    if (callback == nullptr) continue;
    const char* text = reinterpret_cast<const char*>(record) + 1;
    const size_t length = size > 0 ? strnlen(text, size - 1) : 0;
    if (!acceptKernelLine(text, length)) continue;
    const DeviceString line(text, length);
    data->setData(&line, event == DEV_EVENT_ATTACHED, true, false, false);
    callback(data);
  }
}

int QvpKextClient::listenForDeviceEvents(DeviceEventCallback callback, DeviceEventData* data) {
  io_connect_t connection = IO_OBJECT_NULL;
  mach_port_t port = MACH_PORT_NULL;
  {
    // Set while the connection cannot close: a close either comes first and is
    // seen here, or finds the port and destroys it. A port set just after a close
    // would never be destroyed, and the listener would wait on it for ever.
    std::lock_guard<std::mutex> lock(connectionMutex_);
    connection = connection_;
    if (connection == IO_OBJECT_NULL) {
      QLOG_ERROR("Mach port is null in the events listener thread!");
      return NO_CONNECTION;
    }
    port = IODataQueueAllocateNotificationPort();
    if (port == MACH_PORT_NULL) {
      QLOG_ERROR("IODataQueueAllocateNotificationPort returned a NULL mach_port_t");
      return CANNOT_CREATE;
    }
    notifyPort_ = port;
  }
  kern_return_t result = IOConnectSetNotificationPort(connection, NOTIFICATION_TYPE_DATA_QUEUE, port, 0);
  if (result != KERN_SUCCESS) {
    QLOG_ERROR("IOConnectSetNotificationPort returned 0x%x", result);
    releaseNotifyPort();
    return result;
  }
  mach_vm_address_t address = 0;
  mach_vm_size_t size = 0;
  result = IOConnectMapMemory(connection, MEMORY_TYPE_EVENT_QUEUE, mach_task_self(), &address, &size, kIOMapAnywhere);
  if (result != KERN_SUCCESS) {
    QLOG_ERROR("IOConnectMapMemory returned 0x%x", result);
    releaseNotifyPort();
    return result;
  }

  DeviceStrings lines;
  getConnectedDevices(lines);
  if (callback != nullptr) {
    data->setData(&lines, false, DEVICE_TYPES_DETECTED,
                  static_cast<unsigned>(sizeof(DEVICE_TYPES_DETECTED) / sizeof(DEVICE_TYPES_DETECTED[0])));
    callback(data);
  }
  readDeviceEvents(connection, reinterpret_cast<IODataQueueMemory*>(address), callback, data);

  QLOG_INFO("Finishing the kernel events listener thread.");
  int status = 0;
  result = IOConnectUnmapMemory(connection, MEMORY_TYPE_EVENT_QUEUE, mach_task_self(), address);
  if (result != KERN_SUCCESS) {
    QLOG_ERROR("IOConnectUnmapMemory returned 0x%x", result);
    status = result;
  }
  releaseNotifyPort();
  return status;
}

int QvpKextClient::activeDevicesWithBsdNames(DeviceStrings& out) {
  CFMutableDictionaryRef matching = IOServiceMatching("IOMedia");
  if (matching == nullptr) {
    QLOG_ERROR("Error creating IOMedia matching dictionary.");
    return CANNOT_CREATE;
  }
  io_iterator_t found = IO_OBJECT_NULL;
  const kern_return_t result = IOServiceGetMatchingServices(kIOMasterPortDefault, matching, &found);
  if (result != KERN_SUCCESS) {
    QLOG_ERROR("Failed to get matching services. Error code is: %08x", result);
    return result;
  }
  ioreg::IoServiceAutoReleaser iterator(found);
  while (const io_service_t media = IOIteratorNext(found)) {
    ioreg::IoServiceAutoReleaser held(media);
    std::string bsdName;
    if (!ioreg::getStringProperty(media, "BSD Name", bsdName, false)) {
      QLOG_WARN("BSD Name property does not exist for media service: %08x", media);
      continue;
    }
    if (!acceptMediaBsdName(bsdName)) continue;

    std::string published;
    if (ioreg::getStringProperty(media, "QVPMatch", published, false) && !published.empty()) {
      if (!isDeviceDataString(published)) {
        QLOG_WARN("QVPMatch of media service: %08x is not a device line", media);
        continue;
      }
      out.emplace_back(published + "\t" + bsdName);
      continue;
    }

    BaseDeviceInfo info;
    const std::string name = registryName(media);
    if (!ioreg::getDeviceInfoFromService(media, info, nullptr, name.c_str(), false) ||
        info.device_type == DEVICE_TYPE_NONE) {
      continue;
    }
    bool whole = false;
    ioreg::getBooleanProperty(media, "Whole", whole, false);
    const std::string place = whole ? bsdName + "\tWhole" : "/dev/" + bsdName;
    // Texts holding a tab or line break are refused, so the BSD name stays the
    // line's eighth field.
    DeviceString line(info.device_type, info.vendor_id, info.product_id, info.serial_number.c_str(),
                      info.vendor_name.c_str(), info.product_name.c_str(), DEVICE_RIGHT_ALLOW, place.c_str());
    if (!line.empty()) out.push_back(line);
  }
  return 0;
}

int QvpKextClient::sendRightsList(const char* text) {
  const io_service_t service = service_;
  if (service == IO_OBJECT_NULL) return NO_CONNECTION;
  CFMutableSetRef lines = CFSetCreateMutable(kCFAllocatorDefault, 0, &kCFTypeSetCallBacks);
  if (lines == nullptr) return CANNOT_CREATE;
  const std::string rights = text != nullptr ? text : "";
  size_t start = 0;
  while (start < rights.size()) {
    size_t end = rights.find('\n', start);
    if (end == std::string::npos) end = rights.size();
    if (end > start) {
      // Lines that are not UTF-8 cannot be strings and are left out.
      CFStringRef line = CFStringCreateWithCString(kCFAllocatorDefault, rights.substr(start, end - start).c_str(),
                                                   kCFStringEncodingUTF8);
      if (line != nullptr) {
        CFSetAddValue(lines, line);
        CFRelease(line);
      }
    }
    start = end + 1;
  }
  const kern_return_t result = IORegistryEntrySetCFProperty(service, CFSTR("rights-list"), lines);
  CFRelease(lines);
  return result;
}

}  // namespace qvp
