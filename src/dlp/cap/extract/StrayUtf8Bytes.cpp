#include "src/dlp/cap/extract/StrayUtf8Bytes.h"

#include <cstdint>

namespace cf {

size_t wellFormedUtf8Length(const unsigned char* bytes, size_t available) {
  const unsigned char lead = bytes[0];
  size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (size_t i = 1; i < length && i < available; ++i) {
    const unsigned char next = bytes[i];
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return 0;
  }
  return length;
}

namespace {

struct Utf8Counts {
  size_t stray = 0;
  size_t sequences = 0;
};

// Walks `data` counting bytes outside any well-formed sequence and the
// multi-byte sequences, until `stopAfter` stray bytes are seen.
Utf8Counts countUtf8(const char* data, size_t length, size_t stopAfter) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
  Utf8Counts counts;
  size_t i = 0;
  while (i < length && counts.stray < stopAfter) {
    if (bytes[i] < 0x80) {
      ++i;
      continue;
    }
    const size_t sequence = wellFormedUtf8Length(bytes + i, length - i);
    if (sequence == 0) {
      ++counts.stray;
      ++i;
    } else {
      ++counts.sequences;
      i += sequence;
    }
  }
  return counts;
}

}  // namespace

size_t countStrayUtf8Bytes(const char* data, size_t length, size_t stopAfter) {
  return countUtf8(data, length, stopAfter).stray;
}

bool isMostlyUtf8(const char* data, size_t length) {
  const Utf8Counts counts = countUtf8(data, length, SIZE_MAX);
  return counts.stray <= counts.sequences;
}

}  // namespace cf
