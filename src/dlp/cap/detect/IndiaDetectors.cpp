#include "src/dlp/cap/detect/IndiaDetectors.h"

#include "src/dlp/cap/detect/DlpValidatorSupport.h"
#include "src/dlp/cap/detect/WordList.h"

namespace cf {

namespace {

const std::size_t PIN_CODE_DIGITS = 6;

}  // namespace

void IndiaPinCode::findIndiaPinCode(const std::string& text, std::size_t& position) {
  position = std::string::npos;
  if (text.size() <= PIN_CODE_DIGITS) return;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t start = 0; start + PIN_CODE_DIGITS <= text.size(); ++start) {
    if (start > 0 && !dlp::isIdentifierDelimiter(bytes[start - 1])) continue;
    if (!dlp::allDigits(bytes + start, PIN_CODE_DIGITS)) continue;
    if (!dlp::endsIdentifier(bytes, text.size(), start + PIN_CODE_DIGITS)) continue;
    position = start;
    return;
  }
}

bool IndiaRegions::validateIndiaRegions(MatchHandlerParam* param, const AC_MATCH* match, const PolicyActionList&,
                                        ConfigActionType) {
  return dlp::endsIdentifier(param->text, param->textLength, match->position);
}

}  // namespace cf
