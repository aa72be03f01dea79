#include "src/dlp/cap/detect/SwiftBankDetect.h"

#include <cstddef>

#include "src/dlp/cap/detect/DlpValidatorSupport.h"
#include "src/dlp/cap/detect/KeywordHits.h"
#include "src/dlp/cap/detect/WordList.h"

namespace cf {

namespace {

const std::size_t UNIT_LENGTH = 6;
const std::size_t LOCATION_AND_BRANCH_LENGTH = 5;

bool isLowerAlphanumeric(unsigned char byte) { return dlp::isLowerLetter(byte) || dlp::isDigit(byte); }

}  // namespace

bool SwiftBankDetect::validateSwiftBank(MatchHandlerParam* param, const AC_MATCH* match, const PolicyActionList&,
                                        ConfigActionType) {
  const std::size_t end = match->position;
  const std::size_t length = param->textLength;
  if (end < UNIT_LENGTH || length < end + LOCATION_AND_BRANCH_LENGTH) return false;
  const unsigned char* text = param->text;
  if (end > UNIT_LENGTH && !dlp::isIdentifierDelimiter(text[end - UNIT_LENGTH - 1])) return false;

  // Positions of the lower-cased text are those of the original only when
  // lower-casing kept every character's byte length; otherwise the upper-case
  // test would look at other bytes, or past the original's end, and is left out.
  if (offsetsAgree(*param)) {
    for (std::size_t i = end - UNIT_LENGTH; i < end; ++i) {
      if (!dlp::isUpperLetter(param->source[i])) return false;
    }
  }
  for (std::size_t i = end; i < end + LOCATION_AND_BRANCH_LENGTH; ++i) {
    if (!isLowerAlphanumeric(text[i])) return false;
  }
  return dlp::endsIdentifier(text, length, end + LOCATION_AND_BRANCH_LENGTH);
}

}  // namespace cf
