#include "src/dlp/cap/detect/IbanDetector.h"

#include <string>

#include "src/dlp/cap/detect/DlpValidatorSupport.h"
#include "src/dlp/cap/detect/WordList.h"
#include "src/util/Logger.h"

namespace cf {

const IbanDetector::CountryIban IbanDetector::COUNTRY_IBANS[] = {
    {"IT", 27}, {"SM", 27}, {"LV", 21}, {"GI", 23}, {"RO", 24}, {"NL", 18}, {"MU", 30}, {"BG", 22}, {"MT", 31},
    {"GB", 22}, {"IE", 22}, {"SA", 24}, {"EE", 20}, {"MK", 19}, {"LU", 20}, {"ME", 22}, {"RS", 22}, {"SE", 24},
    {"IL", 23}, {"BA", 20}, {"GR", 27}, {"HU", 28}, {"CY", 28}, {"BE", 16}, {"LB", 28}, {"IS", 26}, {"AD", 24},
    {"PT", 25}, {"ES", 24}, {"CZ", 24}, {"SK", 24}, {"NO", 15}, {"DK", 18}, {"FO", 18}, {"GL", 18}, {"CH", 21},
    {"LI", 21}, {"TR", 26}, {"AT", 20}, {"LT", 20}, {"FR", 27}, {"MC", 27}, {"NC", 27}, {"PF", 27}, {"PM", 27},
    {"TF", 27}, {"WF", 27}, {"YT", 27}, {"SI", 19}, {"FI", 18}, {"HR", 21}, {"AL", 28}, {"PL", 28}, {"DE", 22},
    {"UA", 29}, {"AO", 25}, {"BF", 27}, {"BI", 16}, {"CM", 27}, {"CV", 25}, {"IR", 26}, {"KZ", 20}, {"MG", 27},
    {"MR", 27}, {"MZ", 25}, {"TN", 24}, {"AE", 23}, {"GE", 22}, {"MD", 24}, {"BH", 22}, {"KW", 30}, {"BJ", 28},
    {"CI", 28}, {"ML", 28}, {"SN", 28}, {nullptr, 0},
};

namespace {

// What the first characters of a country's BBAN are: `count` letters or digits.
struct BbanShape {
  bool letters;
  unsigned count;
};

// The shape by row index, in the table's row ranges.
BbanShape bbanShape(unsigned int type) {
  if (type <= 1 || (type >= 71 && type <= 74)) return {true, 1};
  if ((type >= 2 && type <= 10) || type == 69 || type == 70) return {true, 4};
  if (type == 67 || type == 68) return {true, 2};
  if (type <= 12) return {false, 2};
  if (type <= 23) return {false, 3};
  if (type <= 34) return {false, 4};
  if (type <= 48) return {false, 5};
  if (type == 49) return {false, 6};
  if (type == 50) return {false, 7};
  return {false, 8};
}

bool isLetter(char c) { return dlp::isLetterOfEitherCase(static_cast<unsigned char>(c)); }
bool isDigit(char c) { return dlp::isDigit(static_cast<unsigned char>(c)); }
bool isGroupSeparator(char c) { return c == ' ' || c == '\t' || c == '-'; }

bool hasShape(const char* bban, std::size_t available, BbanShape shape) {
  for (unsigned i = 0; i < shape.count; ++i) {
    if (i >= available) return false;
    const char c = bban[i];
    if (shape.letters) {
      if (!isLetter(c) && !dlp::isSpaceOrLineControl(static_cast<unsigned char>(c))) return false;
    } else {
      if (dlp::isSpaceOrLineControl(static_cast<unsigned char>(c))) return true;
      if (!isDigit(c)) return false;
    }
  }
  return true;
}

// Folds one character into the remainder mod 97 of the check number, a letter
// counting as its two digits (A = 10 to Z = 35); false for any other character.
bool foldCharacter(char c, unsigned& remainder) {
  if (isDigit(c)) {
    remainder = (remainder * 10 + static_cast<unsigned>(c - '0')) % 97;
    return true;
  }
  if (!isLetter(c)) return false;
  const unsigned value = static_cast<unsigned>((c | 0x20) - 'a') + 10;
  remainder = (remainder * 100 + value) % 97;
  return true;
}

}  // namespace

void IbanDetector::addStrings(WordList& words, std::size_t& category,
                              const std::shared_ptr<const ScannerPolicy>& policy) {
  for (const CountryIban* row = COUNTRY_IBANS; row->code != nullptr; ++row) {
    words.addWord(row->code, category, policy, "");
    ++category;
  }
}

bool IbanDetector::validateIban(const char* text, std::size_t& length, unsigned int type) {
  if (type >= COUNTRY_COUNT) {
    QLOG_ERROR("Invalid value for IBAN index, skipping IBAN validation");
    return false;
  }
  const std::size_t ibanLength = COUNTRY_IBANS[type].length;
  const std::size_t available = length;
  if (available < ibanLength) return false;

  std::size_t bbanStart = 4;
  while (bbanStart < available && isGroupSeparator(text[bbanStart])) ++bbanStart;
  if (available - bbanStart + 4 < ibanLength) return false;
  if (!hasShape(text + bbanStart, available - bbanStart, bbanShape(type))) return false;

  // The check number is the BBAN followed by the country code and check digits;
  // its remainder is folded left to right, which gives the same value as the
  // right-to-left sum of powers of ten.
  unsigned remainder = 0;
  std::size_t taken = 0;
  std::size_t position = 4;
  for (; taken < ibanLength - 4; ++position) {
    if (position >= available) return false;
    const char c = text[position];
    if (isGroupSeparator(c)) continue;
    if (!foldCharacter(c, remainder)) return false;
    ++taken;
  }
  // The country letters, then the check digits: a digit swapped into the country
  // code would fold to the same number and pass the remainder test.
  for (std::size_t i = 0; i < 4; ++i) {
    const bool inPlace = i < 2 ? isLetter(text[i]) : isDigit(text[i]);
    if (!inPlace || !foldCharacter(text[i], remainder)) return false;
  }
  if (remainder != 1) return false;
  length = position;
  return true;
}

}  // namespace cf
