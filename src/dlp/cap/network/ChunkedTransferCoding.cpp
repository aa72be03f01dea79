#include "src/dlp/cap/network/ChunkedTransferCoding.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qvp {

namespace {

// More digits than this could not name a size that fits in memory anyway.
constexpr size_t MAX_SIZE_DIGITS = 16;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool crLfAt(const std::string& text, size_t at) {
  return at + 1 < text.size() && text[at] == '\r' && text[at + 1] == '\n';
}

// Reads the size line at `at`: the size, and in `at` the position after its CR LF.
// False when the line is not a size line.
bool readSizeLine(const std::string& text, size_t& at, uint64_t& size) {
  size = 0;
  size_t digits = 0;
  for (int value; at < text.size() && (value = hexValue(text[at])) >= 0; ++at) {
    if (++digits > MAX_SIZE_DIGITS) return false;
    size = size * 16 + static_cast<uint64_t>(value);
  }
  if (digits == 0) return false;
  // An extension (";name=value") is read over, never into the next line.
  if (at < text.size() && text[at] == ';') {
    while (at < text.size() && text[at] != '\r' && text[at] != '\n') ++at;
  }
  if (!crLfAt(text, at)) return false;
  at += 2;
  return true;
}

}  // namespace

bool removeChunkedTransferCoding(std::string& body) {
  // The whole body is checked before it is touched, and then walked again: no
  // list of chunks is kept, however many there are.
  size_t at = 0;
  for (;;) {
    uint64_t size = 0;
    if (!readSizeLine(body, at, size)) return false;
    if (size == 0) break;
    // Exactly the size, then CR LF: no size reaches past the body.
    if (size > body.size() - at || body.size() - at - size < 2) return false;
    const size_t length = static_cast<size_t>(size);
    if (!crLfAt(body, at + length)) return false;
    at += length + 2;
  }
  // The last chunk has no trailer fields: its size line is followed by the empty
  // line, and that ends the body.
  if (at + 2 != body.size() || !crLfAt(body, at)) return false;

  size_t written = 0;
  at = 0;
  for (;;) {
    uint64_t size = 0;
    readSizeLine(body, at, size);
    if (size == 0) break;
    const size_t length = static_cast<size_t>(size);
    // Moved forward within the body: every chunk lies at or after its new place.
    std::memmove(&body[written], body.data() + at, length);
    written += length;
    at += length + 2;
  }
  body.resize(written);
  return true;
}

}  // namespace qvp
