// Bluetooth devices and their notifications, played by tests through
// BluetoothTestInterface.h. One table holds the paired devices by address; a
// connect or disconnect queues one delivery per interested registration and
// signals a run-loop source on the main loop, whose perform call hands them to
// the call-backs. The source is attached while any registration exists, so a
// main loop without registrations still finishes at once.

#include <BluetoothTestInterface.h>
#include <IOBluetooth/QVP_IOBluetooth.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "CFObjectHeader.h"
#include "CFRunLoopInternal.h"

namespace {

using Address = std::array<UInt8, 6>;

}  // namespace

struct OpaqueIOBluetoothObjectRef : CFObjectHeader {
  using CFObjectHeader::CFObjectHeader;
};

namespace {

struct DeviceObject : OpaqueIOBluetoothObjectRef {
  DeviceObject(const Address& key, uint32_t major, uint32_t minor, const std::string& printed,
               const std::string& deviceName)
      : OpaqueIOBluetoothObjectRef(TYPE_BLUETOOTH_DEVICE),
        address(key),
        classMajor(major),
        classMinor(minor),
        addressString(CFStringCreateWithCString(kCFAllocatorDefault, printed.c_str(), kCFStringEncodingUTF8)),
        name(CFStringCreateWithCString(kCFAllocatorDefault, deviceName.c_str(), kCFStringEncodingUTF8)) {}
  ~DeviceObject() override {
    if (addressString != nullptr) CFRelease(addressString);
    if (name != nullptr) CFRelease(name);
  }
  const Address address;
  const uint32_t classMajor;
  const uint32_t classMinor;
  const CFStringRef addressString;
  const CFStringRef name;
};

struct Registration : OpaqueIOBluetoothObjectRef {
  Registration() : OpaqueIOBluetoothObjectRef(TYPE_BLUETOOTH_NOTIFICATION) {}
  bool forConnects = true;
  Address device{};  // the watched device, for disconnects
  IOBluetoothUserNotificationCallback callback = nullptr;
  void* refCon = nullptr;
  bool active = true;  // under g_mutex
};

struct Paired {
  uint32_t classMajor = 0;
  uint32_t classMinor = 0;
  std::string name;
  bool connected = false;
};

struct Delivery {
  Registration* registration;  // one reference each
  DeviceObject* device;
};

std::mutex g_mutex;
std::map<Address, Paired> g_paired;
std::map<Address, unsigned> g_closeCalls;
std::map<Address, IOReturn> g_closeResults;
std::vector<Registration*> g_registrations;  // active ones, one reference each
std::deque<Delivery> g_pending;
CFRunLoopSourceRef g_source = nullptr;
bool g_attached = false;

bool parseAddress(const std::string& text, Address& address) {
  if (text.size() != 17) return false;
  for (size_t i = 0; i < 6; ++i) {
    const size_t at = i * 3;
    if (i > 0 && text[at - 1] != '-' && text[at - 1] != ':') return false;
    if (!isxdigit(static_cast<unsigned char>(text[at])) || !isxdigit(static_cast<unsigned char>(text[at + 1]))) {
      return false;
    }
    address[i] = static_cast<UInt8>(std::stoul(text.substr(at, 2), nullptr, 16));
  }
  return true;
}

std::string printAddress(const Address& address) {
  char text[18];
  snprintf(text, sizeof(text), "%02x-%02x-%02x-%02x-%02x-%02x", address[0], address[1], address[2], address[3],
           address[4], address[5]);
  return text;
}

// The caller holds g_mutex.
DeviceObject* makeDevice(const Address& address, const Paired& paired) {
  return new DeviceObject(address, paired.classMajor, paired.classMinor, printAddress(address), paired.name);
}

void performDeliveries(void*) {
  std::deque<Delivery> due;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    due.swap(g_pending);
  }
  for (const Delivery& delivery : due) {
    bool active;
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      active = delivery.registration->active;
    }
    if (active) delivery.registration->callback(delivery.registration->refCon, delivery.registration, delivery.device);
    CFRelease(delivery.registration);
    CFRelease(delivery.device);
  }
}

// The caller holds g_mutex.
void attachSourceIfNeeded() {
  if (g_source == nullptr) {
    CFRunLoopSourceContext context = {};
    context.perform = performDeliveries;
    g_source = CFRunLoopSourceCreate(kCFAllocatorDefault, 0, &context);
  }
  if (!g_attached) {
    CFRunLoopAddSource(CFRunLoopGetMain(), g_source, kCFRunLoopCommonModes);
    g_attached = true;
  }
}

// The caller holds g_mutex.
Registration* addRegistration(bool forConnects, const Address& device, IOBluetoothUserNotificationCallback callback,
                              void* refCon) {
  auto* registration = new Registration;
  registration->forConnects = forConnects;
  registration->device = device;
  registration->callback = callback;
  registration->refCon = refCon;
  g_registrations.push_back(registration);
  attachSourceIfNeeded();
  return registration;
}

// Queues the device for every active registration that `wanted` accepts. The
// caller holds g_mutex.
template <typename Wanted>
size_t queueFor(const Address& address, const Paired& paired, Wanted wanted) {
  size_t queued = 0;
  DeviceObject* device = nullptr;
  for (Registration* registration : g_registrations) {
    if (!wanted(*registration)) continue;
    if (device == nullptr) {
      device = makeDevice(address, paired);
    } else {
      CFRetain(device);
    }
    CFRetain(registration);
    g_pending.push_back({registration, device});
    ++queued;
  }
  if (queued > 0) qvp_platform_detail::signalSourceAndWakeLoops(g_source);
  return queued;
}

// The caller holds g_mutex.
size_t disconnect(const Address& address, Paired& paired) {
  paired.connected = false;
  return queueFor(address, paired, [&address](const Registration& registration) {
    return !registration.forConnects && registration.device == address;
  });
}

const DeviceObject* deviceOf(IOBluetoothDeviceRef device) {
  if (device == nullptr || CFGetTypeID(device) != TYPE_BLUETOOTH_DEVICE) return nullptr;
  return static_cast<const DeviceObject*>(device);
}

}  // namespace

extern "C" {

IOBluetoothUserNotificationRef IOBluetoothRegisterForDeviceConnectNotifications(
    IOBluetoothUserNotificationCallback callback, void* inRefCon) {
  if (callback == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(g_mutex);
  return addRegistration(true, Address{}, callback, inRefCon);
}

IOBluetoothUserNotificationRef IOBluetoothDeviceRegisterForDisconnectNotification(
    IOBluetoothDeviceRef inDevice, IOBluetoothUserNotificationCallback callback, void* inRefCon) {
  const DeviceObject* device = deviceOf(inDevice);
  if (device == nullptr || callback == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(g_mutex);
  return addRegistration(false, device->address, callback, inRefCon);
}

void IOBluetoothUserNotificationUnregister(IOBluetoothUserNotificationRef notificationRef) {
  if (notificationRef == nullptr || CFGetTypeID(notificationRef) != TYPE_BLUETOOTH_NOTIFICATION) return;
  auto* registration = static_cast<Registration*>(notificationRef);
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    const auto found = std::find(g_registrations.begin(), g_registrations.end(), registration);
    if (found == g_registrations.end()) return;
    g_registrations.erase(found);
    registration->active = false;
    // Under g_mutex, so that a registration made meanwhile finds the source
    // attached. The loop calls back into this file only without its own locks.
    if (g_registrations.empty() && g_attached) {
      CFRunLoopRemoveSource(CFRunLoopGetMain(), g_source, kCFRunLoopCommonModes);
      g_attached = false;
    }
  }
  CFRelease(registration);
}

IOReturn IOBluetoothCFStringToDeviceAddress(CFStringRef inString, BluetoothDeviceAddress* outDeviceAddress) {
  char text[32];
  Address address;
  if (inString == nullptr || outDeviceAddress == nullptr ||
      !CFStringGetCString(inString, text, sizeof(text), kCFStringEncodingUTF8) || !parseAddress(text, address)) {
    return kIOReturnBadArgument;
  }
  memcpy(outDeviceAddress->data, address.data(), address.size());
  return kIOReturnSuccess;
}

CFArrayRef QVP_IOBluetoothPairedDevices(void) {
  std::vector<const void*> devices;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const auto& entry : g_paired) devices.push_back(makeDevice(entry.first, entry.second));
  }
  CFArrayRef array = CFArrayCreate(kCFAllocatorDefault, devices.data(), static_cast<CFIndex>(devices.size()),
                                   &kCFTypeArrayCallBacks);
  for (const void* device : devices) CFRelease(device);
  return array;
}

IOBluetoothDeviceRef QVP_IOBluetoothDeviceCreateWithAddress(const BluetoothDeviceAddress* address) {
  if (address == nullptr) return nullptr;
  Address key;
  std::copy(address->data, address->data + 6, key.begin());
  std::lock_guard<std::mutex> lock(g_mutex);
  const auto found = g_paired.find(key);
  return found != g_paired.end() ? makeDevice(key, found->second) : nullptr;
}

UInt32 QVP_IOBluetoothDeviceGetDeviceClassMajor(IOBluetoothDeviceRef device) {
  const DeviceObject* object = deviceOf(device);
  return object != nullptr ? object->classMajor : 0;
}

UInt32 QVP_IOBluetoothDeviceGetDeviceClassMinor(IOBluetoothDeviceRef device) {
  const DeviceObject* object = deviceOf(device);
  return object != nullptr ? object->classMinor : 0;
}

CFStringRef QVP_IOBluetoothDeviceGetAddressString(IOBluetoothDeviceRef device) {
  const DeviceObject* object = deviceOf(device);
  return object != nullptr ? object->addressString : nullptr;
}

CFStringRef QVP_IOBluetoothDeviceGetName(IOBluetoothDeviceRef device) {
  const DeviceObject* object = deviceOf(device);
  return object != nullptr ? object->name : nullptr;
}

Boolean QVP_IOBluetoothDeviceIsConnected(IOBluetoothDeviceRef device) {
  const DeviceObject* object = deviceOf(device);
  if (object == nullptr) return false;
  std::lock_guard<std::mutex> lock(g_mutex);
  const auto found = g_paired.find(object->address);
  return found != g_paired.end() && found->second.connected;
}

IOReturn QVP_IOBluetoothDeviceCloseConnection(IOBluetoothDeviceRef device) {
  const DeviceObject* object = deviceOf(device);
  if (object == nullptr) return kIOReturnBadArgument;
  std::lock_guard<std::mutex> lock(g_mutex);
  ++g_closeCalls[object->address];
  const auto scripted = g_closeResults.find(object->address);
  if (scripted != g_closeResults.end() && scripted->second != kIOReturnSuccess) return scripted->second;
  const auto found = g_paired.find(object->address);
  if (found != g_paired.end() && found->second.connected) disconnect(found->first, found->second);
  return kIOReturnSuccess;
}

}  // extern "C"

namespace qvp_platform {

bool addPairedBluetoothDevice(const PairedBluetoothDevice& device) {
  Address address;
  if (!parseAddress(device.address, address)) return false;
  std::lock_guard<std::mutex> lock(g_mutex);
  Paired& paired = g_paired[address];
  paired.classMajor = device.classMajor;
  paired.classMinor = device.classMinor;
  paired.name = device.name;
  paired.connected = device.connected;
  return true;
}

bool removePairedBluetoothDevice(const std::string& text) {
  Address address;
  if (!parseAddress(text, address)) return false;
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_paired.erase(address) > 0;
}

void resetBluetooth() {
  std::deque<Delivery> dropped;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_paired.clear();
    g_closeCalls.clear();
    g_closeResults.clear();
    dropped.swap(g_pending);
  }
  for (const Delivery& delivery : dropped) {
    CFRelease(delivery.registration);
    CFRelease(delivery.device);
  }
}

size_t fireBluetoothConnect(const std::string& text) {
  Address address;
  if (!parseAddress(text, address)) return 0;
  std::lock_guard<std::mutex> lock(g_mutex);
  const auto found = g_paired.find(address);
  if (found == g_paired.end()) return 0;
  found->second.connected = true;
  return queueFor(address, found->second, [](const Registration& registration) { return registration.forConnects; });
}

size_t fireBluetoothDisconnect(const std::string& text) {
  Address address;
  if (!parseAddress(text, address)) return 0;
  std::lock_guard<std::mutex> lock(g_mutex);
  const auto found = g_paired.find(address);
  return found != g_paired.end() ? disconnect(found->first, found->second) : 0;
}

size_t pendingBluetoothNotifications() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_pending.size();
}

void setBluetoothCloseConnectionResult(const std::string& text, IOReturn result) {
  Address address;
  if (!parseAddress(text, address)) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  g_closeResults[address] = result;
}

unsigned bluetoothCloseConnectionCalls(const std::string& text) {
  Address address;
  if (!parseAddress(text, address)) return 0;
  std::lock_guard<std::mutex> lock(g_mutex);
  const auto found = g_closeCalls.find(address);
  return found != g_closeCalls.end() ? found->second : 0;
}

}  // namespace qvp_platform
