#pragma once

#include <cstddef>
#include <locale>
#include <string>

namespace cf {

// A locale whose lower-case conversion follows the full Unicode rules of
// "en_US.UTF-8" (a character may change its byte length); bytes that are not
// UTF-8 are kept as they are. Generating one is costly.
std::locale makeLowerCasingLocale();

// The UTF-8 bytes in [begin, end) lower-cased with `locale`: the same bytes as the
// locale's conversion of the whole text, but ASCII is lower-cased here, eight
// bytes at a time, and only the words that hold other bytes go through the locale.
std::string toLowerCase(const char* begin, const char* end, const std::locale& locale);

// The same, and whether every character kept its byte length (an offset into
// the result is then the same offset into the source).
std::string toLowerCase(const char* begin, const char* end, const std::locale& locale, bool& keptCharacterLengths);

// The same with one locale shared by the whole process, generated at the first call.
std::string toLowerCase(const char* begin, const char* end);

// The bytes of the character that starts at `at`: a whole UTF-8 sequence, or one
// byte where the bytes are not UTF-8 (lower-casing keeps those as they are).
std::size_t utf8CharacterLength(const unsigned char* at, std::size_t remaining);

}  // namespace cf
