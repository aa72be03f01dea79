#include "src/dlp/cap/extract/Utf16DataFilter.h"

#include <algorithm>

namespace cf {

const unsigned char firstByteMark[5] = {0x00, 0x00, 0xC0, 0xE0, 0xF0};

namespace {

constexpr uint32_t REPLACEMENT_CHARACTER = 0xFFFD;

bool isHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

size_t utf8Length(uint32_t codePoint) {
  if (codePoint < 0x80) return 1;
  if (codePoint < 0x800) return 2;
  if (codePoint < 0x10000) return 3;
  return 4;
}

void writeUtf8(uint32_t codePoint, size_t length, char* out) {
  for (size_t i = length - 1; i > 0; --i) {
    out[i] = static_cast<char>(0x80 | (codePoint & 0x3F));
    codePoint >>= 6;
  }
  out[0] = static_cast<char>(firstByteMark[length] | codePoint);
}

}  // namespace

Utf16DataFilter::Utf16DataFilter(const FilterSettings& settings, bool bigEndian, bool skipLeadingBom)
    : DataFilter(settings), bigEndian_(bigEndian), bomPending_(skipLeadingBom) {}

uint16_t Utf16DataFilter::unitOf(unsigned char first, unsigned char second) const {
  return bigEndian_ ? static_cast<uint16_t>(first << 8 | second) : static_cast<uint16_t>(second << 8 | first);
}

int Utf16DataFilter::update(const char*& cursor, const char* end, char* out, size_t outSize, FilterChainState&) {
  const unsigned char* input = reinterpret_cast<const unsigned char*>(cursor);
  const unsigned char* const windowEnd = input + std::min(outSize, static_cast<size_t>(end - cursor));
  size_t written = 0;

  for (;;) {
    // The next whole unit, possibly begun by the byte carried from the last call.
    const unsigned char* next = input;
    uint16_t unit;
    if (hasCarryByte_) {
      if (next == windowEnd) break;
      unit = unitOf(carryByte_, next[0]);
      next += 1;
    } else {
      if (windowEnd - next < 2) break;
      unit = unitOf(next[0], next[1]);
      next += 2;
    }

    if (bomPending_) {
      bomPending_ = false;
      if (unit == 0xFEFF) {
        hasCarryByte_ = false;
        input = next;
        continue;
      }
    }

    if (pendingHighSurrogate_ != 0) {
      if (isLowSurrogate(unit)) {
        const uint32_t codePoint = 0x10000 + ((pendingHighSurrogate_ - 0xD800u) << 10) + (unit - 0xDC00u);
        if (outSize - written < 4) break;
        writeUtf8(codePoint, 4, out + written);
        written += 4;
        pendingHighSurrogate_ = 0;
        hasCarryByte_ = false;
        input = next;
        continue;
      }
      // The high half had no partner; this unit is read again on its own.
      if (outSize - written < 3) break;
      writeUtf8(REPLACEMENT_CHARACTER, 3, out + written);
      written += 3;
      pendingHighSurrogate_ = 0;
      continue;
    }

    if (isHighSurrogate(unit)) {
      pendingHighSurrogate_ = unit;
      hasCarryByte_ = false;
      input = next;
      continue;
    }

    const uint32_t codePoint = isLowSurrogate(unit) ? REPLACEMENT_CHARACTER : unit;
    const size_t length = utf8Length(codePoint);
    if (outSize - written < length) break;
    writeUtf8(codePoint, length, out + written);
    written += length;
    hasCarryByte_ = false;
    input = next;
  }

  // A lone last byte of the window waits for its partner.
  if (!hasCarryByte_ && windowEnd - input == 1) {
    carryByte_ = input[0];
    hasCarryByte_ = true;
    input += 1;
  }
  cursor = reinterpret_cast<const char*>(input);
  return static_cast<int>(written);
}

int Utf16DataFilter::finalUpdate(char*, size_t, FilterChainState&) {
  hasCarryByte_ = false;
  pendingHighSurrogate_ = 0;
  return 0;
}

}  // namespace cf
