#include "ioreg/CapturedUsbDevice.h"

#include <IOKit/IOCFPlugIn.h>

#include <thread>

#include "src/util/Logger.h"

namespace qvp {

namespace {

const int OPEN_ATTEMPTS = 20;

}  // namespace

CapturedUsbDeviceSharedPtr::CapturedUsbDeviceSharedPtr(ioreg::IoServiceAutoReleaser* holder) {
  if (holder == nullptr) return;
  IOCFPlugInInterface** plugIn = nullptr;
  SInt32 score = 0;
  const kern_return_t created = IOCreatePlugInInterfaceForService(holder->get(), kIOUSBDeviceUserClientTypeID,
                                                                  kIOCFPlugInInterfaceID, &plugIn, &score);
  if (created != KERN_SUCCESS || plugIn == nullptr) {
    QLOG_ERROR("IOCreatePlugInInterfaceForService returned 0x%08x.", created);
    return;
  }
  IOUSBDeviceInterface182** deviceInterface = nullptr;
  const HRESULT queried = (*plugIn)->QueryInterface(plugIn, CFUUIDGetUUIDBytes(kIOUSBDeviceInterfaceID182),
                                                    reinterpret_cast<LPVOID*>(&deviceInterface));
  IODestroyPlugInInterface(plugIn);
  if (queried != S_OK || deviceInterface == nullptr) {
    QLOG_ERROR("QueryInterface returned: x%08x", static_cast<unsigned>(queried));
    return;
  }
  QLOG_DEBUG("Keeping seized USB device service: %08x", holder->get());
  device_ = std::make_shared<HeldDevice>();
  device_->deviceInterface = deviceInterface;
  device_->service = holder->releaseOwnership();
}

CapturedUsbDeviceSharedPtr::HeldDevice::~HeldDevice() {
  if (service == IO_OBJECT_NULL) return;
  QLOG_DEBUG("Releasing seized USB device: %08x, opened: %d", service, opened ? 1 : 0);
  for (IOUSBInterfaceInterface** interface : interfaces) {
    QLOG_DEBUG("closing USBInterface interface %p", static_cast<void*>(interface));
    (*interface)->USBInterfaceClose(interface);
    (*interface)->Release(interface);
  }
  interfaces.clear();
  if (deviceInterface != nullptr) {
    if (opened) {
      const IOReturn closed = (*deviceInterface)->USBDeviceClose(deviceInterface);
      if (closed != kIOReturnSuccess) QLOG_INFO("USBDeviceClose returned: x%08x", closed);
    }
    (*deviceInterface)->Release(deviceInterface);
  }
  IOObjectRelease(service);
}

bool CapturedUsbDeviceSharedPtr::seize(const ControlModeBlock& flags, std::chrono::milliseconds retryWait) {
  if (!device_) return false;
  bool bySeize = false;
  if (!openDevice(bySeize, retryWait)) return false;
  if (bySeize && !flags.seizeInterfaces && !flags.suspendDevice) {
    device_->opened = true;
    return true;
  }
  // The device is held open from here on, whatever its interfaces and the
  // suspend answer: it is closed when it is released.
  device_->opened = true;
  if (flags.seizeInterfaces) seizeInterfaces();
  if (flags.suspendDevice) {
    IOUSBDeviceInterface182** device = device_->deviceInterface;
    const IOReturn suspended = (*device)->USBDeviceSuspend(device, true);
    if (suspended != kIOReturnSuccess) QLOG_ERROR("USBDeviceSuspend returned: x%08x", suspended);
  }
  return true;
}

bool CapturedUsbDeviceSharedPtr::openDevice(bool& bySeize, std::chrono::milliseconds retryWait) {
  IOUSBDeviceInterface182** device = device_->deviceInterface;
  for (int failures = 0; failures < OPEN_ATTEMPTS; ++failures) {
    const IOReturn seized = (*device)->USBDeviceOpenSeize(device);
    if (seized == kIOReturnSuccess) {
      bySeize = true;
      return true;
    }
    QLOG_WARN("USBDeviceOpenSeize returned: x%08X. Trying USBDeviceOpen.", seized);
    const IOReturn opened = (*device)->USBDeviceOpen(device);
    if (opened == kIOReturnSuccess) {
      if (failures > 0) QLOG_DEBUG("Device open succeeded this time (%d)", failures);
      return true;
    }
    if (opened == kIOReturnNoDevice) {
      QLOG_WARN("USBDeviceOpen returned no such device, disappeared ?");
      return false;
    }
    QLOG_ERROR("USBDeviceOpen returned: x%08X. Retrying in 1/8 seconds.", opened);
    std::this_thread::sleep_for(retryWait);
  }
  return false;
}

void CapturedUsbDeviceSharedPtr::seizeInterfaces() {
  IOUSBDeviceInterface182** device = device_->deviceInterface;
  IOUSBFindInterfaceRequest request;
  request.bInterfaceClass = kIOUSBFindInterfaceDontCare;
  request.bInterfaceSubClass = kIOUSBFindInterfaceDontCare;
  request.bInterfaceProtocol = kIOUSBFindInterfaceDontCare;
  request.bAlternateSetting = kIOUSBFindInterfaceDontCare;
  io_iterator_t iterator = IO_OBJECT_NULL;
  const IOReturn created = (*device)->CreateInterfaceIterator(device, &request, &iterator);
  if (created != kIOReturnSuccess) {
    QLOG_ERROR("Failed to create interface iterator, err: x%08x", created);
    if (created < 0) QLOG_ERROR("failed to seize USB device interfaces.");
    return;
  }
  ioreg::IoServiceAutoReleaser iteratorHolder(iterator);
  IOReturn lastOpen = kIOReturnSuccess;
  while (io_service_t interfaceService = IOIteratorNext(iterator)) {
    IOCFPlugInInterface** plugIn = nullptr;
    SInt32 score = 0;
    const kern_return_t plugged = IOCreatePlugInInterfaceForService(
        interfaceService, kIOUSBInterfaceUserClientTypeID, kIOCFPlugInInterfaceID, &plugIn, &score);
    IOObjectRelease(interfaceService);
    if (plugged != KERN_SUCCESS || plugIn == nullptr) {
      QLOG_ERROR("Unable to create a plug-in (%08x)\n", plugged);
      if (plugged < 0) QLOG_ERROR("failed to seize USB device interfaces.");
      return;
    }
    IOUSBInterfaceInterface** interface = nullptr;
    const HRESULT queried = (*plugIn)->QueryInterface(plugIn, CFUUIDGetUUIDBytes(kIOUSBInterfaceInterfaceID),
                                                      reinterpret_cast<LPVOID*>(&interface));
    IODestroyPlugInInterface(plugIn);
    if (queried != S_OK || interface == nullptr) {
      QLOG_ERROR("Couldn't create a device_interface_interface (%08x)", static_cast<unsigned>(queried));
      return;
    }
    lastOpen = (*interface)->USBInterfaceOpen(interface);
    if (lastOpen != kIOReturnSuccess) {
      QLOG_ERROR("Unable to open USB interface (%08x), continuing", lastOpen);
      (*interface)->Release(interface);
      continue;
    }
    device_->interfaces.push_back(interface);
  }
  if (lastOpen < 0) QLOG_ERROR("failed to seize USB device interfaces.");
}

}  // namespace qvp
