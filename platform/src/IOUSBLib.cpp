// The user-space USB plug-ins over the kernel stand-in's registry: a plug-in for
// a USB device hands out the device interface, one for a USB interface the
// interface interface. Each call is recorded for the device, and a failure a
// test scripted answers in its place (UsbDeviceRecords).

#include <IOKit/IOCFPlugIn.h>
#include <IOKit/IOService.h>
#include <IOKit/usb/IOUSBLib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "IOKitObjects.h"
#include "UsbDeviceRecords.h"

using qvp_platform::UsbCall;
using qvp_platform_detail::KernelRef;
using qvp_platform_detail::RegistryItem;
using qvp_platform_detail::runUsbCall;
using qvp_platform_detail::UsbHolds;

namespace {

const char* const DEVICE_CLASSES[] = {"IOUSBDevice", "IOUSBHostDevice"};
const char* const INTERFACE_CLASSES[] = {"IOUSBInterface", "IOUSBHostInterface"};

template <size_t N>
bool conformsToAny(const OSObject* object, const char* const (&classNames)[N]) {
  return std::any_of(std::begin(classNames), std::end(classNames),
                     [object](const char* name) { return object->metaCast(name) != nullptr; });
}

bool sameUuid(const REFIID& bytes, CFUUIDRef uuid) {
  const CFUUIDBytes other = CFUUIDGetUUIDBytes(uuid);
  return memcmp(&bytes, &other, sizeof(other)) == 0;
}

uint64_t numberProperty(IOService* service, const char* key, uint64_t absent) {
  OSNumber* number = OSDynamicCast(OSNumber, service->getProperty(key));
  return number != nullptr ? number->unsigned64BitValue() : absent;
}

// What every interface object shares: its function table comes first, as the
// caller's double pointer expects, then its references and its service. No
// virtual functions, which would put a table of their own first; each object is
// deleted as its own type.
template <typename Table>
struct ComObject {
  const Table* table;
  std::atomic<ULONG> references{1};
  KernelRef service;
  uint64_t deviceId = 0;  // the USB device the calls are recorded for

  ComObject(const Table* functions, IOService* object, uint64_t device)
      : table(functions), service(object), deviceId(device) {}
  IOService* ioService() const { return OSDynamicCast(IOService, service.get()); }
  bool hasLeft() const { return ioService()->isInactive(); }
  uint64_t entryId() const { return ioService()->getRegistryEntryID(); }
};

template <typename Object>
Object* self(void* pointer) {
  return static_cast<Object*>(pointer);
}

template <typename Object>
ULONG addRef(void* pointer) {
  return ++self<Object>(pointer)->references;
}

template <typename Object>
ULONG release(void* pointer) {
  Object* object = self<Object>(pointer);
  const ULONG left = --object->references;
  if (left == 0) delete object;
  return left;
}

// --- The device interface ---

struct DeviceObject : ComObject<IOUSBDeviceInterface182> {
  using ComObject::ComObject;
  // A device interface that goes while it holds the device open lets it go.
  ~DeviceObject() { qvp_platform_detail::dropUsbHold(entryId(), this); }
};

HRESULT deviceQueryInterface(void* pointer, REFIID iid, LPVOID* ppv);

IOReturn openDevice(void* pointer, UsbCall call) {
  DeviceObject* device = self<DeviceObject>(pointer);
  return runUsbCall(device->deviceId, call, "", [device](UsbHolds& holds) {
    return device->hasLeft() ? kIOReturnNoDevice : holds.take(device->entryId(), device);
  });
}

IOReturn deviceOpen(void* pointer) { return openDevice(pointer, UsbCall::kDeviceOpen); }
IOReturn deviceOpenSeize(void* pointer) { return openDevice(pointer, UsbCall::kDeviceOpenSeize); }

IOReturn deviceClose(void* pointer) {
  DeviceObject* device = self<DeviceObject>(pointer);
  return runUsbCall(device->deviceId, UsbCall::kDeviceClose, "",
                    [device](UsbHolds& holds) { return holds.give(device->entryId(), device); });
}

IOReturn deviceSuspend(void* pointer, Boolean suspend) {
  DeviceObject* device = self<DeviceObject>(pointer);
  return runUsbCall(device->deviceId, UsbCall::kDeviceSuspend, suspend ? "1" : "0", [device](UsbHolds& holds) {
    if (device->hasLeft()) return kIOReturnNoDevice;
    return holds.isHeldBy(device->entryId(), device) ? kIOReturnSuccess : kIOReturnNotOpen;
  });
}

bool fits(uint16_t wanted, uint64_t value) { return wanted == kIOUSBFindInterfaceDontCare || wanted == value; }

IOReturn deviceCreateInterfaceIterator(void* pointer, IOUSBFindInterfaceRequest* request, io_iterator_t* iterator) {
  DeviceObject* device = self<DeviceObject>(pointer);
  if (request == nullptr || iterator == nullptr) return kIOReturnBadArgument;
  *iterator = IO_OBJECT_NULL;
  std::deque<RegistryItem> found;
  const IOReturn result = runUsbCall(device->deviceId, UsbCall::kCreateInterfaceIterator, "", [&](UsbHolds&) {
    if (device->hasLeft()) return kIOReturnNoDevice;
    std::vector<IOService*> interfaces;
    if (OSIterator* clients = device->ioService()->getClientIterator()) {
      while (IOService* client = OSDynamicCast(IOService, clients->getNextObject())) {
        if (!client->isInactive() && client->isRegistered() && conformsToAny(client, INTERFACE_CLASSES) &&
            fits(request->bInterfaceClass, numberProperty(client, "bInterfaceClass", 0)) &&
            fits(request->bInterfaceSubClass, numberProperty(client, "bInterfaceSubClass", 0)) &&
            fits(request->bInterfaceProtocol, numberProperty(client, "bInterfaceProtocol", 0)) &&
            fits(request->bAlternateSetting, numberProperty(client, "bAlternateSetting", 0))) {
          interfaces.push_back(client);
        }
      }
      clients->release();
    }
    std::stable_sort(interfaces.begin(), interfaces.end(), [](IOService* first, IOService* second) {
      return numberProperty(first, "bInterfaceNumber", 0) < numberProperty(second, "bInterfaceNumber", 0);
    });
    for (IOService* interface : interfaces) {
      RegistryItem item;
      item.kernel = KernelRef(interface);
      found.push_back(item);
    }
    return kIOReturnSuccess;
  });
  if (result == kIOReturnSuccess) *iterator = qvp_platform_detail::addIterator(std::move(found));
  return result;
}

const IOUSBDeviceInterface182 DEVICE_TABLE = {
    nullptr,         deviceQueryInterface, addRef<DeviceObject>,          release<DeviceObject>,
    deviceOpen,      deviceClose,          deviceSuspend,                 deviceCreateInterfaceIterator,
    deviceOpenSeize,
};

// --- The interface interface ---

struct InterfaceObject : ComObject<IOUSBInterfaceInterface> {
  using ComObject::ComObject;
  ~InterfaceObject() { qvp_platform_detail::dropUsbHold(entryId(), this); }
  std::string number() const { return std::to_string(numberProperty(ioService(), "bInterfaceNumber", 0)); }
};

HRESULT interfaceQueryInterface(void* pointer, REFIID iid, LPVOID* ppv);

IOReturn interfaceOpen(void* pointer) {
  InterfaceObject* interface = self<InterfaceObject>(pointer);
  return runUsbCall(interface->deviceId, UsbCall::kInterfaceOpen, interface->number(), [interface](UsbHolds& holds) {
    return interface->hasLeft() ? kIOReturnNoDevice : holds.take(interface->entryId(), interface);
  });
}

IOReturn interfaceClose(void* pointer) {
  InterfaceObject* interface = self<InterfaceObject>(pointer);
  return runUsbCall(interface->deviceId, UsbCall::kInterfaceClose, interface->number(),
                    [interface](UsbHolds& holds) { return holds.give(interface->entryId(), interface); });
}

const IOUSBInterfaceInterface INTERFACE_TABLE = {
    nullptr,       interfaceQueryInterface, addRef<InterfaceObject>, release<InterfaceObject>,
    interfaceOpen, interfaceClose,
};

// --- The plug-in ---

enum class PlugInKind { kDevice, kInterface };

struct PlugInObject : ComObject<IOCFPlugInInterface> {
  PlugInKind kind;
  PlugInObject(const IOCFPlugInInterface* table, IOService* object, uint64_t device, PlugInKind plugInKind)
      : ComObject(table, object, device), kind(plugInKind) {}
};

HRESULT plugInQueryInterface(void* pointer, REFIID iid, LPVOID* ppv) {
  PlugInObject* plugIn = self<PlugInObject>(pointer);
  if (ppv == nullptr) return E_NOINTERFACE;
  *ppv = nullptr;
  if (sameUuid(iid, kIOCFPlugInInterfaceID)) {
    addRef<PlugInObject>(plugIn);
    *ppv = plugIn;
  } else if (plugIn->kind == PlugInKind::kDevice && sameUuid(iid, kIOUSBDeviceInterfaceID182)) {
    *ppv = new DeviceObject(&DEVICE_TABLE, plugIn->ioService(), plugIn->deviceId);
  } else if (plugIn->kind == PlugInKind::kInterface && sameUuid(iid, kIOUSBInterfaceInterfaceID)) {
    *ppv = new InterfaceObject(&INTERFACE_TABLE, plugIn->ioService(), plugIn->deviceId);
  }
  return *ppv != nullptr ? S_OK : E_NOINTERFACE;
}

const IOCFPlugInInterface PLUG_IN_TABLE = {
    nullptr, plugInQueryInterface, addRef<PlugInObject>, release<PlugInObject>, 1, 0,
};

// An interface object hands out only itself again.
template <typename Object>
HRESULT querySelf(void* pointer, REFIID iid, LPVOID* ppv, CFUUIDRef own) {
  if (ppv == nullptr) return E_NOINTERFACE;
  *ppv = nullptr;
  if (!sameUuid(iid, own)) return E_NOINTERFACE;
  addRef<Object>(pointer);
  *ppv = pointer;
  return S_OK;
}

HRESULT deviceQueryInterface(void* pointer, REFIID iid, LPVOID* ppv) {
  return querySelf<DeviceObject>(pointer, iid, ppv, kIOUSBDeviceInterfaceID182);
}

HRESULT interfaceQueryInterface(void* pointer, REFIID iid, LPVOID* ppv) {
  return querySelf<InterfaceObject>(pointer, iid, ppv, kIOUSBInterfaceInterfaceID);
}

}  // namespace

extern "C" {

kern_return_t IOCreatePlugInInterfaceForService(io_service_t service, CFUUIDRef pluginType, CFUUIDRef interfaceType,
                                                IOCFPlugInInterface*** theInterface, SInt32* theScore) {
  if (theInterface == nullptr) return kIOReturnBadArgument;
  *theInterface = nullptr;
  RegistryItem item;
  if (!qvp_platform_detail::findEntry(service, item)) return kIOReturnBadArgument;
  IOService* object = item.isHost() ? nullptr : OSDynamicCast(IOService, item.kernel.get());
  if (object == nullptr || pluginType == nullptr || !CFEqual(interfaceType, kIOCFPlugInInterfaceID)) {
    return kIOReturnUnsupported;
  }
  PlugInKind kind;
  IOService* device = object;
  if (CFEqual(pluginType, kIOUSBDeviceUserClientTypeID) && conformsToAny(object, DEVICE_CLASSES)) {
    kind = PlugInKind::kDevice;
  } else if (CFEqual(pluginType, kIOUSBInterfaceUserClientTypeID) && conformsToAny(object, INTERFACE_CLASSES)) {
    kind = PlugInKind::kInterface;
    device = object->getProvider();
    if (device == nullptr) return kIOReturnNoDevice;
  } else {
    return kIOReturnUnsupported;
  }
  const uint64_t deviceId = device->getRegistryEntryID();
  PlugInObject* plugIn = nullptr;
  const IOReturn result = runUsbCall(deviceId, UsbCall::kCreatePlugIn, "", [&](UsbHolds&) {
    if (object->isInactive()) return kIOReturnNoDevice;
    plugIn = new PlugInObject(&PLUG_IN_TABLE, object, deviceId, kind);
    return kIOReturnSuccess;
  });
  if (result != kIOReturnSuccess) return result;
  *theInterface = reinterpret_cast<IOCFPlugInInterface**>(plugIn);
  if (theScore != nullptr) *theScore = 0;
  return kIOReturnSuccess;
}

kern_return_t IODestroyPlugInInterface(IOCFPlugInInterface** interface) {
  if (interface == nullptr) return kIOReturnBadArgument;
  (*interface)->Release(interface);
  return kIOReturnSuccess;
}

}  // extern "C"
