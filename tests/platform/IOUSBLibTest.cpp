// The user-space USB plug-ins over bus-only devices of the kernel stand-in: the
// device interface of version 182 and the interface interface, exclusive opens,
// departures, scripted failures and the call log.

#include <IOKit/IOCFPlugIn.h>
#include <IOKit/IOKitLib.h>
#include <IOKit/usb/IOUSBLib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KernelTestInterface.h"
#include "PlatformTestInterface.h"
#include "UsbDeviceTestInterface.h"

namespace {

using qvp_platform::UsbCall;

typedef IOUSBDeviceInterface182** DeviceInterface;
typedef IOUSBInterfaceInterface** InterfaceInterface;

// A phone with two interfaces; the serial tells the tests' devices apart.
qvp_kernel_platform::DeviceTree phone(const char* serial) {
  qvp_kernel_platform::DeviceTree tree;
  tree.busOnly = true;
  tree.path.push_back(qvp_kernel_platform::DeviceNode("IOUSBHostDevice", "iPhone")
                          .number("idVendor", 0x5ac, 16)
                          .number("idProduct", 0x12a8, 16)
                          .text("USB Serial Number", serial));
  tree.interfaces.push_back(qvp_kernel_platform::usbInterface(1, 0xff, 0xfe, 2));
  tree.interfaces.push_back(qvp_kernel_platform::usbInterface(0, 6, 1, 1));
  return tree;
}

// The USB device with the serial (released by the caller), or IO_OBJECT_NULL.
io_service_t usbDeviceOf(const char* serial) {
  CFMutableDictionaryRef matching = IOServiceMatching("IOUSBHostDevice");
  CFMutableDictionaryRef properties = CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                &kCFTypeDictionaryValueCallBacks);
  CFStringRef text = CFStringCreateWithCString(kCFAllocatorDefault, serial, kCFStringEncodingUTF8);
  CFDictionarySetValue(properties, CFSTR("USB Serial Number"), text);
  CFDictionarySetValue(matching, CFSTR(kIOPropertyMatchKey), properties);
  CFRelease(text);
  CFRelease(properties);
  return IOServiceGetMatchingService(kIOMasterPortDefault, matching);
}

// The interface `iid` of a new plug-in of `pluginType` for the service, or null;
// the plug-in is destroyed, as callers do once they hold the interface.
void* queryPlugIn(io_service_t service, CFUUIDRef pluginType, CFUUIDRef iid) {
  IOCFPlugInInterface** plugIn = nullptr;
  SInt32 score = -1;
  if (IOCreatePlugInInterfaceForService(service, pluginType, kIOCFPlugInInterfaceID, &plugIn, &score) !=
          kIOReturnSuccess ||
      plugIn == nullptr) {
    return nullptr;
  }
  void* interface = nullptr;
  const HRESULT result = (*plugIn)->QueryInterface(plugIn, CFUUIDGetUUIDBytes(iid), &interface);
  IODestroyPlugInInterface(plugIn);
  return result == S_OK ? interface : nullptr;
}

DeviceInterface openDeviceInterface(io_service_t device) {
  return static_cast<DeviceInterface>(queryPlugIn(device, kIOUSBDeviceUserClientTypeID, kIOUSBDeviceInterfaceID182));
}

InterfaceInterface openInterfaceInterface(io_service_t interface) {
  return static_cast<InterfaceInterface>(
      queryPlugIn(interface, kIOUSBInterfaceUserClientTypeID, kIOUSBInterfaceInterfaceID));
}

// The interface services that the request finds, by "bInterfaceNumber".
std::vector<io_service_t> interfacesOf(DeviceInterface device, IOUSBFindInterfaceRequest request) {
  std::vector<io_service_t> found;
  io_iterator_t iterator = IO_OBJECT_NULL;
  EXPECT_EQ((*device)->CreateInterfaceIterator(device, &request, &iterator), kIOReturnSuccess);
  while (io_service_t interface = IOIteratorNext(iterator)) found.push_back(interface);
  IOObjectRelease(iterator);
  return found;
}

const IOUSBFindInterfaceRequest ANY_INTERFACE = {kIOUSBFindInterfaceDontCare, kIOUSBFindInterfaceDontCare,
                                                 kIOUSBFindInterfaceDontCare, kIOUSBFindInterfaceDontCare};

class UsbPlugIns : public ::testing::Test {
 protected:
  void SetUp() override { qvp_platform::startKernel(); }
  void TearDown() override {
    if (device_ != nullptr) unplug();
  }

  // Plugs the phone; its USB device service (released by the test) and its entry id.
  io_service_t plug(const char* serial) {
    device_ = qvp_kernel_platform::plugDevice(phone(serial));
    EXPECT_NE(device_, nullptr);
    EXPECT_TRUE(qvp_kernel_platform::waitQuiet());
    deviceId = qvp_kernel_platform::deviceNode(device_, 0)->getRegistryEntryID();
    return usbDeviceOf(serial);
  }
  void unplug() {
    qvp_kernel_platform::unplugDevice(device_);
    device_ = nullptr;
    EXPECT_TRUE(qvp_kernel_platform::waitQuiet());
  }

  uint64_t deviceId = 0;

 private:
  qvp_kernel_platform::PluggedDevice* device_ = nullptr;
};

}  // namespace

TEST(PlugInUuids, ConstantsAreOneObjectAndEqualByBytes) {
  EXPECT_EQ(kIOUSBDeviceInterfaceID182, kIOUSBDeviceInterfaceID182);
  EXPECT_NE(kIOUSBDeviceInterfaceID182, kIOUSBInterfaceInterfaceID);
  CFUUIDRef copy = CFUUIDCreateFromUUIDBytes(kCFAllocatorDefault, CFUUIDGetUUIDBytes(kIOCFPlugInInterfaceID));
  EXPECT_EQ(CFGetTypeID(copy), CFUUIDGetTypeID());
  EXPECT_TRUE(CFEqual(copy, kIOCFPlugInInterfaceID));
  EXPECT_FALSE(CFEqual(copy, kIOUSBDeviceUserClientTypeID));
  CFRelease(copy);
}

TEST_F(UsbPlugIns, PlugInsFitTheirKindOfServiceOnly) {
  io_service_t usb = plug("K1");
  ASSERT_NE(usb, 0u);
  IOCFPlugInInterface** plugIn = nullptr;
  SInt32 score = 0;
  EXPECT_EQ(IOCreatePlugInInterfaceForService(usb, kIOUSBInterfaceUserClientTypeID, kIOCFPlugInInterfaceID, &plugIn,
                                              &score),
            kIOReturnUnsupported);
  EXPECT_EQ(plugIn, nullptr);
  EXPECT_EQ(IOCreatePlugInInterfaceForService(usb, kIOUSBDeviceUserClientTypeID, kIOUSBDeviceInterfaceID182, &plugIn,
                                              &score),
            kIOReturnUnsupported)
      << "a plug-in is reached through the plug-in interface only";
  io_registry_entry_t root = IORegistryEntryFromPath(kIOMasterPortDefault, "IOService:/");
  EXPECT_EQ(IOCreatePlugInInterfaceForService(root, kIOUSBDeviceUserClientTypeID, kIOCFPlugInInterfaceID, &plugIn,
                                              &score),
            kIOReturnUnsupported);
  IOObjectRelease(root);
  EXPECT_EQ(IOCreatePlugInInterfaceForService(0, kIOUSBDeviceUserClientTypeID, kIOCFPlugInInterfaceID, &plugIn,
                                              &score),
            kIOReturnBadArgument);

  // A device plug-in gives the device interface, not the interface interface.
  ASSERT_EQ(IOCreatePlugInInterfaceForService(usb, kIOUSBDeviceUserClientTypeID, kIOCFPlugInInterfaceID, &plugIn,
                                              &score),
            kIOReturnSuccess);
  void* wrong = &score;
  EXPECT_EQ((*plugIn)->QueryInterface(plugIn, CFUUIDGetUUIDBytes(kIOUSBInterfaceInterfaceID), &wrong), E_NOINTERFACE);
  EXPECT_EQ(wrong, nullptr);
  DeviceInterface device = nullptr;
  ASSERT_EQ((*plugIn)->QueryInterface(plugIn, CFUUIDGetUUIDBytes(kIOUSBDeviceInterfaceID182),
                                      reinterpret_cast<LPVOID*>(&device)),
            S_OK);
  EXPECT_EQ(IODestroyPlugInInterface(plugIn), kIOReturnSuccess);
  EXPECT_EQ((*device)->USBDeviceOpen(device), kIOReturnSuccess) << "the interface outlives its plug-in";

  // An interface plug-in gives the interface interface, and its calls count for the device.
  std::vector<io_service_t> interfaces = interfacesOf(device, ANY_INTERFACE);
  ASSERT_EQ(interfaces.size(), 2u);
  EXPECT_EQ(queryPlugIn(interfaces[0], kIOUSBInterfaceUserClientTypeID, kIOUSBDeviceInterfaceID182), nullptr)
      << "made, but without the device interface";
  EXPECT_EQ(queryPlugIn(interfaces[0], kIOUSBDeviceUserClientTypeID, kIOUSBDeviceInterfaceID182), nullptr);
  InterfaceInterface interface = openInterfaceInterface(interfaces[0]);
  ASSERT_NE(interface, nullptr);
  EXPECT_EQ((*interface)->USBInterfaceOpen(interface), kIOReturnSuccess);
  EXPECT_EQ((*interface)->USBInterfaceClose(interface), kIOReturnSuccess);
  EXPECT_EQ((*device)->USBDeviceClose(device), kIOReturnSuccess);
  // Each interface has a registry path of its own, which leads back to it.
  io_string_t paths[2] = {};
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_EQ(IORegistryEntryGetPath(interfaces[i], kIOServicePlane, paths[i]), KERN_SUCCESS);
    io_registry_entry_t found = IORegistryEntryFromPath(kIOMasterPortDefault, paths[i]);
    uint64_t foundId = 0;
    uint64_t ownId = 1;
    IORegistryEntryGetRegistryEntryID(found, &foundId);
    IORegistryEntryGetRegistryEntryID(interfaces[i], &ownId);
    EXPECT_EQ(foundId, ownId) << paths[i];
    IOObjectRelease(found);
  }
  EXPECT_STRNE(paths[0], paths[1]);
  EXPECT_NE(std::string(paths[0]).find("/IOUSBHostInterface@0"), std::string::npos) << paths[0];

  EXPECT_EQ(qvp_platform::usbCallLog(deviceId),
            (std::vector<std::string>{"IOCreatePlugInInterfaceForService", "USBDeviceOpen", "CreateInterfaceIterator",
                                      "IOCreatePlugInInterfaceForService", "IOCreatePlugInInterfaceForService",
                                      "USBInterfaceOpen(0)",
                                      "USBInterfaceClose(0)", "USBDeviceClose"}));

  (*interface)->Release(interface);
  (*device)->Release(device);
  for (io_service_t service : interfaces) IOObjectRelease(service);
  IOObjectRelease(usb);
}

TEST_F(UsbPlugIns, OneHolderAtATime) {
  io_service_t usb = plug("K2");
  DeviceInterface first = openDeviceInterface(usb);
  DeviceInterface second = openDeviceInterface(usb);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);

  EXPECT_EQ((*first)->USBDeviceSuspend(first, true), kIOReturnNotOpen) << "suspending needs the device open";
  EXPECT_EQ((*first)->USBDeviceClose(first), kIOReturnNotOpen);
  ASSERT_EQ((*first)->USBDeviceOpenSeize(first), kIOReturnSuccess);
  EXPECT_EQ((*second)->USBDeviceOpenSeize(second), kIOReturnExclusiveAccess);
  EXPECT_EQ((*second)->USBDeviceOpen(second), kIOReturnExclusiveAccess);
  EXPECT_EQ((*first)->USBDeviceOpen(first), kIOReturnExclusiveAccess) << "already open";
  EXPECT_EQ((*second)->USBDeviceSuspend(second, true), kIOReturnNotOpen);
  EXPECT_EQ((*second)->USBDeviceClose(second), kIOReturnNotOpen);
  EXPECT_EQ((*first)->USBDeviceSuspend(first, true), kIOReturnSuccess);
  EXPECT_EQ((*first)->USBDeviceClose(first), kIOReturnSuccess);
  EXPECT_EQ((*second)->USBDeviceOpen(second), kIOReturnSuccess) << "closed: free again";
  (*second)->Release(second);
  EXPECT_EQ((*first)->USBDeviceOpen(first), kIOReturnSuccess) << "the holder's last reference let it go";

  // Interfaces are held one by one, apart from the device.
  std::vector<io_service_t> interfaces = interfacesOf(first, ANY_INTERFACE);
  ASSERT_EQ(interfaces.size(), 2u);
  InterfaceInterface zero = openInterfaceInterface(interfaces[0]);
  InterfaceInterface zeroAgain = openInterfaceInterface(interfaces[0]);
  InterfaceInterface one = openInterfaceInterface(interfaces[1]);
  EXPECT_EQ((*zero)->USBInterfaceOpen(zero), kIOReturnSuccess);
  EXPECT_EQ((*zeroAgain)->USBInterfaceOpen(zeroAgain), kIOReturnExclusiveAccess);
  EXPECT_EQ((*one)->USBInterfaceOpen(one), kIOReturnSuccess);
  EXPECT_EQ((*zeroAgain)->USBInterfaceClose(zeroAgain), kIOReturnNotOpen);
  EXPECT_EQ((*zero)->USBInterfaceClose(zero), kIOReturnSuccess);
  EXPECT_EQ((*zeroAgain)->USBInterfaceOpen(zeroAgain), kIOReturnSuccess);

  for (InterfaceInterface interface : {zero, zeroAgain, one}) (*interface)->Release(interface);
  (*first)->Release(first);
  for (io_service_t service : interfaces) IOObjectRelease(service);
  IOObjectRelease(usb);
}

TEST_F(UsbPlugIns, InterfaceIteratorFollowsTheRequestInInterfaceOrder) {
  io_service_t usb = plug("K3");
  DeviceInterface device = openDeviceInterface(usb);
  ASSERT_NE(device, nullptr);
  const struct {
    IOUSBFindInterfaceRequest request;
    std::vector<long long> numbers;
  } cases[] = {
      {ANY_INTERFACE, {0, 1}},
      {{6, kIOUSBFindInterfaceDontCare, kIOUSBFindInterfaceDontCare, kIOUSBFindInterfaceDontCare}, {0}},
      {{kIOUSBFindInterfaceDontCare, 0xfe, 2, 0}, {1}},
      {{kIOUSBFindInterfaceDontCare, kIOUSBFindInterfaceDontCare, 3, kIOUSBFindInterfaceDontCare}, {}},
      {{kIOUSBFindInterfaceDontCare, kIOUSBFindInterfaceDontCare, kIOUSBFindInterfaceDontCare, 1}, {}},
  };
  for (const auto& example : cases) {
    std::vector<long long> numbers;
    for (io_service_t interface : interfacesOf(device, example.request)) {
      EXPECT_TRUE(IOObjectConformsTo(interface, "IOUSBHostInterface"));
      CFTypeRef number =
          IORegistryEntryCreateCFProperty(interface, CFSTR("bInterfaceNumber"), kCFAllocatorDefault, 0);
      long long value = -1;
      CFNumberGetValue(static_cast<CFNumberRef>(number), kCFNumberLongLongType, &value);
      numbers.push_back(value);
      CFRelease(number);
      IOObjectRelease(interface);
    }
    EXPECT_EQ(numbers, example.numbers) << example.request.bInterfaceClass << " " << example.request.bInterfaceProtocol;
  }
  io_iterator_t iterator = IO_OBJECT_NULL;
  EXPECT_EQ((*device)->CreateInterfaceIterator(device, nullptr, &iterator), kIOReturnBadArgument);
  (*device)->Release(device);
  IOObjectRelease(usb);
}

TEST_F(UsbPlugIns, DeviceThatLeftCannotBeOpenedButItsHoldIsFreed) {
  io_service_t usb = plug("K4");
  DeviceInterface holder = openDeviceInterface(usb);
  DeviceInterface late = openDeviceInterface(usb);
  ASSERT_EQ((*holder)->USBDeviceOpenSeize(holder), kIOReturnSuccess);
  std::vector<io_service_t> interfaces = interfacesOf(holder, ANY_INTERFACE);
  ASSERT_EQ(interfaces.size(), 2u);
  InterfaceInterface interface = openInterfaceInterface(interfaces[1]);
  ASSERT_EQ((*interface)->USBInterfaceOpen(interface), kIOReturnSuccess);
  unplug();

  EXPECT_EQ((*late)->USBDeviceOpenSeize(late), kIOReturnNoDevice);
  EXPECT_EQ((*late)->USBDeviceOpen(late), kIOReturnNoDevice);
  EXPECT_EQ((*holder)->USBDeviceSuspend(holder, true), kIOReturnNoDevice);
  io_iterator_t iterator = IO_OBJECT_NULL;
  EXPECT_EQ((*holder)->CreateInterfaceIterator(holder, const_cast<IOUSBFindInterfaceRequest*>(&ANY_INTERFACE),
                                               &iterator),
            kIOReturnNoDevice);
  IOCFPlugInInterface** plugIn = nullptr;
  EXPECT_EQ(IOCreatePlugInInterfaceForService(interfaces[0], kIOUSBInterfaceUserClientTypeID, kIOCFPlugInInterfaceID,
                                              &plugIn, nullptr),
            kIOReturnNoDevice);
  EXPECT_EQ((*interface)->USBInterfaceClose(interface), kIOReturnSuccess);
  EXPECT_EQ((*holder)->USBDeviceClose(holder), kIOReturnSuccess);
  const std::vector<std::string> log = qvp_platform::usbCallLog(deviceId);
  ASSERT_GE(log.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(log.end() - 6, log.end()),
            (std::vector<std::string>{"USBDeviceOpenSeize -> 0xe00002c0", "USBDeviceOpen -> 0xe00002c0",
                                      "USBDeviceSuspend(1) -> 0xe00002c0", "CreateInterfaceIterator -> 0xe00002c0",
                                      "USBInterfaceClose(1)", "USBDeviceClose"}));

  (*interface)->Release(interface);
  (*holder)->Release(holder);
  (*late)->Release(late);
  for (io_service_t service : interfaces) IOObjectRelease(service);
  IOObjectRelease(usb);
}

TEST_F(UsbPlugIns, ScriptedFailuresAnswerTheNextCallsAndChangeNothing) {
  io_service_t usb = plug("K5");
  const IOReturn notResponding = static_cast<IOReturn>(0xe00002ed);
  qvp_platform::failUsbCalls(deviceId, UsbCall::kCreatePlugIn, 1, kIOReturnNoResources);
  EXPECT_EQ(openDeviceInterface(usb), nullptr);
  DeviceInterface device = openDeviceInterface(usb);
  ASSERT_NE(device, nullptr);

  qvp_platform::failUsbCalls(deviceId, UsbCall::kDeviceOpenSeize, 3, notResponding);
  qvp_platform::failUsbCalls(deviceId, UsbCall::kDeviceOpen, 2, kIOReturnExclusiveAccess);
  std::vector<IOReturn> results;
  for (int attempt = 0; attempt < 3; ++attempt) {
    results.push_back((*device)->USBDeviceOpenSeize(device));
    results.push_back((*device)->USBDeviceOpen(device));
  }
  EXPECT_EQ(results, (std::vector<IOReturn>{notResponding, kIOReturnExclusiveAccess, notResponding,
                                            kIOReturnExclusiveAccess, notResponding, kIOReturnSuccess}));
  qvp_platform::failUsbCalls(deviceId, UsbCall::kDeviceSuspend, 1, kIOReturnError);
  EXPECT_EQ((*device)->USBDeviceSuspend(device, true), kIOReturnError);
  EXPECT_EQ((*device)->USBDeviceSuspend(device, false), kIOReturnSuccess);
  qvp_platform::failUsbCalls(deviceId, UsbCall::kDeviceClose, 1, kIOReturnError);
  EXPECT_EQ((*device)->USBDeviceClose(device), kIOReturnError);
  EXPECT_EQ((*device)->USBDeviceClose(device), kIOReturnSuccess) << "the failed close left it open";
  qvp_platform::failUsbCalls(deviceId, UsbCall::kDeviceOpen, 5, kIOReturnError);
  qvp_platform::failUsbCalls(deviceId, UsbCall::kDeviceOpen, 0, kIOReturnError);
  EXPECT_EQ((*device)->USBDeviceOpen(device), kIOReturnSuccess) << "a later script replaces the earlier";

  EXPECT_EQ(qvp_platform::usbCallLog(deviceId),
            (std::vector<std::string>{"IOCreatePlugInInterfaceForService -> 0xe00002be",
                                      "IOCreatePlugInInterfaceForService",
                                      "USBDeviceOpenSeize -> 0xe00002ed",
                                      "USBDeviceOpen -> 0xe00002c5",
                                      "USBDeviceOpenSeize -> 0xe00002ed",
                                      "USBDeviceOpen -> 0xe00002c5",
                                      "USBDeviceOpenSeize -> 0xe00002ed",
                                      "USBDeviceOpen",
                                      "USBDeviceSuspend(1) -> 0xe00002bc",
                                      "USBDeviceSuspend(0)",
                                      "USBDeviceClose -> 0xe00002bc",
                                      "USBDeviceClose",
                                      "USBDeviceOpen"}));
  EXPECT_TRUE(qvp_platform::usbCallLog(deviceId + 1000000).empty()) << "an unknown device has no calls";
  (*device)->Release(device);
  IOObjectRelease(usb);
}
