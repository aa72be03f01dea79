// Street addresses found from a word that opens or closes them: a Colombian
// street word with its house number, a Polish street abbreviation with the postal
// code that ends the address, a British post town with a postcode of its area
// after it, an Irish Eircode with a street word before it. The whole address,
// from the house number (or the start of its line) to the code, is reported.

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "src/dlp/cap/detect/DlpValidatorSupport.h"
#include "src/dlp/cap/detect/KeywordHits.h"
#include "src/dlp/cap/detect/KeywordMatchCallbacks.h"
#include "src/dlp/cap/ScannerPolicy.h"
#include "src/dlp/cap/detect/UKAddressDetector.h"

namespace cf {

namespace {

// Colombian house numbers: "12", "12b", "123a", at most four bytes.
const std::ptrdiff_t MAX_COLOMBIA_HOUSE_NUMBER = 4;

// A Polish postal code DD-DDD starts after room for a street name and a house
// number, and at most this far after the street word.
const std::ptrdiff_t POLISH_CODE_EARLIEST = 5;
const std::ptrdiff_t POLISH_CODE_LATEST = 39;
const std::ptrdiff_t POLISH_CODE_LENGTH = 6;

// Post towns are numbered from here, one category per postcode area.
const unsigned long FIRST_UK_AREA_CATEGORY = 244;
// The postcode is looked for this far after the town, the house number this far
// before it.
const std::ptrdiff_t UK_POSTCODE_REACH = 25;
const std::ptrdiff_t UK_HOUSE_NUMBER_REACH = 41;

// An Eircode is the routing key (the keyword), a space and a four-byte unique
// identifier; the street stands at most this far before it.
const std::ptrdiff_t EIRCODE_IDENTIFIER_LENGTH = 4;
const std::ptrdiff_t IRISH_MIN_KEY_START = 15;
const std::ptrdiff_t IRISH_STREET_REACH = 40;
// The house number lies before the ", <town> " that precedes the key.
const std::ptrdiff_t IRISH_HOUSE_NUMBER_GAP = 5;
const std::ptrdiff_t IRISH_LINE_START_REACH = 30;

// Tried in this order at each position: longer words first, so "crescent" wins
// over a shorter word that could start at the same byte.
constexpr std::string_view IRISH_STREET_WORDS[] = {
    "crescent", "terrace", "avenue", "square", "street", "close", "court", "cres.", "drive", "place",
    "saint",    "house",   "ave.",   "lane",   "park",   "road",  "tce.",  "cl.",   "ct.",   "dr.",
    "ln.",      "pk.",     "pl.",    "rd.",    "st.",    "sq.",   "st,",   "rd,",
};

// The unique identifier of an Eircode avoids letters that read like digits or
// like each other.
const char EIRCODE_LETTERS[] = "acdefhknprtvwxy";

// The line white space that separates the words of an address line.
bool isHouseNumberByte(unsigned char byte) { return dlp::isDigit(byte) || byte == '/' || byte == '-'; }

// The first byte of the leftmost house number whose last digit lies in
// [lowest, from]; a number may run down to `floor` (digits, '/' and '-'). -1 when
// there is none.
std::ptrdiff_t houseNumberStart(const unsigned char* text, std::ptrdiff_t from, std::ptrdiff_t lowest,
                                std::ptrdiff_t floor) {
  std::ptrdiff_t start = -1;
  for (std::ptrdiff_t p = from; p >= lowest; --p) {
    if (!dlp::isDigit(text[p])) continue;
    std::ptrdiff_t first = p;
    while (first > floor && isHouseNumberByte(text[first - 1])) --first;
    start = first;
    p = first;
  }
  return start;
}

// Without a house number an address starts three words back: at the third line
// white space going left from `from` down to `limit`, or at the start of the text
// when that comes first after some white space. -1 when neither is found.
std::ptrdiff_t lineStart(const unsigned char* text, std::ptrdiff_t from, std::ptrdiff_t limit) {
  int spaces = 0;
  for (std::ptrdiff_t p = from; p >= limit; --p) {
    if (dlp::isBlankOrLineBreak(text[p]) && ++spaces == 3) return p;
    if (p == 0 && spaces > 0) return 0;
  }
  return -1;
}

// The Polish house number as written between street and postal code, white space
// removed: "12", "7a", "12/34", "12a/3b", "7m.12" (flat 12).
bool isPolishHouseNumber(const unsigned char* region, std::size_t length) {
  char number[POLISH_CODE_LATEST + 1];
  std::size_t size = 0;
  std::size_t digits = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (dlp::isSpaceOrLineControl(region[i])) continue;
    number[size++] = static_cast<char>(region[i]);
    if (dlp::isDigit(region[i])) ++digits;
  }
  number[size] = '\0';
  const unsigned char* bytes = dlp::bytesOf(number);

  if (digits == size) return true;
  if (size - digits == 1 && dlp::isAsciiLetterOrDigit(bytes[digits])) return true;
  if (size >= 2 && dlp::isLetterOfEitherCase(bytes[size - 1]) && !dlp::isDigit(bytes[size - 2])) return false;

  // Building and flat, each number possibly with a letter: "12a/3b" or "12a m. 3b";
  // each shape counts only when all its fields convert.
  using Shape = bool (*)(const char*);
  static const Shape SHAPES[] = {
      [](const char* n) { int b, f; char bl, fl; return std::sscanf(n, "%d%c/%d%c", &b, &bl, &f, &fl) == 4; },
      [](const char* n) { int b, f; char bl; return std::sscanf(n, "%d%c/%d", &b, &bl, &f) == 3; },
      [](const char* n) { int b, f; char fl; return std::sscanf(n, "%d/%d%c", &b, &f, &fl) == 3; },
      [](const char* n) { int b, f; return std::sscanf(n, "%d/%d", &b, &f) == 2; },
      [](const char* n) { int b, f; char bl, fl; return std::sscanf(n, "%d%cm.%d%c", &b, &bl, &f, &fl) == 4; },
      [](const char* n) { int b, f; char bl; return std::sscanf(n, "%d%cm.%d", &b, &bl, &f) == 3; },
      [](const char* n) { int b, f; char fl; return std::sscanf(n, "%dm.%d%c", &b, &f, &fl) == 3; },
      [](const char* n) { int b, f; return std::sscanf(n, "%dm.%d", &b, &f) == 2; },
  };
  for (const Shape shape : SHAPES) {
    if (shape(number)) return true;
  }
  return false;
}

// Where the Polish postal code "DD-DDD" after a street word ending at `end`
// starts; -1 for none. The code stands apart from what precedes it. Every byte is
// a possible start, so a code right after a one-digit house number is found.
std::ptrdiff_t polishPostalCodeAfter(const MatchHandlerParam& param, std::size_t end) {
  const unsigned char* t = param.text;
  const std::ptrdiff_t length = static_cast<std::ptrdiff_t>(param.textLength);
  const std::ptrdiff_t e = static_cast<std::ptrdiff_t>(end);
  for (std::ptrdiff_t i = e + POLISH_CODE_EARLIEST; i < length && i <= e + POLISH_CODE_LATEST; ++i) {
    if (!dlp::isDigit(t[i])) continue;
    if (i + POLISH_CODE_LENGTH - 1 >= length) break;
    if (dlp::isDigit(t[i + 1]) && t[i + 2] == '-' && dlp::allDigits(t + i + 3, 3) && dlp::isBlankOrLineBreak(t[i - 1])) {
      return i;
    }
  }
  return -1;
}

}  // namespace

bool mayStartPolishAddress(const MatchHandlerParam& param, std::size_t, std::size_t end) {
  return polishPostalCodeAfter(param, end) >= 0;
}

bool mayBeTownOfUkAddress(const MatchHandlerParam& param, std::size_t, std::size_t end) {
  const std::size_t reach = std::min<std::size_t>(UK_POSTCODE_REACH, param.textLength - end);
  return std::any_of(param.text + end, param.text + end + reach, [](unsigned char byte) { return dlp::isDigit(byte); });
}

bool mayBeIrishRoutingKey(const MatchHandlerParam& param, std::size_t start, std::size_t end) {
  const unsigned char* t = param.text;
  const std::ptrdiff_t length = static_cast<std::ptrdiff_t>(param.textLength);
  const std::ptrdiff_t s = static_cast<std::ptrdiff_t>(start);
  const std::ptrdiff_t e = static_cast<std::ptrdiff_t>(end);
  if (s < IRISH_MIN_KEY_START || e + EIRCODE_IDENTIFIER_LENGTH >= length) return false;
  const unsigned char before = t[s - 1];
  if (before != '\t' && before != '\n' && before != ' ' && before != ',') return false;
  if (t[e] != ' ' && t[e] != '\t') return false;
  for (std::ptrdiff_t i = 1; i <= EIRCODE_IDENTIFIER_LENGTH && t[e + i] != '\0'; ++i) {
    if (!dlp::isDigit(t[e + i]) && std::strchr(EIRCODE_LETTERS, t[e + i]) == nullptr) return false;
  }
  return true;
}

bool colombiaStreetCb(const AC_MATCH* match, unsigned int patternIndex, unsigned long, MatchHandlerParam* param) {
  const PolicyActionList& policies =
      activeKeywordPolicies(*param, match, patternIndex, &ScannerPolicy::getScanColombiaAddress);
  if (policies.empty()) return false;
  const unsigned char* t = param->text;
  const std::ptrdiff_t length = static_cast<std::ptrdiff_t>(param->textLength);
  const KeywordSpan keyword = keywordSpan(match, patternIndex);
  const std::ptrdiff_t e = static_cast<std::ptrdiff_t>(keyword.end);
  if (e >= length || !dlp::isDigit(t[e])) return false;

  // The keyword brings its own space; the house number ends at white space or
  // with the text.
  std::ptrdiff_t number = 1;
  for (; e + number < length && !dlp::isSpaceOrLineControl(t[e + number]); ++number) {
    const unsigned char byte = t[e + number];
    if (number == MAX_COLOMBIA_HOUSE_NUMBER || !(dlp::isLowerLetter(byte) || dlp::isDigit(byte))) return false;
  }
  // Letters close a number: "12b", "123a", never "1b2".
  if (number == 3 && !dlp::isDigit(t[e + 1])) return false;
  if (number == 4 && !(dlp::isDigit(t[e + 1]) && dlp::isDigit(t[e + 2]))) return false;
  return reportFinding(*param, "address/co", THREAT_ADDRESS_CO, policies, keyword.start,
                       static_cast<std::size_t>(e + number) - keyword.start, keyword.start);
}

bool polandStreetCb(const AC_MATCH* match, unsigned int patternIndex, unsigned long, MatchHandlerParam* param) {
  const PolicyActionList& policies =
      activeKeywordPolicies(*param, match, patternIndex, &ScannerPolicy::getScanPolandAddress);
  if (policies.empty()) return false;
  const unsigned char* t = param->text;
  const KeywordSpan keyword = keywordSpan(match, patternIndex);
  const std::ptrdiff_t e = static_cast<std::ptrdiff_t>(keyword.end);
  const std::ptrdiff_t code = polishPostalCodeAfter(*param, keyword.end);
  if (code < 0) return false;

  // The house number runs from its first digit to the code.
  const unsigned char* number = std::find_if(t + e, t + code, [](unsigned char byte) { return dlp::isDigit(byte); });
  if (number == t + code) return false;
  if (!isPolishHouseNumber(number, static_cast<std::size_t>(t + code - number))) return false;
  return reportFinding(*param, "address/pl", THREAT_ADDRESS_PL, policies, keyword.start,
                       static_cast<std::size_t>(code + POLISH_CODE_LENGTH) - keyword.start, keyword.start);
}

bool unitedKingdomAddressCb(const AC_MATCH* match, unsigned int patternIndex, unsigned long category,
                            MatchHandlerParam* param) {
  if (category < FIRST_UK_AREA_CATEGORY) return false;
  const PolicyActionList& policies =
      activeKeywordPolicies(*param, match, patternIndex, &ScannerPolicy::getScanUnitedKingdomAddress);
  if (policies.empty()) return false;
  const unsigned char* t = param->text;
  const std::ptrdiff_t length = static_cast<std::ptrdiff_t>(param->textLength);
  const KeywordSpan keyword = keywordSpan(match, patternIndex);
  const std::ptrdiff_t s = static_cast<std::ptrdiff_t>(keyword.start);
  const std::ptrdiff_t e = static_cast<std::ptrdiff_t>(keyword.end);

  char after[UK_POSTCODE_REACH + 1];
  const std::ptrdiff_t copied = std::min(UK_POSTCODE_REACH, length - e);
  std::memcpy(after, t + e, static_cast<std::size_t>(copied));
  after[copied] = '\0';
  long postcodeEnd = 0;
  if (!UKAddressDetector::validateUKAddress(after, static_cast<unsigned int>(category - FIRST_UK_AREA_CATEGORY),
                                            postcodeEnd)) {
    return false;
  }
  const std::ptrdiff_t end = e + postcodeEnd;

  const std::ptrdiff_t limit = std::max<std::ptrdiff_t>(s - UK_HOUSE_NUMBER_REACH, 0);
  std::ptrdiff_t start = houseNumberStart(t, s - 1, limit + 1, limit);
  if (start < 0) start = lineStart(t, s - 1, limit);
  if (start < 0) return false;
  return reportFinding(*param, "address/uk", THREAT_ADDRESS_UK, policies, static_cast<std::size_t>(start),
                       static_cast<std::size_t>(end + 1 - start), static_cast<std::size_t>(start));
}

bool irelandStreetCb(const AC_MATCH* match, unsigned int patternIndex, unsigned long, MatchHandlerParam* param) {
  const PolicyActionList& policies =
      activeKeywordPolicies(*param, match, patternIndex, &ScannerPolicy::getScanIrelandAddress);
  if (policies.empty()) return false;
  const unsigned char* t = param->text;
  const KeywordSpan keyword = keywordSpan(match, patternIndex);
  const std::ptrdiff_t s = static_cast<std::ptrdiff_t>(keyword.start);
  const std::ptrdiff_t e = static_cast<std::ptrdiff_t>(keyword.end);
  if (!mayBeIrishRoutingKey(*param, keyword.start, keyword.end)) return false;

  // The street word must end before the byte that separates the address from the
  // key.
  const std::ptrdiff_t windowStart = std::max<std::ptrdiff_t>(s - IRISH_STREET_REACH, 0);
  const std::string_view window(reinterpret_cast<const char*>(t + windowStart),
                                static_cast<std::size_t>(s - windowStart));
  std::ptrdiff_t street = -1;
  for (std::size_t j = 0; street < 0 && j < window.size(); ++j) {
    for (const std::string_view word : IRISH_STREET_WORDS) {
      if (j + word.size() < window.size() && window.compare(j, word.size(), word) == 0) {
        street = windowStart + static_cast<std::ptrdiff_t>(j);
        break;
      }
    }
  }
  if (street < 0) return false;

  std::ptrdiff_t start = houseNumberStart(t, s - IRISH_HOUSE_NUMBER_GAP, windowStart, windowStart);
  if (start < 0) start = lineStart(t, street, std::max<std::ptrdiff_t>(street - IRISH_LINE_START_REACH, 0));
  if (start < 0) return false;
  return reportFinding(*param, "address/ie", THREAT_ADDRESS_IE, policies, static_cast<std::size_t>(start),
                       static_cast<std::size_t>(e + 1 + EIRCODE_IDENTIFIER_LENGTH - start),
                       static_cast<std::size_t>(start));
}

}  // namespace cf
