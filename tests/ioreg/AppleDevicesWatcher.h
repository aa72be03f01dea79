#pragma once
// The Apple-device watcher running in an agent context under a private root, with
// devices plugged into the kernel stand-in, and what the tests look at: the USB
// calls made on a device, the events the registry stored, the log and the
// rights deployments.

#include <IOKit/IOKitLib.h>
#include <UsbDeviceTestInterface.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KernelDeviceTestInterface.h"
#include "app/DeviceEventData.h"
#include "app/DeviceString.h"
#include "app/DevicesList.h"
#include "ioreg/AppleIDevices.h"
#include "src/base/QvpContext.h"
#include "support/CheckerAgent.h"
#include "support/PluggedDevices.h"
#include "support/UsbOpticalDrive.h"
#include "support/WaitUntil.h"

namespace qvp_test {

const char CACHING_LINE[] = "Caching frequently used code paths.";
const char PAIRING_LINE[] = "active and controlled device partitions were found.";

// A USB device without storage (a phone, a key, a mouse): its bus object, of the
// class whose arrivals the watcher handles, and two interfaces.
inline qvp_kernel_platform::DeviceTree usbGadget(uint32_t vendor, uint32_t product, const std::string& serial,
                                                 const std::string& productName, unsigned deviceClass = 0) {
  qvp_kernel_platform::DeviceTree tree;
  tree.busOnly = true;
  tree.path.push_back(qvp_kernel_platform::DeviceNode("IOUSBDevice", productName)
                          .number("idVendor", vendor, 16)
                          .number("idProduct", product, 16)
                          .number("bDeviceClass", deviceClass, 8)
                          .text("USB Serial Number", serial)
                          .text("USB Vendor Name", "Maker")
                          .text("USB Product Name", productName));
  tree.interfaces.push_back(qvp_kernel_platform::usbInterface(0, 6, 1, 1));
  tree.interfaces.push_back(qvp_kernel_platform::usbInterface(1, 0xff, 0xfe, 2));
  return tree;
}

// A medium on no identifiable bus: the watcher sees it and reports nothing.
inline qvp_kernel_platform::DeviceTree anonymousMedium(const std::string& name) {
  qvp_kernel_platform::DeviceTree tree;
  tree.medium.name = name;
  tree.size = SMALL_DISK_SIZE;
  return tree;
}

inline uint64_t entryId(qvp_kernel_platform::PluggedDevice* device) {
  return qvp_kernel_platform::deviceNode(device, 0)->getRegistryEntryID();
}

inline std::vector<std::string> usbCalls(qvp_kernel_platform::PluggedDevice* device) {
  return qvp_platform::usbCallLog(entryId(device));
}

struct AppleDevicesWatcher : CheckerAgent {
  AppleDevicesWatcher() {
    context->rightsList().initialize(&context->database(), &context->kextClient(), &context->options(),
                                     &context->devicesList(), &context->eventsLog(), &context->transferQuota(),
                                     &context->scannerConfig());
  }
  ~AppleDevicesWatcher() {
    // Before the devices go: the watcher lets the devices it holds go first.
    watcher.reset();
    plugged.unplugAll();
  }

  // Starts the watcher and waits until it sees every device that comes.
  void start() {
    watcher.reset(new qvp::AppleIDevices(context->rightsList(), context->devicesList(), context->eventsLog(),
                                         std::chrono::milliseconds(1)));
    // A device seen after the first one was handled can only have come through
    // the run loop, which runs once every notification is in place.
    barrier();
    barrier();
  }

  // Returns once the watcher handled everything that happened before.
  void barrier() {
    const std::string name = "Barrier " + std::to_string(++barriers);
    plugged.plug(anonymousMedium(name));
    // The end of "Device was not found for IOService: %08x,%s", before the source.
    ASSERT_TRUE(waitForLog("," + name + " [")) << name;
  }

  // Returns once the watcher has handled the notification of `type` and
  // `matchClass` for the registry entry named `name`.
  void handled(const std::string& type, const std::string& matchClass, const std::string& name) {
    ASSERT_TRUE(waitForLog(type + " (" + matchClass + ") notification for: " + name + " ")) << name;
    barrier();
  }
  void arrived(const std::string& name) { handled("IOServiceFirstMatch", "IOUSBDevice", name); }
  void left(const std::string& name) { handled("IOServiceTerminate", "IOUSBDevice", name); }

  // The deployments asked for so far: each one pairs the registry's devices with
  // the controlled media first, on the caller's thread.
  size_t deployments() {
    barrier();
    return logCount(PAIRING_LINE) - ownPairings;
  }
  // One rule for every device of `type`.
  void setClassRight(DeviceType type, DeviceRight right) { setRight(type, 0, 0, "", right, true); }
  void setRight(DeviceType type, unsigned vendor, unsigned product, const char* serial, DeviceRight right,
                bool deviceClass = false) {
    std::vector<qvp::RightItem> rules{
        qvp::RightItem(type, vendor, product, serial, right, false, "", deviceClass, "", 0)};
    ASSERT_TRUE(context->rightsList().setRights(rules, false));
    // As the agent does with new rights: the registered devices take them.
    context->rightsList().deployRights(qvp::RightsList::DEPLOY_NEW_RIGHTS);
    ++ownPairings;
  }

  // A device the registry knows already, as if seen earlier.
  void registerDevice(DeviceType type, unsigned vendor, unsigned product, const char* serial) {
    context->devicesList().pairBsdNames({qvp::DeviceString(type, vendor, product, serial, "Maker", "Known",
                                                           DEVICE_RIGHT_ALLOW, "disk9")},
                                        nullptr);
    ++ownPairings;
  }

  // A connect that another listener of the agent reported.
  void reportConnected(DeviceType type, unsigned vendor, unsigned product, const char* serial) {
    const qvp::DeviceString line(type, vendor, product, serial, "Maker", "Known", DEVICE_RIGHT_ALLOW, "");
    qvp::DeviceEventData data(context->devicesList(), context->eventsLog());
    data.setData(&line, true, false, true, false);
    qvp::DevicesList::connectedDevicesEventHandler(&data);
  }

  // The stored connects (1) and disconnects (2): type, device type, vendor id,
  // product id, serial and right. Read once the watcher is idle: a reader holds
  // off the agent's writes.
  std::string deviceEvents() const {
    return rows("event_type, device_type, vendor_id, product_id, serial_number, device_right",
                "where event_type in (1, 2)");
  }
  bool waitForLog(const std::string& text, size_t count = 1) {
    return waitUntil([&] { return logCount(text) >= count; });
  }

  PluggedDevices plugged;
  std::unique_ptr<qvp::AppleIDevices> watcher;
  int barriers = 0;
  size_t ownPairings = 0;
};

}  // namespace qvp_test
