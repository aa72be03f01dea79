#pragma once

#include <cstdint>

namespace contextual {

// The number a text starts with, read as a "%d" scan reads it: white space first
// is skipped, an optional sign and the decimal digits after it count, anything
// after them is ignored. 0 when the text does not start with a number; a number
// outside the 32-bit range gives the nearest end of that range.
std::int32_t leadingInteger(const char* text);

}  // namespace contextual
