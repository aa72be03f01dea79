#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "src/util/trusted_devices/DeviceRights.h"
#include "src/util/trusted_devices/DeviceTypes.h"

namespace qvp {

// One device as one line of tab-separated text: type, vendor id and product id in
// lower-case hexadecimal, serial number, vendor name, product name, right in
// hexadecimal, and an extra field. Lines of the kernel extension have no extra
// field; lines paired with a medium carry its BSD name there, possibly followed by
// "\tWhole". Lines order by byte-wise comparison of their text.
class DeviceString {
 public:
  DeviceString() = default;
  explicit DeviceString(const char* line);
  DeviceString(const char* line, size_t length);
  explicit DeviceString(const std::string& line);
  // A line from parts. Serial, vendor and product names come from the device and
  // could hold a tab or line break that would shift the fields after them: such a
  // line is refused (logged at ERROR) and stays empty, as does an extra field with
  // a line break. Null texts count as empty.
  DeviceString(DeviceType type, unsigned vendorId, unsigned productId, const char* serial, const char* vendorName,
               const char* productName, DeviceRight right, const char* extra);

  const std::string& str() const { return line_; }
  const char* c_str() const { return line_.c_str(); }
  size_t length() const { return line_.size(); }
  bool empty() const { return line_.empty(); }

  bool operator<(const DeviceString& other) const { return line_ < other.line_; }
  bool operator==(const DeviceString& other) const { return line_ == other.line_; }

  // The fields that open a device's line, here and in the rights lines of the
  // kernel extension: type, vendor id and product id in lower-case hexadecimal,
  // each followed by a tab.
  static std::string identityFields(DeviceType type, unsigned vendorId, unsigned productId);
  // True when `text` holds a tab, carriage return or line feed.
  static bool hasFieldBreak(const char* text);
  // True when `text` holds a carriage return or line feed.
  static bool hasLineBreak(const char* text);

 private:
  std::string line_;
};

using DeviceStrings = std::vector<DeviceString>;

}  // namespace qvp
