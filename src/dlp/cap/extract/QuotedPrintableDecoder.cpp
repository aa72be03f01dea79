#include "src/dlp/cap/extract/QuotedPrintableDecoder.h"

#include <algorithm>
#include <cstring>

#include "src/util/StringUtils.h"

namespace cf {

namespace {

// The value of a hexadecimal digit (either case), or -1 for any other byte.
int hexValue(int byte) {
  if (byte >= '0' && byte <= '9') return byte - '0';
  if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
  if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
  return -1;
}

bool isHexDigit(int byte) { return hexValue(byte) >= 0; }

// The held bytes followed by the input, read as one text.
class HeldThenInput {
 public:
  HeldThenInput(char* held, size_t& heldLength, const char*& cursor, const char* end)
      : held_(held), heldLength_(heldLength), cursor_(cursor), end_(end) {}

  size_t available() const { return heldLength_ + static_cast<size_t>(end_ - cursor_); }

  // The byte at `index`, or -1 when it has not come yet.
  int at(size_t index) const {
    if (index < heldLength_) return static_cast<unsigned char>(held_[index]);
    index -= heldLength_;
    return index < static_cast<size_t>(end_ - cursor_) ? static_cast<unsigned char>(cursor_[index]) : -1;
  }

  void drop(size_t count) {
    const size_t fromHeld = std::min(count, heldLength_);
    std::memmove(held_, held_ + fromHeld, heldLength_ - fromHeld);
    heldLength_ -= fromHeld;
    cursor_ += count - fromHeld;
  }

  // Takes every input byte into the held bytes (the caller knows they fit).
  void holdAll() {
    while (cursor_ < end_) held_[heldLength_++] = *cursor_++;
  }

 private:
  char* held_;
  size_t& heldLength_;
  const char*& cursor_;
  const char* end_;
};

enum class Step { WROTE, SKIPPED, NEEDS_MORE };

// Decodes what starts the text: a plain byte, an escape, a soft line break, or
// an "=" that is kept because no valid escape follows it. At the end of the text
// (`final`) an incomplete escape is kept as it stands.
Step decodeOne(HeldThenInput& text, bool final, char& byte) {
  const int first = text.at(0);
  if (first != '=') {
    byte = static_cast<char>(first);
    text.drop(1);
    return Step::WROTE;
  }
  const int second = text.at(1);
  const int third = text.at(2);
  if (second == '\n') {
    text.drop(2);
    return Step::SKIPPED;
  }
  const bool escapeGoesOn = second == '\r' || isHexDigit(second);
  if (second < 0 || (escapeGoesOn && third < 0)) {
    if (!final) return Step::NEEDS_MORE;
  } else if (second == '\r' && third == '\n') {
    text.drop(3);
    return Step::SKIPPED;
  } else if (isHexDigit(second) && isHexDigit(third)) {
    byte = static_cast<char>((hexValue(second) << 4) | hexValue(third));
    text.drop(3);
    return Step::WROTE;
  }
  // Malformed: the "=" stays, and what followed it is read again as text.
  byte = '=';
  text.drop(1);
  return Step::WROTE;
}

}  // namespace

bool QuotedPrintableDecoder::isQuotedPrintable(const std::string& transferEncoding) {
  std::string value = transferEncoding;
  qvp::str::trimString(value, " \t\r\n");
  return qvp::str::asciiLowerCase(value) == "quoted-printable";
}

size_t QuotedPrintableDecoder::decode(const char*& cursor, const char* end, char* out, size_t outSize) {
  if (cursor == nullptr || end == nullptr || end < cursor) return 0;
  HeldThenInput text(held_, heldLength_, cursor, end);
  size_t written = 0;
  while (written < outSize && text.available() > 0) {
    if (heldLength_ == 0) {
      // The plain run up to the next "=" goes over as it is.
      const size_t span = std::min(outSize - written, static_cast<size_t>(end - cursor));
      const void* equals = std::memchr(cursor, '=', span);
      const size_t run = equals != nullptr ? static_cast<size_t>(static_cast<const char*>(equals) - cursor) : span;
      std::memcpy(out + written, cursor, run);
      written += run;
      cursor += run;
      if (equals == nullptr) continue;
      // The escapes and soft line breaks that lie whole in the input, the bulk of
      // any body, are read on the spot.
      if (end - cursor >= 3) {
        const int second = static_cast<unsigned char>(cursor[1]);
        const int third = static_cast<unsigned char>(cursor[2]);
        if (second == '\n') {
          cursor += 2;
          continue;
        }
        if (second == '\r' && third == '\n') {
          cursor += 3;
          continue;
        }
        const int high = hexValue(second);
        const int low = hexValue(third);
        if (high >= 0 && low >= 0) {
          out[written++] = static_cast<char>((high << 4) | low);
          cursor += 3;
          continue;
        }
      }
    }
    char byte = 0;
    const Step step = decodeOne(text, false, byte);
    if (step == Step::NEEDS_MORE) {
      // At most "=" and one byte after it are still open.
      text.holdAll();
      break;
    }
    if (step == Step::WROTE) out[written++] = byte;
  }
  return written;
}

size_t QuotedPrintableDecoder::finish(char* out, size_t outSize) {
  const char* none = nullptr;
  HeldThenInput text(held_, heldLength_, none, none);
  size_t written = 0;
  while (written < outSize && heldLength_ > 0) {
    char byte = 0;
    if (decodeOne(text, true, byte) == Step::WROTE) out[written++] = byte;
  }
  return written;
}

}  // namespace cf
