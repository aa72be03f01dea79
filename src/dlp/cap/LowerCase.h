#pragma once

#include <locale>
#include <string>

namespace cf {

// A locale whose lower-case conversion follows the full Unicode rules of
// "en_US.UTF-8" (a character may change its byte length); bytes that are not
// UTF-8 are kept as they are. Generating one is costly.
std::locale makeLowerCasingLocale();

// The UTF-8 bytes in [begin, end) lower-cased with `locale`.
std::string toLowerCase(const char* begin, const char* end, const std::locale& locale);

// The same with one locale shared by the whole process, generated at the first call.
std::string toLowerCase(const char* begin, const char* end);

}  // namespace cf
