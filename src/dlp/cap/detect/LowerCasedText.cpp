#include "src/dlp/cap/detect/LowerCasedText.h"

#include <unordered_map>

#include "src/dlp/cap/LowerCase.h"

namespace cf {

namespace {

// The source offset of every lower-cased byte of [begin, begin + length), and of
// the end, when each character is lower-cased alone. Characters outside ASCII
// are lower-cased one by one (once per distinct character); ASCII keeps its length.
std::vector<std::uint32_t> sourceOffsetsByCharacter(const char* begin, std::size_t length,
                                                    const std::locale& locale, std::string* pieces) {
  const auto* source = reinterpret_cast<const unsigned char*>(begin);
  std::unordered_map<std::string, std::string> lowered;
  std::vector<std::uint32_t> sourceOf;
  sourceOf.reserve(length + length / 8 + 1);
  for (std::size_t at = 0; at < length;) {
    const std::size_t size = utf8CharacterLength(source + at, length - at);
    std::size_t loweredSize = 1;
    if (source[at] < 0x80) {
      const unsigned char byte = source[at];
      const bool capital = byte >= 'A' && byte <= 'Z';
      if (pieces != nullptr) pieces->push_back(static_cast<char>(capital ? byte + ('a' - 'A') : byte));
    } else {
      std::string character(begin + at, size);
      auto known = lowered.find(character);
      if (known == lowered.end()) {
        std::string lower = toLowerCase(begin + at, begin + at + size, locale);
        known = lowered.emplace(std::move(character), std::move(lower)).first;
      }
      loweredSize = known->second.size();
      if (pieces != nullptr) pieces->append(known->second);
    }
    sourceOf.insert(sourceOf.end(), loweredSize, static_cast<std::uint32_t>(at));
    at += size;
  }
  sourceOf.push_back(static_cast<std::uint32_t>(length));
  return sourceOf;
}

}  // namespace

LowerCasedText::LowerCasedText(const char* begin, const char* end, const std::locale& locale)
    : source_(begin), sourceLength_(static_cast<std::size_t>(end - begin)) {
  // Lower-casing already knows whether every character kept its length: most
  // text needs no second walk to share its offsets.
  bool keptCharacterLengths = true;
  text_ = toLowerCase(begin, end, locale, keptCharacterLengths);
  if (keptCharacterLengths) return;
  sourceOf_ = sourceOffsetsByCharacter(begin, sourceLength_, locale, nullptr);
  if (sourceOf_.size() == text_.size() + 1) return;
  // Lower-casing in context gave other lengths than character by character: the
  // text is then the characters lower-cased one by one, which the map fits.
  text_.clear();
  sourceOf_ = sourceOffsetsByCharacter(begin, sourceLength_, locale, &text_);
}

std::size_t LowerCasedText::sourceStart(std::size_t offset) const {
  if (sourceOf_.empty()) return offset;
  if (offset >= sourceOf_.size()) return sourceLength_;
  return sourceOf_[offset];
}

std::size_t LowerCasedText::sourceEnd(std::size_t offset) const {
  if (sourceOf_.empty() || offset == 0) return offset;
  if (offset >= sourceOf_.size()) return sourceLength_;
  const std::uint32_t character = sourceOf_[offset - 1];
  std::size_t next = offset;
  while (sourceOf_[next] == character) ++next;
  return sourceOf_[next];
}

}  // namespace cf
