#pragma once

#include <string>

#include "src/util/trusted_devices/DeviceTypes.h"

namespace qvp {

// The identity of one device as the I/O registry gives it: what device rules match
// on. A plain value; the walk of the registry overwrites only what it finds.
struct BaseDeviceInfo {
  DeviceType device_type = DEVICE_TYPE_NONE;  // not identified
  unsigned vendor_id = 0;                     // vendor id on the device's bus
  unsigned product_id = 0;                    // product or model id
  std::string serial_number;                  // without leading and trailing white space
  std::string vendor_name;
  std::string product_name;
};

}  // namespace qvp
