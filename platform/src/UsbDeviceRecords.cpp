#include "UsbDeviceRecords.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

namespace {

using qvp_platform::UsbCall;

struct Script {
  unsigned count = 0;
  IOReturn result = kIOReturnSuccess;
};

struct DeviceRecord {
  std::vector<std::string> log;
  std::map<UsbCall, Script> scripts;
};

struct Records {
  std::mutex mutex;
  std::map<uint64_t, DeviceRecord> devices;
  std::map<uint64_t, const void*> holders;  // by entry id of a device or an interface
};

Records& records() {
  static Records* shared = new Records;  // plug-in objects may be released during exit
  return *shared;
}

const char* callName(UsbCall call) {
  switch (call) {
    case UsbCall::kCreatePlugIn:
      return "IOCreatePlugInInterfaceForService";
    case UsbCall::kDeviceOpen:
      return "USBDeviceOpen";
    case UsbCall::kDeviceOpenSeize:
      return "USBDeviceOpenSeize";
    case UsbCall::kDeviceClose:
      return "USBDeviceClose";
    case UsbCall::kDeviceSuspend:
      return "USBDeviceSuspend";
    case UsbCall::kCreateInterfaceIterator:
      return "CreateInterfaceIterator";
    case UsbCall::kInterfaceOpen:
      return "USBInterfaceOpen";
    case UsbCall::kInterfaceClose:
      return "USBInterfaceClose";
  }
  return "?";
}

}  // namespace

namespace qvp_platform_detail {

IOReturn UsbHolds::take(uint64_t entryId, const void* holder) {
  return records().holders.emplace(entryId, holder).second ? kIOReturnSuccess : kIOReturnExclusiveAccess;
}

IOReturn UsbHolds::give(uint64_t entryId, const void* holder) {
  auto& holders = records().holders;
  auto found = holders.find(entryId);
  if (found == holders.end() || found->second != holder) return kIOReturnNotOpen;
  holders.erase(found);
  return kIOReturnSuccess;
}

bool UsbHolds::isHeldBy(uint64_t entryId, const void* holder) const {
  auto found = records().holders.find(entryId);
  return found != records().holders.end() && found->second == holder;
}

void UsbHolds::drop(uint64_t entryId, const void* holder) { give(entryId, holder); }

IOReturn runUsbCall(uint64_t deviceEntryId, UsbCall call, const std::string& argument,
                    const std::function<IOReturn(UsbHolds&)>& perform) {
  std::lock_guard<std::mutex> lock(records().mutex);
  DeviceRecord& device = records().devices[deviceEntryId];
  IOReturn result = kIOReturnSuccess;
  Script& script = device.scripts[call];
  if (script.count > 0) {
    --script.count;
    result = script.result;
  } else {
    UsbHolds holds;
    result = perform(holds);
  }
  std::string line = callName(call);
  if (!argument.empty()) line += "(" + argument + ")";
  if (result != kIOReturnSuccess) {
    char code[24];
    snprintf(code, sizeof(code), " -> 0x%08x", static_cast<unsigned>(result));
    line += code;
  }
  device.log.push_back(line);
  return result;
}

void dropUsbHold(uint64_t entryId, const void* holder) {
  std::lock_guard<std::mutex> lock(records().mutex);
  UsbHolds().drop(entryId, holder);
}

}  // namespace qvp_platform_detail

namespace qvp_platform {

void failUsbCalls(uint64_t deviceEntryId, UsbCall call, unsigned count, IOReturn result) {
  std::lock_guard<std::mutex> lock(records().mutex);
  records().devices[deviceEntryId].scripts[call] = Script{count, result};
}

std::vector<std::string> usbCallLog(uint64_t deviceEntryId) {
  std::lock_guard<std::mutex> lock(records().mutex);
  auto found = records().devices.find(deviceEntryId);
  return found != records().devices.end() ? found->second.log : std::vector<std::string>();
}

}  // namespace qvp_platform
