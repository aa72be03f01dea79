#pragma once

#include <cstdint>

#include "src/dlp/cap/extract/DataFilter.h"

namespace cf {

// UTF-8 lead-byte marks by sequence length (index 1 to 4).
extern const unsigned char firstByteMark[5];

// Converts UTF-16 text to UTF-8. Surrogate pairs become one 4-byte character; a
// lone surrogate becomes U+FFFD. A character cut by the end of the input (an odd
// byte, or a high surrogate whose partner has not arrived) is carried to the next
// call, and every call converts at least one unit when the output has room for 4
// bytes, so text split at any offset converts as a whole.
class Utf16DataFilter : public DataFilter {
 public:
  int update(const char*& cursor, const char* end, char* out, size_t outSize, FilterChainState& state) override;
  // Drops a character that the input left unfinished; writes nothing.
  int finalUpdate(char* out, size_t outSize, FilterChainState& state) override;

 protected:
  // `skipLeadingBom`: a byte-order mark as the very first unit is dropped.
  Utf16DataFilter(const FilterSettings& settings, bool bigEndian, bool skipLeadingBom);

 private:
  uint16_t unitOf(unsigned char first, unsigned char second) const;

  const bool bigEndian_;
  bool bomPending_;
  bool hasCarryByte_ = false;
  unsigned char carryByte_ = 0;
  uint16_t pendingHighSurrogate_ = 0;
};

// Little-endian UTF-16; a leading FF FE is dropped.
class Utf16LittleEndianDataFilter : public Utf16DataFilter {
 public:
  explicit Utf16LittleEndianDataFilter(const FilterSettings& settings) : Utf16DataFilter(settings, false, true) {}
};

// Big-endian UTF-16; a leading FE FF is kept and becomes EF BB BF.
class Utf16BigEndianDataFilter : public Utf16DataFilter {
 public:
  explicit Utf16BigEndianDataFilter(const FilterSettings& settings) : Utf16DataFilter(settings, true, false) {}
};

}  // namespace cf
