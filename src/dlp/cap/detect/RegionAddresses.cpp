// Addresses found from the name of a place: a United States state with the ZIP
// code after it and the city before it, a German town with its postcode before
// it, an Indian state or union territory with a postal index number close by.
// The place name is the keyword; the postal code beside it is what makes the
// text an address rather than a mention of the place.

#include <algorithm>
#include <cstddef>
#include <string>

#include "src/dlp/cap/detect/DlpValidatorSupport.h"
#include "src/dlp/cap/detect/IndiaDetectors.h"
#include "src/dlp/cap/detect/KeywordHits.h"
#include "src/dlp/cap/detect/KeywordMatchCallbacks.h"
#include "src/dlp/cap/ScannerPolicy.h"

namespace cf {

namespace {

// State keywords are numbered from here; the category's last digit is the first
// digit of the state's ZIP codes.
const unsigned long FIRST_STATE_CATEGORY = 210;
// State keywords this long are postal codes ("ID", "IL"); the others are names.
const std::size_t STATE_CODE_LENGTH = 2;

const std::ptrdiff_t ZIP_CODE_DIGITS = 5;
// The shortest city part (with its separator) and the longest one reported.
const std::ptrdiff_t MIN_CITY_PART_LENGTH = 6;
const std::ptrdiff_t MAX_CITY_PART_LENGTH = 25;
// How far a city is walked back, and the separator that ends the walk.
const std::ptrdiff_t MAX_CITY_WALK = 26;
const int MAX_CITY_SEPARATORS = 3;

const std::ptrdiff_t GERMAN_POSTCODE_SHORT_DIGITS = 4;
// The spacing bytes that may stand between postcode and town, at most this many.
const std::ptrdiff_t MAX_GERMAN_SPACING = 4;

// A postal index number is looked for this far around the region name.
const std::ptrdiff_t INDIA_PIN_REACH = 30;
const std::ptrdiff_t INDIA_PIN_DIGITS = 6;

// United States addresses: "<city>, <state> <ZIP>".
struct AddressDetect {
  // The ZIP code after the state at `p` (`k` bytes long, `n` bytes readable from
  // `p`): one delimiter, at most one white-space byte, then five digits of which
  // the first is the state's zone digit. Returns the length from `p` to the end
  // of the ZIP code, or 0. What follows the five digits is not examined.
  static std::size_t validate(const unsigned char* p, std::size_t n, std::size_t k, int zone) {
    if (n < k) return 0;
    const std::size_t zipStart = zipOffset(p + k, n - k);
    if (zipStart == 0) return 0;
    const unsigned char* x = p + k;
    if (x[zipStart] != '0' + zone || !dlp::allDigits(x + zipStart + 1, ZIP_CODE_DIGITS - 1)) return 0;
    return k + zipStart + ZIP_CODE_DIGITS;
  }

  // Where the ZIP code starts in the `n` bytes at `x` that follow the state: after
  // one delimiter and at most one white-space byte, with room for its digits. 0
  // for nowhere.
  static std::size_t zipOffset(const unsigned char* x, std::size_t n) {
    if (n < ZIP_CODE_DIGITS + 1 || !dlp::isIdentifierDelimiter(x[0])) return 0;
    if (!dlp::isSpaceOrLineControl(x[1])) return 1;
    return n < ZIP_CODE_DIGITS + 2 ? 0 : 2;
  }

  // The city part before the state at `p`, with its separator (", ", "," or " "),
  // of which `before` bytes are readable before `p`. The city is walked back over
  // letters and up to three word separators (space, apostrophe, hyphen); it needs
  // six bytes with its separator and is cut to its last 25 bytes. Returns its
  // length, 0 for none.
  static std::size_t validateCity(const unsigned char* p, std::size_t before) {
    const std::ptrdiff_t b = static_cast<std::ptrdiff_t>(before);
    if (b < 2 || (p[-1] != ',' && p[-1] != ' ')) return 0;
    std::ptrdiff_t w = 1;
    if (p[-1] == ' ' && p[-2] == ',') {
      if (b < 3 || !dlp::isLetterOfEitherCase(p[-3])) return 0;
      w = 2;
    } else if (!dlp::isLetterOfEitherCase(p[-2])) {
      return 0;
    }

    std::ptrdiff_t letters = 0;
    int separators = 0;
    bool endsOnSeparator = false;
    const std::ptrdiff_t walk = std::min(b - w, MAX_CITY_WALK);
    for (std::ptrdiff_t i = 1; i <= walk; ++i) {
      const unsigned char byte = p[-w - i];
      if (dlp::isLetterOfEitherCase(byte)) {
        ++letters;
        endsOnSeparator = false;
      } else if (byte == ' ' || byte == '\'' || byte == '-') {
        ++separators;
        endsOnSeparator = true;
        if (separators == MAX_CITY_SEPARATORS) break;
      } else {
        break;
      }
    }
    const std::ptrdiff_t withSeparator = w + letters;
    if (withSeparator < MIN_CITY_PART_LENGTH) return 0;
    // The city part never begins with the separator the walk stopped on.
    return static_cast<std::size_t>(
        std::min(withSeparator + separators - (endsOnSeparator ? 1 : 0), MAX_CITY_PART_LENGTH));
  }
};

// A state's postal code is written in capitals; in lower case the two letters
// are a word ("id", "in", "or") of running text or a log line. State names are
// taken in any case.
bool isWrittenAsStateCode(const MatchHandlerParam& param, const KeywordSpan& keyword) {
  if (keyword.length() != STATE_CODE_LENGTH) return true;
  const std::size_t start = sourceStartOf(param, keyword.start);
  if (sourceEndOf(param, keyword.end) - start != STATE_CODE_LENGTH) return false;
  return dlp::isUpperLetter(param.source[start]) && dlp::isUpperLetter(param.source[start + 1]);
}

// Postal codes that are also words of status lines and running text ("STATUS
// OK 73301", "LOGGED IN 46204"): such a code names a state only after the
// comma that separates it from its city.
const char* const WORD_STATE_CODES[] = {"ok", "me", "in", "or", "hi", "id", "oh", "as"};

bool isWordStateCode(const unsigned char* state, std::size_t length) {
  if (length != STATE_CODE_LENGTH) return false;
  for (const char* word : WORD_STATE_CODES) {
    if ((state[0] | 0x20) == word[0] && (state[1] | 0x20) == word[1]) return true;
  }
  return false;
}

bool followsAComma(const unsigned char* state, std::size_t before) {
  return (before >= 1 && state[-1] == ',') || (before >= 2 && state[-1] == ' ' && state[-2] == ',');
}

// "10115 Berlin", "D-10115 Berlin", "8010 Berlin": a postcode of four or five
// digits, up to four spacing bytes, then the town at [start, end), which ends a
// word. Returns where the address starts, -1 for no address.
std::ptrdiff_t germanAddressStart(const MatchHandlerParam& param, std::size_t start, std::size_t end) {
  const unsigned char* text = param.text;
  const std::ptrdiff_t s = static_cast<std::ptrdiff_t>(start);
  if (s < 5 || !dlp::isBlankOrLineBreak(text[s - 1])) return -1;
  std::ptrdiff_t extraSpacing = 0;
  while (extraSpacing < MAX_GERMAN_SPACING - 1 && s - 2 - extraSpacing >= 0 &&
         dlp::isBlankOrLineBreak(text[s - 2 - extraSpacing])) {
    ++extraSpacing;
  }

  const std::ptrdiff_t lastDigit = s - 2 - extraSpacing;
  if (lastDigit < GERMAN_POSTCODE_SHORT_DIGITS) return -1;
  if (!dlp::allDigits(text + lastDigit - (GERMAN_POSTCODE_SHORT_DIGITS - 1), GERMAN_POSTCODE_SHORT_DIGITS)) {
    return -1;
  }
  const std::ptrdiff_t digits =
      dlp::isDigit(text[lastDigit - GERMAN_POSTCODE_SHORT_DIGITS]) ? GERMAN_POSTCODE_SHORT_DIGITS + 1
                                                                   : GERMAN_POSTCODE_SHORT_DIGITS;
  std::ptrdiff_t before = lastDigit - digits;
  // The country prefix "D-" belongs to the address; any other letter before a
  // hyphen makes it something else.
  if (before > 0 && text[before] == '-') {
    if (text[before - 1] != 'd') return -1;
    before -= 2;
  }
  if (before >= 0 && !dlp::isIdentifierDelimiter(text[before])) return -1;
  if (!delimitedAfter(param, end)) return -1;
  return before + 1;
}

}  // namespace

bool addressCb(const AC_MATCH* match, unsigned int patternIndex, unsigned long category, MatchHandlerParam* param) {
  const KeywordSpan keyword = keywordSpan(match, patternIndex);
  if (!delimitedBefore(*param, keyword.start)) return false;
  if (!isWrittenAsStateCode(*param, keyword)) return false;
  const PolicyActionList& active = activeKeywordPolicies(*param, match, patternIndex, &ScannerPolicy::getScanAddress);
  if (active.empty()) return false;
  const unsigned char* state = param->text + keyword.start;
  const std::size_t toZipEnd = AddressDetect::validate(state, param->textLength - keyword.start, keyword.length(),
                                                       static_cast<int>(category - FIRST_STATE_CATEGORY));
  if (toZipEnd == 0) return false;
  const std::size_t city = AddressDetect::validateCity(state, keyword.start);
  if (city == 0) return false;
  if (isWordStateCode(state, keyword.length()) && !followsAComma(state, keyword.start)) return false;
  const std::ptrdiff_t start = static_cast<std::ptrdiff_t>(keyword.start - city);
  return reportFinding(*param, "address/us", THREAT_ADDRESS_US, active, start,
                       static_cast<std::ptrdiff_t>(city + toZipEnd), start);
}

bool mayBeStateOfUsAddress(const MatchHandlerParam& param, std::size_t start, std::size_t end) {
  if (!delimitedBefore(param, start)) return false;
  const std::size_t zipStart = AddressDetect::zipOffset(param.text + end, param.textLength - end);
  return zipStart != 0 && dlp::isDigit(param.text[end + zipStart]);
}

bool mayBeTownOfGermanAddress(const MatchHandlerParam& param, std::size_t start, std::size_t end) {
  return germanAddressStart(param, start, end) >= 0;
}

bool mayBeRegionOfIndiaAddress(const MatchHandlerParam& param, std::size_t, std::size_t end) {
  return dlp::endsIdentifier(param.text, param.textLength, end);
}

bool germanAreaCodesCb(const AC_MATCH* match, unsigned int patternIndex, unsigned long, MatchHandlerParam* param) {
  const KeywordSpan keyword = keywordSpan(match, patternIndex);
  const std::ptrdiff_t start = germanAddressStart(*param, keyword.start, keyword.end);
  if (start < 0) return false;
  const PolicyActionList& active =
      activeKeywordPolicies(*param, match, patternIndex, &ScannerPolicy::getScanGermanAreaCode);
  if (active.empty()) return false;
  return reportFinding(*param, "address/de", THREAT_ADDRESS_DE, active, start,
                       static_cast<std::ptrdiff_t>(keyword.end) - start, start);
}

bool indiaAddressCb(const AC_MATCH* match, unsigned int patternIndex, unsigned long, MatchHandlerParam* param) {
  const PolicyActionList& active =
      activeKeywordPolicies(*param, match, patternIndex, &ScannerPolicy::getScanIndiaAddress);
  if (active.empty()) return false;
  if (!IndiaRegions::validateIndiaRegions(param, match, active, active.front().second)) return false;
  const KeywordSpan keyword = keywordSpan(match, patternIndex);
  if (keyword.start > 0 && !dlp::isSpaceOrLineControl(param->text[keyword.start - 1])) return false;

  const std::ptrdiff_t s = static_cast<std::ptrdiff_t>(keyword.start);
  const std::ptrdiff_t e = static_cast<std::ptrdiff_t>(keyword.end);
  const std::ptrdiff_t length = static_cast<std::ptrdiff_t>(param->textLength);
  const std::ptrdiff_t windowStart = s <= INDIA_PIN_REACH ? 0 : e - INDIA_PIN_REACH;
  const std::ptrdiff_t windowEnd = std::min(length, e + INDIA_PIN_REACH);
  const std::string window(reinterpret_cast<const char*>(param->text + windowStart),
                           static_cast<std::size_t>(windowEnd - windowStart));
  std::size_t offset = std::string::npos;
  IndiaPinCode::findIndiaPinCode(window, offset);
  if (offset == std::string::npos) return false;

  // The report runs from the name to the code or from the code to the name; the
  // finding is placed at the name either way.
  const std::ptrdiff_t pin = windowStart + static_cast<std::ptrdiff_t>(offset);
  if (pin < e) return reportFinding(*param, "address/in", THREAT_ADDRESS_IN, active, pin, e - pin, s);
  return reportFinding(*param, "address/in", THREAT_ADDRESS_IN, active, s, pin + INDIA_PIN_DIGITS - s, s);
}

}  // namespace cf
