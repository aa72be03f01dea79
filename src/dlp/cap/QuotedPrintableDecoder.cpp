#include "src/dlp/cap/QuotedPrintableDecoder.h"

#include <algorithm>
#include <cstring>

#include "src/util/StringUtils.h"

namespace cf {

namespace {

bool isHexDigit(int byte) {
  return (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'f') || (byte >= 'A' && byte <= 'F');
}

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
    std::string decoded;
    qvp::str::hexDecode({static_cast<char>(second), static_cast<char>(third)}, decoded);
    byte = decoded[0];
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
