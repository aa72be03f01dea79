#pragma once

// Random text for lower-casing tests: ASCII words in mixed case and the bytes
// between words, mixed with accented Latin, Greek (capital sigmas at word ends
// and right before ASCII letters), Cyrillic, characters whose lower case has
// another byte length, combining and invisible marks, and bytes that are not
// UTF-8.

#include <cstddef>
#include <random>
#include <string>

namespace lower_casing_samples {

inline const char* const NON_ASCII_PIECES[] = {
    "\xC3\x89", "\xC3\xA9", "\xC3\x9C", "\xC3\xB1", "\xC3\x87", "\xC3\x98", "\xC3\x80",  // É é Ü ñ Ç Ø À
    "\xCE\xA3", "\xCE\xA3", "\xCE\xA3", "\xCF\x83", "\xCF\x82",                          // Σ Σ Σ σ ς
    "\xCE\x91", "\xCE\xA9", "\xCE\xBB", "\xCE\x8C\xCE\xA3",                              // Α Ω λ ΌΣ
    "\xD0\x94", "\xD0\x96", "\xD1\x8F", "\xD0\x9F",                                      // Д Ж я П
    "\xC4\xB0", "\xE1\xBA\x9E", "\xE2\x84\xAA", "\xC8\xBA",                              // İ ẞ Kelvin Ⱥ
    "\xF0\x90\x90\x80",                                                                  // Deseret capital
    "\xCC\x81", "\xC2\xAD", "\xC2\xA0",                  // combining acute, soft hyphen, no-break space
    "\xFF", "\xFE", "\xC0", "\x80", "\xBF", "\xE1\xBA",  // stray and cut-off bytes
    "\xF0\x9F", "\xC0\xAF", "\xED\xA0\x80",              // cut-off, overlong, surrogate
};

// Bytes between words, those a word is read through among them.
inline const char* const SEPARATORS[] = {" ", " ", " ", ",", ".", "'", ":", "^", "`", "-", "\n", "1", "\t", "_"};

// `size` bytes or a few more; about `nonAsciiPercent` of the pieces lie outside ASCII.
inline std::string randomMix(std::mt19937& random, std::size_t size, unsigned nonAsciiPercent) {
  std::string text;
  while (text.size() < size) {
    const unsigned choice = random() % 100;
    if (choice < nonAsciiPercent) {
      text += NON_ASCII_PIECES[random() % (sizeof(NON_ASCII_PIECES) / sizeof(NON_ASCII_PIECES[0]))];
    } else if (random() % 3 == 0) {
      text += SEPARATORS[random() % (sizeof(SEPARATORS) / sizeof(SEPARATORS[0]))];
    } else {
      const std::size_t letters = 1 + random() % 12;
      const bool capitals = random() % 4 == 0;
      for (std::size_t i = 0; i < letters; ++i) {
        const char base = capitals || random() % 5 == 0 ? 'A' : 'a';
        text.push_back(static_cast<char>(base + random() % 26));
      }
    }
    if (random() % 500 == 0) text.push_back('\0');
  }
  return text;
}

}  // namespace lower_casing_samples
