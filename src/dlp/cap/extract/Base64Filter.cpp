#include "src/dlp/cap/extract/Base64Filter.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace cf {

namespace {

constexpr char base64_chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// What each byte is to the decoder: its 6-bit value for an alphabet character, or
// one of the classes below.
constexpr unsigned char PAD = 64;
constexpr unsigned char LINE_BREAK = 65;
constexpr unsigned char OUTSIDE = 66;

constexpr std::array<unsigned char, 256> makeByteClasses() {
  std::array<unsigned char, 256> classes{};
  for (unsigned char& c : classes) c = OUTSIDE;
  for (unsigned char value = 0; value < 64; ++value) classes[static_cast<unsigned char>(base64_chars[value])] = value;
  classes['='] = PAD;
  classes['\r'] = LINE_BREAK;
  classes['\n'] = LINE_BREAK;
  return classes;
}

constexpr std::array<unsigned char, 256> BYTE_CLASSES = makeByteClasses();

// The 6-bit value of a group slot: an alphabet character gives its value; the pad
// character and cleared slots give 0.
unsigned sextet(unsigned char c) {
  const unsigned char value = BYTE_CLASSES[c];
  return value < 64 ? value : 0;
}

}  // namespace

void Base64Filter::decodeGroup(unsigned char* bytes) const {
  const unsigned value =
      (sextet(group_[0]) << 18) | (sextet(group_[1]) << 12) | (sextet(group_[2]) << 6) | sextet(group_[3]);
  bytes[0] = static_cast<unsigned char>(value >> 16);
  bytes[1] = static_cast<unsigned char>(value >> 8);
  bytes[2] = static_cast<unsigned char>(value);
}

int Base64Filter::update(const char*& cursor, const char* end, char* out, size_t outSize, FilterChainState& state) {
  // Decoded output is never longer than its input.
  const char* const stop = cursor + std::min(outSize, static_cast<size_t>(end - cursor));
  if (status_ == FINISHED) {
    cursor = stop;
    return -1;
  }
  if (status_ == NOT_STARTED) {
    state.flags |= FilterChainState::NEW_ITEM;
    status_ = DECODING;
  }

  size_t written = 0;
  unsigned char bytes[3];
  while (cursor != stop) {
    // Whole groups of four alphabet characters, the bulk of any content, decode
    // at once.
    if (position_ == 0) {
      while (stop - cursor >= 4 && written + 3 <= outSize) {
        const unsigned a = BYTE_CLASSES[static_cast<unsigned char>(cursor[0])];
        const unsigned b = BYTE_CLASSES[static_cast<unsigned char>(cursor[1])];
        const unsigned c = BYTE_CLASSES[static_cast<unsigned char>(cursor[2])];
        const unsigned d = BYTE_CLASSES[static_cast<unsigned char>(cursor[3])];
        if ((a | b | c | d) >= 64) break;
        const unsigned value = (a << 18) | (b << 12) | (c << 6) | d;
        out[written] = static_cast<char>(value >> 16);
        out[written + 1] = static_cast<char>(value >> 8);
        out[written + 2] = static_cast<char>(value);
        written += 3;
        cursor += 4;
      }
      if (cursor == stop) break;
    }
    const unsigned char c = static_cast<unsigned char>(*cursor);
    const unsigned char kind = BYTE_CLASSES[c];
    if (kind == LINE_BREAK) {
      ++cursor;
      continue;
    }
    if (kind == OUTSIDE) {
      status_ = FINISHED;
      return static_cast<int>(written);
    }
    // A group carried over from the previous call may complete here; never write
    // past the output buffer.
    if (position_ > 0 && written + 3 > outSize) return static_cast<int>(written);

    group_[position_] = c;
    if (position_ == 0) {
      position_ = 1;
    } else if (kind == PAD) {
      // The pad ends the content: the group's known bytes, then nothing more of this call.
      const size_t count = static_cast<size_t>(position_ - 1);
      std::fill(group_ + position_, group_ + 4, 0);
      decodeGroup(bytes);
      std::memcpy(out + written, bytes, count);
      written += count;
      position_ = 0;
      cursor = stop;
      return static_cast<int>(written);
    } else if (++position_ == 4) {
      decodeGroup(bytes);
      std::memcpy(out + written, bytes, 3);
      written += 3;
      position_ = 0;
    }
    ++cursor;
  }
  return static_cast<int>(written);
}

int Base64Filter::finalUpdate(char*, size_t, FilterChainState&) {
  status_ = NOT_STARTED;
  position_ = 0;
  return 0;
}

}  // namespace cf
