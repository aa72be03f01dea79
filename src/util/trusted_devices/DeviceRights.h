#pragma once
// Access-right codes, shared by the daemon, the storage-filter kernel extension
// and the events log. Device lines and rights lines write them in lower-case
// hexadecimal. Codes not listed pass through as plain numbers.

#include <cstdint>

enum DeviceRight : uint32_t {
  DEVICE_RIGHT_DENY = 0,
  DEVICE_RIGHT_ALLOW = 1,  // also the right of a device that no rule matches
  DEVICE_RIGHT_ALLOW_WITHOUT_SCAN = 3,
  DEVICE_RIGHT_READ_ONLY = 10,
  // Devices of the encrypted-USB application, trusted at level 1 or more.
  DEVICE_RIGHT_TRUSTED_101 = 101,
  DEVICE_RIGHT_TRUSTED_102 = 102,
  // Trusted devices that need trust level 2, 3, 3 and 4.
  DEVICE_RIGHT_TRUSTED_201 = 201,
  DEVICE_RIGHT_TRUSTED_301 = 301,
  DEVICE_RIGHT_TRUSTED_302 = 302,
  DEVICE_RIGHT_TRUSTED_401 = 401,
  DEVICE_RIGHT_WIFI_OFF_ON_WIRED = 500,
  DEVICE_RIGHT_MODEM_OFF_ON_WIRED = 501,
  DEVICE_RIGHT_USER_SET = 600,
  DEVICE_RIGHT_PHONE_FLAG = 700,
  DEVICE_RIGHT_CUSTOM_POLICY = 1000,
  DEVICE_RIGHT_ANY = 1001,  // not a right: any right, as a query argument
  DEVICE_RIGHT_INVALID = 0xFFFFFFFF,
};
