#pragma once

// What the identifier validators share: the delimiter that must follow an
// identifier, the date check, and the check-digit schemes.

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "src/util/AsciiBytes.h"

namespace cf::dlp {

// Bytes that may follow an identifier: NUL, 0x01, TAB to CR, space, '"', '\'',
// ',', ':', '<', '=', '>' and everything from '{' up, so that any byte of a
// multi-byte encoding ends an identifier. Hyphen, full stop, slash, parentheses,
// semicolon, letters and digits do not.
bool isIdentifierDelimiter(unsigned char byte);

// The keyword checks take text as characters; the byte tests read it as bytes.
inline const unsigned char* bytesOf(const char* text) { return reinterpret_cast<const unsigned char*>(text); }

inline bool isDigit(unsigned char byte) { return byte >= '0' && byte <= '9'; }

// The first digit in [from, end), or `end`. Digits are rare in prose and the
// checks that start at digits pass over everything else, so many bytes are
// tested at once: thirty-two with SSE2 (a byte minus '0', less 9 without going
// below zero, is zero exactly when it is a digit), else eight in a word (a
// byte's top bit ends up set exactly when it is '0' to '9').
inline const unsigned char* findDigit(const unsigned char* from, const unsigned char* end) {
#if defined(__SSE2__)
  const __m128i zero = _mm_set1_epi8('0');
  const __m128i nine = _mm_set1_epi8(9);
  const auto digitLanes = [&](const unsigned char* at) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i past = _mm_subs_epu8(_mm_sub_epi8(bytes, zero), nine);
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(past, _mm_setzero_si128())));
  };
  while (end - from >= 32) {
    const std::uint32_t lanes = digitLanes(from) | digitLanes(from + 16) << 16;
    if (lanes != 0) return from + __builtin_ctz(lanes);
    from += 32;
  }
#endif
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  constexpr std::uint64_t ONES = 0x0101010101010101ull;
  constexpr std::uint64_t LOW_SEVEN_BITS = ONES * 0x7f;
  constexpr std::uint64_t TOP_BITS = ONES * 0x80;
  while (end - from >= 8) {
    std::uint64_t word;
    std::memcpy(&word, from, sizeof word);
    const std::uint64_t low = word & LOW_SEVEN_BITS;
    // Below '9' + 1, above '0' - 1 and without the top bit, byte by byte; no
    // step carries into the next byte.
    const std::uint64_t digits = (ONES * (0x7f + '9' + 1) - low) & (low + ONES * (0x7f - ('0' - 1))) & ~word & TOP_BITS;
    if (digits != 0) return from + __builtin_ctzll(digits) / 8;
    from += 8;
  }
#endif
  while (from < end && !isDigit(*from)) ++from;
  return from;
}

// A space or a control character TAB to CR.
using qvp::isSpaceOrLineControl;

// '.', ';', ')', ']', '!' or '?' closing a sentence or a bracket: white space or the
// end of the text follows it, so "1.234", "123.x" and "123);" are not closed.
inline bool closesSentence(const unsigned char* text, std::size_t length, std::size_t at) {
  if (at >= length) return false;
  switch (text[at]) {
    case '.':
    case ';':
    case ')':
    case ']':
    case '!':
    case '?':
      return at + 1 == length || isSpaceOrLineControl(text[at + 1]);
    default:
      return false;
  }
}

// The identifier that ends at `end` is followed by the end of the text, by a
// delimiter, or by punctuation that closes a sentence ("call +44 121 234 5678.").
inline bool endsIdentifier(const unsigned char* text, std::size_t length, std::size_t end) {
  return end == length || (end < length && (isIdentifierDelimiter(text[end]) || closesSentence(text, length, end)));
}

inline bool isUpperLetter(unsigned char byte) { return byte >= 'A' && byte <= 'Z'; }
inline bool isLowerLetter(unsigned char byte) { return byte >= 'a' && byte <= 'z'; }
inline bool isLetterOfEitherCase(unsigned char byte) { return isUpperLetter(byte) || isLowerLetter(byte); }
inline bool isAsciiLetterOrDigit(unsigned char byte) { return isLetterOfEitherCase(byte) || isDigit(byte); }
// A tab, a line break or a space: white space that may stand inside a written
// address or number, unlike the vertical tab and form feed.
inline bool isBlankOrLineBreak(unsigned char byte) {
  return byte == '\t' || byte == '\n' || byte == '\r' || byte == ' ';
}
// A lower-case ASCII letter as upper case; every other byte as it is.
inline unsigned char upperCased(unsigned char byte) {
  return isLowerLetter(byte) ? static_cast<unsigned char>(byte - 'a' + 'A') : byte;
}

// The `count` bytes at `text` are all digits.
inline bool allDigits(const unsigned char* text, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!isDigit(text[i])) return false;
  }
  return true;
}

// The value of a decimal digit.
inline int decimalDigitValue(unsigned char digit) { return digit - '0'; }

// The number that `count` digits at `text` write (at most nine digits).
inline int decimalNumberAt(const unsigned char* text, std::size_t count) {
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) value = value * 10 + decimalDigitValue(text[i]);
  return value;
}

// A calendar date between the years 1800 and 2100, leap years included.
bool CheckDate(int day, int month, int year);
// A calendar date of any year from 1 on, leap years included.
bool isCalendarDate(int day, int month, int year);

// The Luhn check over `count` digit values (0 to 9), most significant first.
bool luhnValid(const unsigned char* digitValues, std::size_t count);

// The Verhoeff check over `count` digit values, most significant first, the
// check digit last.
bool verhoeffValid(const unsigned char* digitValues, std::size_t count);

}  // namespace cf::dlp
