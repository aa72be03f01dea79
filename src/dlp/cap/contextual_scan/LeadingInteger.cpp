#include "src/dlp/cap/contextual_scan/LeadingInteger.h"

#include <cstdlib>

namespace contextual {

std::int32_t leadingInteger(const char* text) {
  // strtoll stops at the end of the number and saturates beyond its own range,
  // so clamping its result is all the range handling needed.
  const long long value = std::strtoll(text, nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

}  // namespace contextual
