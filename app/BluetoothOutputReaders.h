#pragma once

#include <cstdint>
#include <string>

namespace qvp {

namespace detail {

// Reads the controller's power preference as "defaults read" prints it: the
// first line as a decimal number. `value` stays -1 when there is no such line
// or it is not a number.
struct DefaultsStatusIntReader {
  int32_t value = -1;
  unsigned lines = 0;

  void operator()(const char* piece);
};

}  // namespace detail

// Picks the internal controller's identity out of the system profiler's
// Bluetooth report. The controller's own section comes before the paired
// devices, so the first value of each kind is kept and reading stops once four
// values were taken.
struct BluetoothInfoParser {
  int32_t found = 0;
  uint32_t vendorId = 0;
  uint32_t productId = 0;
  std::string address;
  std::string manufacturer;

  void operator()(const char* piece);
};

}  // namespace qvp
