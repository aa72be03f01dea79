#pragma once

#include <cstddef>
#include <string>

namespace cf {

// Decodes quoted-printable text as it streams in pieces of any size: "=" followed
// by its line end (CR LF or a lone LF) is a soft line break and disappears, "="
// followed by two hexadecimal digits (either case) becomes that byte, and
// everything else, a malformed "=ZZ" included, is kept as it stands. An "=" whose
// meaning depends on bytes still to come is held until they come, so the text
// decodes the same wherever the pieces end.
class QuotedPrintableDecoder {
 public:
  // Whether a Content-Transfer-Encoding value names this encoding (any letter
  // case, blanks around it ignored).
  static bool isQuotedPrintable(const std::string& transferEncoding);

  // Decodes input from `cursor` towards `end` into `out`, writing at most
  // `outSize` bytes, and advances `cursor` over what it took. Never writes more
  // bytes than it takes plus the two it may hold, and with room for one byte it
  // always takes input or writes.
  size_t decode(const char*& cursor, const char* end, char* out, size_t outSize);

  // At the end of the text, writes what is still held as it stands; call again
  // while `holding()`.
  size_t finish(char* out, size_t outSize);

  bool holding() const { return heldLength_ > 0; }
  void reset() { heldLength_ = 0; }

 private:
  // Bytes taken but not yet decoded: an "=" with what followed it so far, or
  // what is left of an escape that turned out malformed.
  char held_[2] = {0, 0};
  size_t heldLength_ = 0;
};

}  // namespace cf
