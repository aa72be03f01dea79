#include "app/DeviceString.h"

#include <cstdio>
#include <cstring>

#include "src/util/Logger.h"

namespace qvp {

DeviceString::DeviceString(const char* line) : line_(line != nullptr ? line : "") {}

DeviceString::DeviceString(const char* line, size_t length) {
  if (line != nullptr) line_.assign(line, length);
}

DeviceString::DeviceString(const std::string& line) : line_(line) {}

DeviceString::DeviceString(DeviceType type, unsigned vendorId, unsigned productId, const char* serial,
                           const char* vendorName, const char* productName, DeviceRight right, const char* extra) {
  if (serial == nullptr) serial = "";
  if (vendorName == nullptr) vendorName = "";
  if (productName == nullptr) productName = "";
  if (extra == nullptr) extra = "";
  if (hasFieldBreak(serial) || hasFieldBreak(vendorName) || hasFieldBreak(productName) || hasLineBreak(extra)) {
    QLOG_ERROR("Refusing the device line of (%x,%x,%x): a text field holds a tab or line break",
               static_cast<unsigned>(type), vendorId, productId);
    return;
  }
  line_ = identityFields(type, vendorId, productId);
  line_ += serial;
  line_ += '\t';
  line_ += vendorName;
  line_ += '\t';
  line_ += productName;
  char number[16];
  snprintf(number, sizeof(number), "\t%x\t", static_cast<unsigned>(right));
  line_ += number;
  line_ += extra;
}

std::string DeviceString::identityFields(DeviceType type, unsigned vendorId, unsigned productId) {
  // Three numbers of up to 8 hexadecimal digits, each with its tab.
  char fields[28];
  snprintf(fields, sizeof(fields), "%x\t%x\t%x\t", static_cast<unsigned>(type), vendorId, productId);
  return fields;
}

bool DeviceString::hasFieldBreak(const char* text) { return text != nullptr && strpbrk(text, "\t\r\n") != nullptr; }

bool DeviceString::hasLineBreak(const char* text) { return text != nullptr && strpbrk(text, "\r\n") != nullptr; }

}  // namespace qvp
