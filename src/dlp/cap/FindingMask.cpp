#include "src/dlp/cap/FindingMask.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "src/util/StringUtils.h"

namespace cf {

namespace {

constexpr std::size_t MAX_SHOWN_BYTES = 4;

bool isContinuationByte(unsigned char byte) { return (byte & 0xC0) == 0x80; }

bool isPrintableAscii(unsigned char byte) { return byte >= 0x20 && byte < 0x7F; }

}  // namespace

std::string maskedFinding(const char* text, std::size_t length) {
  if (text == nullptr) {
    text = "";
    length = 0;
  }
  std::size_t firstShown = length - std::min(MAX_SHOWN_BYTES, length / 2);
  while (firstShown < length && isContinuationByte(static_cast<unsigned char>(text[firstShown]))) ++firstShown;
  const std::string lengthNote = " (length " + std::to_string(length) + ")";
  // Built in one piece: every finding of a scan passes through here.
  std::string shown;
  shown.reserve(length + lengthNote.size());
  shown.append(firstShown, '*');
  const bool wellFormed = qvp::str::isUTF8(text + firstShown, length - firstShown);
  for (std::size_t i = firstShown; i < length; ++i) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    shown += (byte < 0x80 ? !isPrintableAscii(byte) : !wellFormed) ? '?' : static_cast<char>(byte);
  }
  return shown += lengthNote;
}

namespace {

// Findings are stored and uploaded masked by what they identify, told by the
// family of the threat name (its text before '/'). Numbers that name a person
// or an account keep only their last four characters, enough for the person
// to recognise which one was caught; card numbers keep their issuer digits.
// Contact details (phone, address, e-mail) are reported as found.
const char* const TAIL_SHOWN_FAMILIES[] = {"ssn", "id", "passport", "driving-license", "tax-id",
                                           "health-insurance-number", "iban", "bank-account"};
const char CARD_FAMILY[] = "credit-card";
const size_t TAIL_CHARACTERS_SHOWN = 4;
const size_t CARD_CHARACTERS_SHOWN = 7;

std::string familyOf(const std::string& threatName) { return threatName.substr(0, threatName.find('/')); }

bool isTailShownFamily(const std::string& family) {
  return std::any_of(std::begin(TAIL_SHOWN_FAMILIES), std::end(TAIL_SHOWN_FAMILIES),
                     [&family](const char* tailShown) { return family == tailShown; });
}

// Where each character of UTF-8 `text` starts; the first byte always starts one.
std::vector<size_t> characterStarts(const std::string& text) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i == 0 || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  return starts;
}

// `text` with each character before `first` and from `end` on written as one
// 'X'. Characters, not bytes, are counted, so the part shown never starts or
// ends inside a multi-byte character and the masked text stays valid UTF-8.
std::string maskedOutside(const std::string& text, size_t first, size_t end) {
  const std::vector<size_t> starts = characterStarts(text);
  end = std::min(end, starts.size());
  first = std::min(first, end);
  const size_t from = first < starts.size() ? starts[first] : text.size();
  const size_t to = end < starts.size() ? starts[end] : text.size();
  return std::string(first, 'X') + text.substr(from, to - from) + std::string(starts.size() - end, 'X');
}

}  // namespace

std::string maskedByFamily(const char* threatName, const char* matched, std::size_t length) {
  const std::string text = matched != nullptr ? std::string(matched, length) : std::string();
  const std::string family = familyOf(threatName != nullptr ? threatName : "");
  const size_t characters = characterStarts(text).size();
  if (family == CARD_FAMILY && characters > CARD_CHARACTERS_SHOWN) {
    return maskedOutside(text, 0, CARD_CHARACTERS_SHOWN);
  }
  if (isTailShownFamily(family) && characters > TAIL_CHARACTERS_SHOWN) {
    return maskedOutside(text, characters - TAIL_CHARACTERS_SHOWN, characters);
  }
  return text;
}

}  // namespace cf
