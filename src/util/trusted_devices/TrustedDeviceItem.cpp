#include "src/util/trusted_devices/TrustedDeviceItem.h"

namespace td_utils {
namespace {

const TrustedDeviceItem kTrustedDevices[] = {
    {1, 0x0411, 0x00ED, 3}, {1, 0x08E6, 0x8000, 3}, {1, 0x08EC, 0x0506, 3}, {1, 0x090C, 0xAB00, 3},
    {1, 0x0951, 0x1690, 3}, {1, 0x0A16, 0x3003, 2}, {1, 0x0EDC, 0x0411, 3}, {1, 0x124C, 0x4006, 4},
    {1, 0x1307, 0x0163, 2}, {1, 0x1307, 0x1169, 2}, {1, 0x1307, 0x1177, 2}, {1, 0x13FE, 0x1E27, 3},
    {1, 0x13FE, 0x3327, 3}, {1, 0x13FE, 0x3527, 3}, {1, 0x178C, 0x2002, 3}, {1, 0x18A5, 0x024C, 3},
    {1, 0x1953, 0x0203, 3}, {1, 0x1953, 0x1001, 3}, {1, 0x1DFA, 0x1E27, 4}, {1, 0x1DFA, 0x3327, 3},
    {1, 0x1DFA, 0x58C7, 3}, {1, 0x1E1D, 0x1000, 3}, {1, 0x1E1D, 0x2000, 4}, {1, 0x1E1D, 0x3100, 4},
    {1, 0x1E1D, 0x3111, 3}, {1, 0x1E1D, 0x5104, 3}, {1, 0x1E1D, 0x5111, 3}, {1, 0x1E1D, 0xE100, 4},
    {1, 0x1E1D, 0xE104, 3}, {1, 0x2009, 0x5004, 3}, {1, 0x2009, 0x5016, 3}, {1, 0x2009, 0x5032, 3},
    {1, 0x2009, 0x7032, 4}, {1, 0x25F6, 0x2040, 3}, {1, 0x26BD, 0x9917, 3}, {1, 0x2D9B, 0x2000, 3},
};

}  // namespace

int getTrustedDeviceLevel(DeviceType deviceType, unsigned vendorId, unsigned productId) {
  for (const TrustedDeviceItem& item : kTrustedDevices) {
    if (item.vendorId == vendorId && item.productId == productId && item.deviceType == deviceType) {
      return static_cast<int>(item.level);
    }
  }
  return 0;
}

int getTrustedCdDeviceLevel(unsigned vendorId, unsigned productId) {
  for (const TrustedDeviceItem& item : kTrustedDevices) {
    if (item.vendorId == vendorId && item.productId == productId) return static_cast<int>(item.level);
  }
  return 0;
}

}  // namespace td_utils
