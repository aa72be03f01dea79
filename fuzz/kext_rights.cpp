// The kernel extension's rights service on the kernel stand-in: "rights-list"
// pushes of any lines (and members that are not lines), the stop-listening
// property, device events with any device line, right look-ups for any device,
// and the daemon's user client with any selector, arguments and buffer sizes,
// as a sequence of operations that the input spells out. A USB stick stays
// plugged so that every accepted push makes its filter re-evaluate.
//
// After each input the connection is closed, the devices detached and the table
// emptied: then every object the input made must be gone again.
//
// Seeds are laid out for LLVM's FuzzedDataProvider: numbers and choices are taken
// from the end of the input, texts from the front (each ended by a backslash and
// one more character), the rest last.

#include <fuzzer/FuzzedDataProvider.h>
#include <libkern/c++/OSContainers.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "KernelTestInterface.h"
#include "QVPDeviceController/DeviceInfo.h"
#include "QVPDeviceController/QVPDeviceRights.h"
#include "QVPDeviceController/QVPDeviceRightsInterface.h"
#include "fuzz/FuzzSupport.h"

namespace {

const char RIGHTS_SERVICE_CLASS[] = "com_varnholt_driver_QVPDeviceRights";
const char STORAGE_FILTER_CLASS[] = "com_varnholt_driver_QVPStorageFilter";
const mach_port_t DAEMON_PORT = 0x5150;

com_varnholt_driver_QVPDeviceRights* g_rights = nullptr;
long g_objectsAtRest = 0;
// Plugged for the whole run (held here, so the leak check at exit sees it in use).
qvp_kernel_platform::PluggedDevice* g_stick = nullptr;

// The extension's bundle: the rights service on the platform's resources and the
// storage filter on every whole medium, as the extension's tests load it.
void loadExtension() {
  const qvp_kernel_platform::DriverPersonality personalities[] = {
      {RIGHTS_SERVICE_CLASS, "IOService", "IOResources", nullptr, 0, RIGHTS_SERVICE_CLASS},
      {STORAGE_FILTER_CLASS, "IOMedia", nullptr, "Whole", 10000, nullptr},
  };
  qvp_kernel_platform::addDriverPersonalities(personalities, 2);
  FUZZ_REQUIRE(qvp_kernel_platform::waitQuiet());
  OSDictionary* matching = IOService::nameMatching(RIGHTS_SERVICE_CLASS);
  IOService* found = IOService::waitForMatchingService(matching, 0);
  matching->release();
  g_rights = OSDynamicCast(com_varnholt_driver_QVPDeviceRights, found);
  FUZZ_REQUIRE(g_rights != nullptr);
  g_rights->release();  // the registry keeps it
}

void plugStick() {
  qvp_kernel_platform::DeviceTree tree;
  tree.path.push_back(qvp_kernel_platform::DeviceNode("IOUSBHostDevice", "Flash Disk")
                          .number("idVendor", 0x951)
                          .number("idProduct", 0x1690)
                          .text("USB Serial Number", "AB123")
                          .text("USB Vendor Name", "Generic")
                          .text("USB Product Name", "Flash Disk"));
  tree.medium.name = "Generic Flash Disk Media";
  tree.size = 4ull << 20;
  g_stick = qvp_kernel_platform::plugDevice(tree);
  FUZZ_REQUIRE(g_stick != nullptr);
  FUZZ_REQUIRE(qvp_kernel_platform::waitQuiet());
}

IOReturn setProperty(const char* key, OSObject* value) {
  OSDictionary* properties = OSDictionary::withCapacity(1);
  properties->setObject(key, value);
  const IOReturn result = g_rights->setProperties(properties);
  properties->release();
  return result;
}

// A rights line: any text, or one in the line's shape with any fields.
std::string rightsLine(FuzzedDataProvider& input) {
  if (input.ConsumeBool()) return input.ConsumeRandomLengthString(120);
  std::string line = input.ConsumeBool() ? "1" : input.ConsumeRandomLengthString(4);
  for (int field = 0; field < 4; ++field) line += "\t" + input.ConsumeRandomLengthString(field == 2 ? 80 : 8);
  return line;
}

IOReturn pushRights(FuzzedDataProvider& input) {
  OSSet* set = OSSet::withCapacity(0);
  for (int count = input.ConsumeIntegralInRange<int>(0, 8); count > 0; --count) {
    OSObject* member = nullptr;
    if (input.ConsumeIntegralInRange<int>(0, 7) == 0) {
      member = OSNumber::withNumber(input.ConsumeIntegral<uint32_t>(), 32);
    } else {
      member = OSString::withCString(rightsLine(input).c_str());
    }
    set->setObject(member);
    member->release();
  }
  const IOReturn result = setProperty("rights-list", set);
  set->release();
  FUZZ_REQUIRE(result == kIOReturnSuccess || result == kIOReturnBadArgument || result == kIOReturnNotPrivileged);
  FUZZ_REQUIRE(qvp_kernel_platform::waitQuiet());
  return result;
}

void callMethod(FuzzedDataProvider& input, IOUserClient* connection) {
  const uint32_t selector = input.ConsumeIntegralInRange<uint32_t>(0, 4);
  uint64_t scalars[2] = {input.ConsumeIntegral<uint64_t>(), input.ConsumeIntegral<uint64_t>()};
  const uint32_t scalarCount = input.ConsumeIntegralInRange<uint32_t>(0, 2);
  const std::vector<uint8_t> structure = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 16));
  static const size_t OUTPUT_SIZES[] = {0, 1, sizeof(DevEnumData) - 1, sizeof(DevEnumData), 4096};
  const size_t outputRoom = input.PickValueInArray(OUTPUT_SIZES);
  std::vector<uint8_t> output(outputRoom);
  size_t outputSize = outputRoom;
  uint64_t scalarOutput[2] = {};
  uint32_t scalarOutputCount = input.ConsumeIntegralInRange<uint32_t>(0, 2);
  qvp_kernel_platform::callMethod(connection, selector, scalarCount > 0 ? scalars : nullptr, scalarCount,
                                  structure.empty() ? nullptr : structure.data(), structure.size(), scalarOutput,
                                  &scalarOutputCount, output.empty() ? nullptr : output.data(), &outputSize);
  FUZZ_REQUIRE(outputSize <= outputRoom);
}

DeviceInfo anyDevice(FuzzedDataProvider& input) {
  DeviceInfo device;
  device.setDeviceType(static_cast<DeviceType>(input.ConsumeIntegralInRange<uint32_t>(0, 40)));
  device.setVendorId(input.ConsumeBool() ? 0x951 : input.ConsumeIntegral<uint16_t>());
  device.setProductId(input.ConsumeBool() ? 0x1690 : input.ConsumeIntegral<uint16_t>());
  device.setSerialNumber(input.ConsumeRandomLengthString(100).c_str());
  return device;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qvp_fuzz::usePrivateRoot();
  qvp_kernel_platform::useSimulatedClock(true);
  IOService::getResourceService();
  loadExtension();
  plugStick();
  g_objectsAtRest = qvp_kernel_platform::liveObjectCount();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  IOUserClient* connection = nullptr;
  IOMemoryMap* queueMap = nullptr;
  std::vector<OSString*> lines;

  for (int step = 0; step < 32 && input.remaining_bytes() > 0; ++step) {
    qvp_kernel_platform::setCurrentTaskUserId(input.ConsumeIntegralInRange<int>(0, 15) == 0 ? 501 : 0);
    switch (input.ConsumeIntegralInRange<int>(0, 9)) {
      case 0: pushRights(input); break;
      case 1: {
        OSNumber* stop = OSNumber::withNumber(input.ConsumeBool() ? 255 : input.ConsumeIntegral<uint32_t>(), 32);
        setProperty("stop-listen-events", stop);
        stop->release();
        break;
      }
      case 2: {
        OSString* text = OSString::withCString(input.ConsumeRandomLengthString(16).c_str());
        FUZZ_REQUIRE(g_rights->setProperties(text) != kIOReturnSuccess);
        setProperty(input.ConsumeBool() ? "rights-list" : "stop-listen-events", text);
        text->release();
        break;
      }
      case 3:
        if (connection == nullptr) {
          const uid_t uid = input.ConsumeBool() ? 0 : 501;
          qvp_kernel_platform::openConnection(g_rights, qvp_kernel_platform::taskForUserId(uid), 0, &connection);
        }
        break;
      case 4:
        if (connection != nullptr) callMethod(input, connection);
        break;
      case 5:
        if (connection != nullptr) {
          if (queueMap != nullptr) queueMap->release();
          queueMap = nullptr;
          if (input.ConsumeBool()) {
            connection->clientDied();
            connection->release();
          } else {
            qvp_kernel_platform::closeConnection(connection);
          }
          connection = nullptr;
        }
        break;
      case 6:
        if (connection != nullptr) {
          qvp_kernel_platform::registerPort(connection, DAEMON_PORT, 1, 0);
          if (queueMap == nullptr) qvp_kernel_platform::mapMemory(connection, input.ConsumeIntegralInRange<UInt32>(0, 1), &queueMap);
        }
        break;
      case 7: {
        OSString* line = OSString::withCString(input.ConsumeRandomLengthString(300).c_str());
        static const DeviceEventMessages EVENTS[] = {DEV_EVENT_ATTACHED, DEV_EVENT_STOPPED, DEV_EVENT_DETACHED,
                                                      DEV_EVENT_STOP_LISTEN};
        g_rights->notifyDeviceStatusChanged(input.PickValueInArray(EVENTS), line);
        lines.push_back(line);
        break;
      }
      case 8: {
        const DeviceInfo device = anyDevice(input);
        g_rights->findDeviceRight(&device);
        break;
      }
      default: {
        OSSet* connected = g_rights->getConnectedDevices();
        if (connected != nullptr) connected->release();
        break;
      }
    }
  }

  qvp_kernel_platform::setCurrentTaskUserId(0);
  if (queueMap != nullptr) queueMap->release();
  if (connection != nullptr) qvp_kernel_platform::closeConnection(connection);
  for (OSString* line : lines) {
    g_rights->notifyDeviceStatusChanged(DEV_EVENT_DETACHED, line);
    line->release();
  }
  OSSet* empty = OSSet::withCapacity(0);
  FUZZ_REQUIRE(setProperty("rights-list", empty) == kIOReturnSuccess);
  empty->release();
  FUZZ_REQUIRE(qvp_kernel_platform::waitQuiet());
  FUZZ_REQUIRE(qvp_kernel_platform::liveObjectCount() == g_objectsAtRest);
  return 0;
}
