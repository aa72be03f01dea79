#include "src/dlp/cap/LowerCase.h"

#include <array>
#include <cstdint>
#include <cstring>

#include <boost/locale/conversion.hpp>
#include <boost/locale/generator.hpp>

namespace cf {

namespace {

// Lower-casing is the floor of every keyword search, and most scanned text is
// ASCII: ASCII goes by table, and only the words holding other bytes are handed
// to the locale. One rule of the locale looks at neighbours: a capital sigma
// becomes final by the letters around it, seen through apostrophes, full stops,
// colons and modifier symbols. Every other ASCII byte (space, digit, the rest
// of punctuation, controls) is neither a letter nor seen through, so the locale
// gives the same bytes for a word cut out at such bytes as for the whole text.

constexpr std::uint64_t EACH_BYTE = 0x0101010101010101ull;
constexpr std::uint64_t HIGH_BITS = EACH_BYTE * 0x80;

// Words whose bytes outside ASCII lie at most this far apart go to the locale
// in one call: a call costs as much as lower-casing some dozens of bytes.
constexpr std::size_t JOIN_DISTANCE = 96;

struct ByteTables {
  std::array<unsigned char, 128> lowered{};
  // Bytes a word goes on over: letters, what the locale sees through, and every
  // byte outside ASCII.
  std::array<bool, 256> inWord{};
};

const ByteTables& byteTables() {
  static const ByteTables tables = [] {
    ByteTables made;
    for (int byte = 0; byte < 128; ++byte) {
      made.lowered[byte] = static_cast<unsigned char>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte);
      made.inWord[byte] = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || byte == '\'' ||
                          byte == '.' || byte == ':' || byte == '^' || byte == '`';
    }
    for (int byte = 128; byte < 256; ++byte) made.inWord[byte] = true;
    return made;
  }();
  return tables;
}

// Eight ASCII bytes with their capitals lower-cased: a byte from 'A' to 'Z' is
// the one whose high bit rises when 'A' is reached and stays when 'Z' is passed.
std::uint64_t lowerAsciiWord(std::uint64_t word) {
  const std::uint64_t fromA = word + EACH_BYTE * (0x80 - 'A');
  const std::uint64_t pastZ = word + EACH_BYTE * (0x80 - 'Z' - 1);
  return word | (((fromA ^ pastZ) & HIGH_BITS) >> 2);
}

// Copies the bytes of `source` lower-cased to `out` up to the first byte outside
// ASCII or `length`, and returns how many it copied.
std::size_t lowerAsciiRun(const unsigned char* source, std::size_t length, unsigned char* out) {
  std::size_t at = 0;
  while (length - at >= 16) {
    std::uint64_t first;
    std::uint64_t second;
    std::memcpy(&first, source + at, 8);
    std::memcpy(&second, source + at + 8, 8);
    if (((first | second) & HIGH_BITS) != 0) break;
    first = lowerAsciiWord(first);
    second = lowerAsciiWord(second);
    std::memcpy(out + at, &first, 8);
    std::memcpy(out + at + 8, &second, 8);
    at += 16;
  }
  const auto& lowered = byteTables().lowered;
  while (at < length && source[at] < 0x80) {
    out[at] = lowered[source[at]];
    ++at;
  }
  return at;
}

// The first byte at or after `at` that ends a word, or `length`.
std::size_t wordEnd(const unsigned char* source, std::size_t at, std::size_t length) {
  const auto& inWord = byteTables().inWord;
  while (at < length && inWord[source[at]]) ++at;
  return at;
}

// The first byte outside ASCII in [at, limit), or `limit`.
std::size_t nextNonAscii(const unsigned char* source, std::size_t at, std::size_t limit) {
  while (at < limit && source[at] < 0x80) ++at;
  return at;
}

bool isContinuationByte(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Both texts, of one length, are made of characters of the same byte lengths in
// the same order. Lower-casing never joins characters, so this holds only when
// every character kept its length; equal totals alone do not show it ('İ' grows
// by a byte where 'ẞ' shrinks by one).
bool sameCharacterLengths(const unsigned char* source, const unsigned char* lowered, std::size_t length) {
  for (std::size_t at = 0; at < length;) {
    if (source[at] < 0x80 && lowered[at] < 0x80) {
      ++at;
      continue;
    }
    const std::size_t size = utf8CharacterLength(source + at, length - at);
    if (utf8CharacterLength(lowered + at, length - at) != size) return false;
    at += size;
  }
  return true;
}

std::size_t shifted(std::size_t offset, std::ptrdiff_t shift) {
  return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(offset) + shift);
}

}  // namespace

std::size_t utf8CharacterLength(const unsigned char* at, std::size_t remaining) {
  const unsigned char lead = at[0];
  std::size_t length = 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
  }
  if (length > remaining) return 1;
  for (std::size_t i = 1; i < length; ++i) {
    if (!isContinuationByte(at[i])) return 1;
  }
  return length;
}

std::locale makeLowerCasingLocale() { return boost::locale::generator()("en_US.UTF-8"); }

std::string toLowerCase(const char* begin, const char* end, const std::locale& locale, bool& keptCharacterLengths) {
  const auto* source = reinterpret_cast<const unsigned char*>(begin);
  const auto length = static_cast<std::size_t>(end - begin);
  keptCharacterLengths = true;
  // While the lengths agree, source byte `at` lands at lowered byte `at + shift`;
  // a word the locale lengthens or shortens moves the rest.
  std::string lowered(length, '\0');
  const auto& inWord = byteTables().inWord;
  std::ptrdiff_t shift = 0;
  std::size_t done = 0;
  while (done < length) {
    auto* out = reinterpret_cast<unsigned char*>(&lowered[shifted(done, shift)]);
    const std::size_t stop = done + lowerAsciiRun(source + done, length - done, out);
    if (stop == length) break;
    // The word around the byte outside ASCII, joined with those close behind it;
    // the ASCII lower-cased in front of it is written over.
    std::size_t wordStart = stop;
    while (wordStart > done && inWord[source[wordStart - 1]]) --wordStart;
    std::size_t wordStop = wordEnd(source, stop, length);
    for (;;) {
      const std::size_t limit = wordStop + JOIN_DISTANCE < length ? wordStop + JOIN_DISTANCE : length;
      const std::size_t next = nextNonAscii(source, wordStop, limit);
      if (next == limit) break;
      wordStop = wordEnd(source, next, length);
    }
    const std::string words = boost::locale::to_lower(begin + wordStart, begin + wordStop, locale);
    const std::size_t sourceSize = wordStop - wordStart;
    if (words.size() != sourceSize ||
        !sameCharacterLengths(source + wordStart, reinterpret_cast<const unsigned char*>(words.data()), sourceSize)) {
      keptCharacterLengths = false;
    }
    const std::size_t wordsAt = shifted(wordStart, shift);
    shift += static_cast<std::ptrdiff_t>(words.size()) - static_cast<std::ptrdiff_t>(sourceSize);
    // Room for the words and, at one byte each, the rest of the source.
    const std::size_t needed = wordsAt + words.size() + (length - wordStop);
    if (needed > lowered.size()) lowered.resize(needed);
    std::memcpy(&lowered[wordsAt], words.data(), words.size());
    done = wordStop;
  }
  lowered.resize(shifted(length, shift));
  return lowered;
}

std::string toLowerCase(const char* begin, const char* end, const std::locale& locale) {
  bool keptCharacterLengths = true;
  return toLowerCase(begin, end, locale, keptCharacterLengths);
}

std::string toLowerCase(const char* begin, const char* end) {
  static const std::locale processLocale = makeLowerCasingLocale();
  return toLowerCase(begin, end, processLocale);
}

}  // namespace cf
