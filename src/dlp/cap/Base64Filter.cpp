#include "src/dlp/cap/Base64Filter.h"

#include <algorithm>
#include <cstring>

namespace cf {

namespace {

const char base64_chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool isGroupCharacter(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '=';
}

// The 6-bit value of an alphabet character; the pad character and cleared slots are 0.
unsigned sextet(unsigned char c) {
  if (c == 0) return 0;
  const char* found = std::strchr(base64_chars, c);
  return found != nullptr ? static_cast<unsigned>(found - base64_chars) : 0;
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
  for (; cursor != stop; ++cursor) {
    const unsigned char c = static_cast<unsigned char>(*cursor);
    if (c == '\r' || c == '\n') continue;
    if (!isGroupCharacter(c)) {
      status_ = FINISHED;
      return static_cast<int>(written);
    }
    // A group carried over from the previous call may complete here; never write
    // past the output buffer.
    if (position_ > 0 && written + 3 > outSize) return static_cast<int>(written);

    group_[position_] = c;
    if (position_ == 0) {
      position_ = 1;
    } else if (c == '=') {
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
  }
  return static_cast<int>(written);
}

int Base64Filter::finalUpdate(char*, size_t, FilterChainState&) {
  status_ = NOT_STARTED;
  position_ = 0;
  return 0;
}

}  // namespace cf
