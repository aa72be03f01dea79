#include "platform/src/test_control/TestControlDevices.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "KernelDeviceTestInterface.h"
#include "QVPDeviceController/DeviceInfo.h"
#include "QVPDeviceController/QVPDeviceRights.h"
#include "QVPDeviceController/QVPStorageFilter.h"
#include "platform/src/PlatformFiles.h"
#include "platform/src/test_control/TestControlPaths.h"
#include "src/util/PlatformRoot.h"

namespace qvp_platform_detail {

namespace {

using qvp_kernel_platform::DeviceNode;
using qvp_kernel_platform::DeviceTree;

// The stand-in keeps a medium's blocks in memory: media stay small.
const uint64_t MEDIUM_SIZE = 64 * 1024;
const unsigned MASS_STORAGE_CLASS = 8;
const unsigned SCSI_SUBCLASS = 6;
const unsigned BULK_ONLY_PROTOCOL = 0x50;
const char MOUNT_TABLE[] = "/proc/self/mounts";

std::string hexId(uint16_t id) {
  char text[8];
  snprintf(text, sizeof(text), "0x%04x", id);
  return text;
}

DeviceNode usbDevice(const TestControlCommand& command, const std::string& productName) {
  return DeviceNode("IOUSBHostDevice", productName)
      .number("idVendor", command.vendor, 16)
      .number("idProduct", command.product, 16)
      .text("USB Serial Number", command.serial)
      .text("USB Vendor Name", "Generic")
      .text("USB Product Name", productName);
}

// A BSD name no medium of this process had, as the system's BSD client gives one.
std::string nextBsdName() {
  static std::atomic<unsigned> next{4};
  return "disk" + std::to_string(next.fetch_add(1));
}

// What the storage filter let the system see of the device's medium.
const char* offerState(const qvp_kernel_platform::PluggedDevice* device) {
  const qvp_kernel_platform::MediaOffer offer = qvp_kernel_platform::mediaOffer(device);
  if (offer.media == 0) return "hidden";
  return offer.writable > 0 ? "offered" : "read-only";
}

}  // namespace

TestControlDevices::TestControlDevices(std::string root) : root_(std::move(root)) {}

TestControlDevices::~TestControlDevices() { unplugAll(); }

std::string TestControlDevices::run(const TestControlCommand& command) {
  switch (command.verb) {
    case TestControlCommand::kPlugUsbStick:
    case TestControlCommand::kPlugCardReader:
      return plug(command);
    case TestControlCommand::kInsert:
      return insert(command);
    case TestControlCommand::kUnplug:
      return unplug(command.serial);
    case TestControlCommand::kEject:
      return eject(command.serial);
    case TestControlCommand::kList:
      return list();
    case TestControlCommand::kRight:
      return right(command);
  }
  return "error unknown command";
}

std::string TestControlDevices::plug(const TestControlCommand& command) {
  if (find(command.serial) != devices_.size()) return "error serial " + command.serial + " in use";
  const bool stick = command.verb == TestControlCommand::kPlugUsbStick;
  Device device{stick ? kUsbStick : kCardReader, command.vendor, command.product, command.serial, nullptr, "", "", ""};
  DeviceTree tree;
  if (stick) {
    tree.path.push_back(usbDevice(command, "Flash Disk"));
    tree.medium.name = "Generic Flash Disk Media";
    tree.size = MEDIUM_SIZE;
    if (!command.mountPoint.empty()) {
      std::string reason;
      if (!prepareBelowRoot(root_, command.mountPoint, true, &reason)) return "error mount point " + reason;
      device.mountPoint = command.mountPoint;
      device.bsdName = nextBsdName();
      tree.medium.text("BSD Name", device.bsdName);
    }
  } else {
    // A reader without a card: the USB device and its mass-storage interface,
    // no driver and no medium until one is inserted.
    tree.busOnly = true;
    tree.path.push_back(usbDevice(command, "Card Reader"));
    tree.interfaces.push_back(
        qvp_kernel_platform::usbInterface(0, MASS_STORAGE_CLASS, SCSI_SUBCLASS, BULK_ONLY_PROTOCOL));
  }
  device.plugged = qvp_kernel_platform::plugDevice(tree);
  if (device.plugged == nullptr) return "error the kernel did not take the device";
  devices_.push_back(device);
  if (!device.mountPoint.empty()) {
    std::string reason;
    if (!addMount(device.bsdName, device.mountPoint, &reason)) {
      remove(devices_.size() - 1);
      return "error mount table " + reason;
    }
  }
  return qvp_kernel_platform::waitQuiet() ? "ok" : "error matching did not settle";
}

std::string TestControlDevices::insert(const TestControlCommand& command) {
  const size_t reader = find(command.serial);
  if (reader == devices_.size()) return "error no device " + command.serial;
  if (devices_[reader].kind != kCardReader) return "error " + command.serial + " is no card reader";
  for (const Device& device : devices_) {
    if (device.kind == kMedium && device.holder == command.serial) {
      return "error reader " + command.serial + " holds a medium";
    }
  }
  if (find(command.mediumSerial) != devices_.size()) return "error serial " + command.mediumSerial + " in use";
  // The card's driver and medium hang below the reader's USB device, so the
  // storage filter names the card by its reader, as it does a real one.
  DeviceTree tree;
  tree.medium.name = "Generic Card Reader Media";
  tree.size = MEDIUM_SIZE;
  qvp_kernel_platform::PluggedDevice* medium =
      qvp_kernel_platform::plugDevice(tree, qvp_kernel_platform::deviceNode(devices_[reader].plugged, 0));
  if (medium == nullptr) return "error the kernel did not take the medium";
  const Device& holder = devices_[reader];
  devices_.push_back({kMedium, holder.vendor, holder.product, command.mediumSerial, medium, command.serial, "", ""});
  return qvp_kernel_platform::waitQuiet() ? "ok" : "error matching did not settle";
}

std::string TestControlDevices::unplug(const std::string& serial) {
  const size_t index = find(serial);
  if (index == devices_.size()) return "error no device " + serial;
  if (devices_[index].kind == kMedium) return "error " + serial + " is a medium: eject it";
  // A reader's card leaves first, so its handle never outlives the reader.
  for (size_t i = 0; i < devices_.size(); ++i) {
    if (devices_[i].kind == kMedium && devices_[i].holder == serial) {
      remove(i);
      break;
    }
  }
  remove(find(serial));
  return qvp_kernel_platform::waitQuiet() ? "ok" : "error matching did not settle";
}

std::string TestControlDevices::eject(const std::string& serial) {
  const size_t index = find(serial);
  if (index == devices_.size()) return "error no device " + serial;
  if (devices_[index].kind != kMedium) return "error " + serial + " is no medium";
  remove(index);
  return qvp_kernel_platform::waitQuiet() ? "ok" : "error matching did not settle";
}

std::string TestControlDevices::list() const {
  // Devices just plugged or changed are looked at once matching has settled.
  qvp_kernel_platform::waitQuiet();
  std::string reply;
  for (const Device& device : devices_) {
    const char* kind = device.kind == kUsbStick ? "usb-stick" : device.kind == kCardReader ? "card-reader" : "medium";
    std::string state;
    if (device.kind == kCardReader) {
      state = "empty";
      for (const Device& other : devices_) {
        if (other.kind == kMedium && other.holder == device.serial) state = "loaded";
      }
    } else {
      state = offerState(device.plugged);
    }
    reply += std::string(kind) + " " + hexId(device.vendor) + " " + hexId(device.product) + " " + device.serial +
             " " + state + "\n";
  }
  return reply + "end";
}

std::string TestControlDevices::right(const TestControlCommand& command) const {
  com_varnholt_driver_QVPDeviceRights* service = com_varnholt_driver_QVPStorageFilter::getQvpRightsService();
  if (service == nullptr) return "error no rights service";
  DeviceInfo device;
  device.setDeviceType(DEVICE_TYPE_USB_STORAGE);
  device.setVendorId(command.vendor);
  device.setProductId(command.product);
  device.setSerialNumber(command.serial.c_str());
  const DeviceRight right = service->findDeviceRight(&device);
  service->release();
  return "right " + std::to_string(static_cast<long long>(right));
}

void TestControlDevices::unplugAll() {
  while (!devices_.empty()) {
    // Media first: a reader takes its card's objects with it.
    size_t index = devices_.size() - 1;
    for (size_t i = 0; i < devices_.size(); ++i) {
      if (devices_[i].kind == kMedium) index = i;
    }
    remove(index);
  }
  qvp_kernel_platform::waitQuiet();
}

size_t TestControlDevices::find(const std::string& serial) const {
  for (size_t i = 0; i < devices_.size(); ++i) {
    if (devices_[i].serial == serial) return i;
  }
  return devices_.size();
}

void TestControlDevices::remove(size_t index) {
  if (index >= devices_.size()) return;
  const Device device = devices_[index];
  devices_.erase(devices_.begin() + static_cast<std::ptrdiff_t>(index));
  if (!device.bsdName.empty()) removeMount(device.bsdName);
  qvp_kernel_platform::unplugDevice(device.plugged);
}

bool TestControlDevices::addMount(const std::string& bsdName, const std::string& mountPoint, std::string* reason) {
  const std::string table = qvp::platformPath(MOUNT_TABLE);
  std::stringstream content;
  content << std::ifstream(table).rdbuf();
  if (!qvp_platform_detail::makeParentFolders(table, 0755)) {
    *reason = "folder cannot be made";
    return false;
  }
  const std::string line = "/dev/" + bsdName + " " + mountPoint + " hfs rw 0 0\n";
  if (!qvp_platform_detail::replaceFile(table, content.str() + line, 0644)) {
    *reason = "cannot be written";
    return false;
  }
  return true;
}

void TestControlDevices::removeMount(const std::string& bsdName) {
  const std::string table = qvp::platformPath(MOUNT_TABLE);
  std::ifstream in(table);
  const std::string prefix = "/dev/" + bsdName + " ";
  std::string kept;
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, prefix.size(), prefix) != 0) kept += line + "\n";
  }
  in.close();
  // A table that cannot be written keeps the line; the mount point stays listed.
  (void)qvp_platform_detail::replaceFile(table, kept, 0644);
}

}  // namespace qvp_platform_detail
