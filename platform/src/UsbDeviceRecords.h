#pragma once
// What the USB plug-ins keep per device: the calls made on it, the failures a
// test scripted for it, and which interface object holds the device or one of
// its interfaces open.

#include <IOKit/IOKitLib.h>
#include <stdint.h>

#include <functional>
#include <string>

#include "UsbDeviceTestInterface.h"

namespace qvp_platform_detail {

// Holds open, by the registry entry id of a device or an interface. Used only
// inside runUsbCall's `perform`.
class UsbHolds {
 public:
  // kIOReturnExclusiveAccess when another holder (or this one) holds it.
  IOReturn take(uint64_t entryId, const void* holder);
  // kIOReturnNotOpen when `holder` does not hold it.
  IOReturn give(uint64_t entryId, const void* holder);
  bool isHeldBy(uint64_t entryId, const void* holder) const;
  // Gives up what `holder` holds of the entry, without a call (its last reference went).
  void drop(uint64_t entryId, const void* holder);
};

// Runs one call on the USB device `deviceEntryId`: a scripted failure answers
// instead of `perform`; the call is logged with its result. `perform` runs under
// the records' lock, so it must not call back into the plug-ins.
IOReturn runUsbCall(uint64_t deviceEntryId, qvp_platform::UsbCall call, const std::string& argument,
                    const std::function<IOReturn(UsbHolds&)>& perform);

// Drops a holder's hold outside any call.
void dropUsbHold(uint64_t entryId, const void* holder);

}  // namespace qvp_platform_detail
