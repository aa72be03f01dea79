#pragma once

#include <string>

namespace cf {

// The process that performs a scanned operation.
struct ProcessInfo {
  // A null name gives an empty one.
  explicit ProcessInfo(const char* processName) : name(processName != nullptr ? processName : "") {}

  std::string name;
};

}  // namespace cf
