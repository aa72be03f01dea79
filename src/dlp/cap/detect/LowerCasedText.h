#pragma once

#include <cstddef>
#include <cstdint>
#include <locale>
#include <string>
#include <vector>

namespace cf {

// A buffer lower-cased for the keyword search, with the way back to the bytes
// the caller passed. Lower-casing may change a character's byte length ('İ' 2 to
// 3 bytes, 'ẞ' 3 to 2), so an offset into the lower-cased text is not always the
// same offset into the source; positions that leave the search go through
// sourceStart and sourceEnd.
class LowerCasedText {
 public:
  // The UTF-8 bytes in [begin, end) lower-cased with `locale` (see toLowerCase).
  // The source is not copied: it must outlive this object.
  LowerCasedText(const char* begin, const char* end, const std::locale& locale);

  const std::string& text() const { return text_; }
  const char* source() const { return source_; }
  std::size_t sourceLength() const { return sourceLength_; }

  // True when every character kept its byte length: offsets of both texts agree.
  bool sameOffsets() const { return sourceOf_.empty(); }

  // The source offset of the character that holds lower-cased byte `offset`
  // (at most text().size(), which gives the source length).
  std::size_t sourceStart(std::size_t offset) const;

  // The source offset at which a span of the lower-cased text ending before
  // `offset` ends: a span that ends inside the lower-cased form of a character
  // takes that whole character.
  std::size_t sourceEnd(std::size_t offset) const;

 private:
  std::string text_;
  const char* source_;
  std::size_t sourceLength_;
  // For each lower-cased byte, and once more for the end, the source offset of
  // the character it came from. Empty when the offsets agree.
  std::vector<std::uint32_t> sourceOf_;
};

}  // namespace cf
