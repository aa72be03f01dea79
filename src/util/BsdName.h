#pragma once

#include <string>

namespace qvp {

// The BSD device name of one medium of a device.
struct BsdName {
  // Always a full device path beginning with "/".
  std::string name;
  // The name denotes the whole medium rather than one of its partitions.
  bool isWhole = false;

  BsdName() = default;
  BsdName(const std::string& deviceName, bool whole) : name(deviceName), isWhole(whole) {}
};

}  // namespace qvp
