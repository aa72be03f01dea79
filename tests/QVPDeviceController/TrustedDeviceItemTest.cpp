#include <gtest/gtest.h>

#include "src/util/trusted_devices/TrustedDeviceItem.h"

namespace {

struct Row {
  unsigned vendorId;
  unsigned productId;
  int level;
};

// The trusted USB storage devices with their levels.
const Row kRows[] = {
    {0x0411, 0x00ED, 3}, {0x08E6, 0x8000, 3}, {0x08EC, 0x0506, 3}, {0x090C, 0xAB00, 3}, {0x0951, 0x1690, 3},
    {0x0A16, 0x3003, 2}, {0x0EDC, 0x0411, 3}, {0x124C, 0x4006, 4}, {0x1307, 0x0163, 2}, {0x1307, 0x1169, 2},
    {0x1307, 0x1177, 2}, {0x13FE, 0x1E27, 3}, {0x13FE, 0x3327, 3}, {0x13FE, 0x3527, 3}, {0x178C, 0x2002, 3},
    {0x18A5, 0x024C, 3}, {0x1953, 0x0203, 3}, {0x1953, 0x1001, 3}, {0x1DFA, 0x1E27, 4}, {0x1DFA, 0x3327, 3},
    {0x1DFA, 0x58C7, 3}, {0x1E1D, 0x1000, 3}, {0x1E1D, 0x2000, 4}, {0x1E1D, 0x3100, 4}, {0x1E1D, 0x3111, 3},
    {0x1E1D, 0x5104, 3}, {0x1E1D, 0x5111, 3}, {0x1E1D, 0xE100, 4}, {0x1E1D, 0xE104, 3}, {0x2009, 0x5004, 3},
    {0x2009, 0x5016, 3}, {0x2009, 0x5032, 3}, {0x2009, 0x7032, 4}, {0x25F6, 0x2040, 3}, {0x26BD, 0x9917, 3},
    {0x2D9B, 0x2000, 3},
};

}  // namespace

TEST(TrustedDeviceTable, EveryListedUsbDeviceHasItsLevel) {
  ASSERT_EQ(sizeof(kRows) / sizeof(kRows[0]), 36u);
  for (const Row& row : kRows) {
    EXPECT_EQ(td_utils::getTrustedDeviceLevel(DEVICE_TYPE_USB_STORAGE, row.vendorId, row.productId), row.level)
        << std::hex << row.vendorId << ":" << row.productId;
    EXPECT_EQ(td_utils::getTrustedCdDeviceLevel(row.vendorId, row.productId), row.level);
  }
}

TEST(TrustedDeviceTable, OtherTypesAndUnlistedDevicesAreNotTrusted) {
  EXPECT_EQ(td_utils::getTrustedDeviceLevel(DEVICE_TYPE_USB_STORAGE, 0x0951, 0x1690), 3);
  EXPECT_EQ(td_utils::getTrustedDeviceLevel(DEVICE_TYPE_USB_STORAGE, 0x124C, 0x4006), 4);
  EXPECT_EQ(td_utils::getTrustedDeviceLevel(DEVICE_TYPE_FIREWIRE, 0x0951, 0x1690), 0);
  EXPECT_EQ(td_utils::getTrustedDeviceLevel(DEVICE_TYPE_USB_STORAGE, 0x0951, 0x1691), 0);
  EXPECT_EQ(td_utils::getTrustedDeviceLevel(DEVICE_TYPE_USB_STORAGE, 0x1690, 0x0951), 0);
  EXPECT_EQ(td_utils::getTrustedCdDeviceLevel(0x0951, 0x1690), 3);
  EXPECT_EQ(td_utils::getTrustedCdDeviceLevel(0x1234, 0x5678), 0);
}
