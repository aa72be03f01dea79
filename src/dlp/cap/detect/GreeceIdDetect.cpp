#include "src/dlp/cap/detect/GreeceIdDetect.h"

#include "src/dlp/cap/detect/DlpValidatorSupport.h"

namespace cf {

namespace {

const std::size_t GREEK_ID_DIGITS = 6;

}  // namespace

std::size_t GreeceIdDetect::validate(const char* text, std::size_t length, std::size_t keywordLength) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  const std::size_t skip = length > 0 && dlp::isSpaceOrLineControl(bytes[0]) ? 1 : 0;
  if (length < skip + GREEK_ID_DIGITS) return 0;
  if (!dlp::allDigits(bytes + skip, GREEK_ID_DIGITS)) return 0;
  return keywordLength + skip + GREEK_ID_DIGITS;
}

}  // namespace cf
