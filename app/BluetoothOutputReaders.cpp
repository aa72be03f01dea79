#include "app/BluetoothOutputReaders.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "src/util/Logger.h"
#include "src/util/StringUtils.h"

namespace qvp {

namespace {

const char WHITE_SPACE[] = " \t\r\n\f\v";

// When `line` begins with `label`, `value` becomes the rest of it, trimmed.
bool labelledValue(const std::string& line, const char* label, std::string& value) {
  if (!str::startsWith(line, label)) return false;
  value = line.substr(strlen(label));
  str::trimString(value, WHITE_SPACE);
  return true;
}

uint32_t hexadecimal(const std::string& text) { return static_cast<uint32_t>(strtoul(text.c_str(), nullptr, 16)); }

}  // namespace

namespace detail {

void DefaultsStatusIntReader::operator()(const char* piece) {
  if (lines++ != 0) return;
  char* end = nullptr;
  errno = 0;
  const long number = strtol(piece, &end, 10);
  // A line without a number reads as 0 too; only the parse tells them apart.
  if (number == 0 && (errno == EINVAL || end == piece)) {
    QLOG_ERROR("Could not convert status value!");
    value = -1;
    return;
  }
  value = static_cast<int32_t>(number);
}

}  // namespace detail

void BluetoothInfoParser::operator()(const char* piece) {
  if (found > 3) return;
  std::string line(piece);
  str::trimString(line, WHITE_SPACE);
  std::string value;
  if (labelledValue(line, "Address:", value)) {
    if (address.empty()) {
      address = value;
      ++found;
    }
  } else if (labelledValue(line, "Manufacturer:", value)) {
    if (manufacturer.empty()) {
      manufacturer = value;
      ++found;
    }
  } else if (labelledValue(line, "Vendor ID:", value)) {
    if (vendorId == 0) {
      vendorId = hexadecimal(value);
      ++found;
    }
  }
  if (labelledValue(line, "Product ID:", value) && productId == 0) {
    productId = hexadecimal(value);
    ++found;
  }
}

}  // namespace qvp
