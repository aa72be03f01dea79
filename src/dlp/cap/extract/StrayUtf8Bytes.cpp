#include "src/dlp/cap/extract/StrayUtf8Bytes.h"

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

size_t countStrayUtf8Bytes(const char* data, size_t length, size_t stopAfter) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
  size_t stray = 0;
  size_t i = 0;
  while (i < length && stray < stopAfter) {
    if (bytes[i] < 0x80) {
      ++i;
      continue;
    }
    const size_t sequence = wellFormedUtf8Length(bytes + i, length - i);
    if (sequence == 0) {
      ++stray;
      ++i;
    } else {
      i += sequence;
    }
  }
  return stray;
}

bool isMostlyUtf8(const char* data, size_t length) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
  size_t stray = 0;
  size_t sequences = 0;
  size_t i = 0;
  while (i < length) {
    if (bytes[i] < 0x80) {
      ++i;
      continue;
    }
    const size_t sequence = wellFormedUtf8Length(bytes + i, length - i);
    if (sequence == 0) {
      ++stray;
      ++i;
    } else {
      ++sequences;
      i += sequence;
    }
  }
  return stray <= sequences;
}

}  // namespace cf
