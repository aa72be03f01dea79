#pragma once
// The built-in table of trusted hardware devices and their trust levels, consulted
// for USB storage devices by the daemon and by the storage-filter kernel extension.

#include "src/util/trusted_devices/DeviceTypes.h"

namespace td_utils {

// One row of the table.
struct TrustedDeviceItem {
  unsigned int deviceType;
  unsigned int vendorId;
  unsigned int productId;
  unsigned int level;
};

// The trust level (2, 3 or 4) of the first row with this type, vendor and
// product; 0 for a device that is not listed.
int getTrustedDeviceLevel(DeviceType deviceType, unsigned vendorId, unsigned productId);

// The same, whatever the row's device type.
int getTrustedCdDeviceLevel(unsigned vendorId, unsigned productId);

}  // namespace td_utils
