#include "src/dlp/cap/detect/UKAddressDetector.h"

#include <cstddef>
#include <cstring>

#include "src/dlp/cap/detect/DlpValidatorSupport.h"
#include "src/dlp/cap/detect/WordList.h"

namespace cf {

namespace {

// The shortest postcode: area letter, district digit, space, sector digit and
// two unit letters.
const long MIN_POSTCODE_LENGTH = 6;

std::size_t areaRowCount() {
  static const std::size_t count = [] {
    std::size_t rows = 0;
    while (UKAddressDetector::UK_PostCodes[rows].area != nullptr) ++rows;
    return rows;
  }();
  return count;
}

// Unit letters are never ones that read like digits or like each other in
// handwriting.
bool isUnitLetter(unsigned char byte) {
  return dlp::isLowerLetter(byte) && std::strchr("cikmov", byte) == nullptr;
}

// The postcode ends at `last` and nothing of a word runs on after it.
bool endsWord(const unsigned char* text, long length, long last) {
  return last + 1 == length || !dlp::isAsciiLetterOrDigit(text[last + 1]);
}

// The inward code (sector digit and two unit letters) at `at`.
bool isInwardCode(const unsigned char* text, long at) {
  return dlp::isDigit(text[at]) && dlp::isLowerLetter(text[at + 1]) && dlp::isLowerLetter(text[at + 2]);
}

// The last byte of the postcode whose district's last digit is at `j`, or -1
// when none of the district forms fits there. `j` is below length - 4.
long postcodeEndAt(const unsigned char* text, long length, long j) {
  // Two-digit district: "12 3de".
  if (dlp::isDigit(text[j + 1]) && j + 5 < length && dlp::isSpaceOrLineControl(text[j + 2]) &&
      isInwardCode(text, j + 3) && endsWord(text, length, j + 5)) {
    return j + 5;
  }
  // One-digit district: "1 3de".
  if (dlp::isSpaceOrLineControl(text[j + 1]) && isInwardCode(text, j + 2) && endsWord(text, length, j + 4)) {
    return j + 4;
  }
  // Digit and letter district: "1a 3de".
  if (dlp::isLowerLetter(text[j + 1]) && j + 5 < length && dlp::isSpaceOrLineControl(text[j + 2]) &&
      isInwardCode(text, j + 3) && endsWord(text, length, j + 5)) {
    return j + 5;
  }
  return -1;
}

}  // namespace

void UKAddressDetector::addStrings(WordList& words, unsigned long& category,
                                   const std::shared_ptr<const ScannerPolicy>& policy) {
  for (const PostTownRow* row = UK_PostCodes; row->area != nullptr; ++row, ++category) {
    for (const char* const* town = row->towns; *town != nullptr; ++town) {
      words.addWord(*town, category, policy, "");
    }
  }
}

bool UKAddressDetector::validateUKAddress(const char* text, unsigned int row, long& endIndex) {
  if (row >= areaRowCount()) return false;
  const unsigned char* t = dlp::bytesOf(text);
  const long n = static_cast<long>(std::strlen(text));
  if (n < MIN_POSTCODE_LENGTH) return false;
  const char* area = UK_PostCodes[row].area;
  const long areaLength = static_cast<long>(std::strlen(area));

  // The area code may stand anywhere in the text, and any number of district
  // digits may come before the one or two that the forms read.
  for (long i = 0; i < n - 5; ++i) {
    if (std::strncmp(text + i, area, static_cast<std::size_t>(areaLength)) != 0) continue;
    for (long j = i + areaLength; j < n - 4 && dlp::isDigit(t[j]); ++j) {
      const long last = postcodeEndAt(t, n, j);
      if (last < 0) continue;
      if (!isUnitLetter(t[last - 1]) || !isUnitLetter(t[last])) break;
      endIndex = last;
      return true;
    }
  }
  return false;
}

}  // namespace cf
