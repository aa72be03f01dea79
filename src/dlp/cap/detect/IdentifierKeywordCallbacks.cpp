// Identifiers that begin with, or follow, a small fixed vocabulary: the keyword
// hit marks where one may stand, the identifier's validator says how long a valid
// one starting there is, and that is what gets reported.

#include <cstddef>

#include "src/dlp/cap/detect/ChinaPIIDetection.h"
#include "src/dlp/cap/detect/DlpValidatorSupport.h"
#include "src/dlp/cap/detect/GreeceIdDetect.h"
#include "src/dlp/cap/detect/IbanDetector.h"
#include "src/dlp/cap/detect/KeywordHits.h"
#include "src/dlp/cap/detect/KeywordMatchCallbacks.h"
#include "src/dlp/cap/detect/KoreanIdentifiers.h"
#include "src/dlp/cap/ScannerPolicy.h"
#include "src/dlp/cap/detect/SwiftBankDetect.h"

namespace cf {

namespace {

// IBAN keywords are numbered from here, one per row of the country table.
const unsigned long FIRST_IBAN_CATEGORY = 100;
// A SWIFT code is its six-character bank-and-country unit (the keyword) and five
// characters of location and branch.
const std::size_t SWIFT_UNIT_LENGTH = 6;
const std::size_t SWIFT_CODE_LENGTH = 11;

const char* charsAt(const MatchHandlerParam& param, std::size_t position) {
  return reinterpret_cast<const char*>(param.text + position);
}

// A Korean passport stands as its type code and the number; the code must start
// a word and the number end one.
bool koreanPassportHit(const AC_MATCH* match, unsigned int patternIndex, MatchHandlerParam& param,
                       const char* typeName) {
  const KeywordSpan keyword = keywordSpan(match, patternIndex);
  if (!mayStartKoreanPassport(param, keyword.start, keyword.end)) return false;
  const PolicyActionList& active =
      activeKeywordPolicies(param, match, patternIndex, &ScannerPolicy::getScanPassportKo);
  if (active.empty()) return false;
  const std::size_t length = KoreanPassportDetect::validate(charsAt(param, keyword.start),
                                                            param.textLength - keyword.start, keyword.length());
  if (length == 0 || !delimitedAfter(param, keyword.start + length)) return false;
  return reportFinding(param, typeName, THREAT_PASSPORT_KR, active, keyword.start, length, keyword.start);
}

}  // namespace

bool mayStartIban(const MatchHandlerParam& param, std::size_t start, std::size_t end) {
  // Only a country code followed by its two check digits is worth the checksum.
  return delimitedBefore(param, start) && end + 2 < param.textLength && dlp::isDigit(param.text[end]) &&
         dlp::isDigit(param.text[end + 1]);
}

bool mayStartKoreanPassport(const MatchHandlerParam& param, std::size_t start, std::size_t end) {
  if (!delimitedBefore(param, start) || end >= param.textLength) return false;
  const unsigned char first = param.text[end];
  return dlp::isDigit(first) || first == '-' || first == ' ';
}

bool mayStartChinaForeignId(const MatchHandlerParam& param, std::size_t start, std::size_t end) {
  return ChinaPIIDetection::validateForeignId(charsAt(param, start), param.textLength - start, end - start) != 0;
}

bool mayStartChinaSpecialId(const MatchHandlerParam& param, std::size_t start, std::size_t end) {
  return ChinaPIIDetection::validateSpecialId(charsAt(param, start), param.textLength - start, end - start) != 0;
}

bool mayStartGreekId(const MatchHandlerParam& param, std::size_t start, std::size_t end) {
  return GreeceIdDetect::validate(charsAt(param, end), param.textLength - end, end - start) != 0;
}

bool ibanCb(const AC_MATCH* match, unsigned int patternIndex, unsigned long category, MatchHandlerParam* param) {
  const KeywordSpan keyword = keywordSpan(match, patternIndex);
  if (!mayStartIban(*param, keyword.start, keyword.end)) return false;
  const PolicyActionList& active = activeKeywordPolicies(*param, match, patternIndex, &ScannerPolicy::getScanIban);
  if (active.empty()) return false;
  std::size_t length = param->textLength - keyword.start;
  if (!IbanDetector::validateIban(charsAt(*param, keyword.start), length,
                                  static_cast<unsigned int>(category - FIRST_IBAN_CATEGORY))) {
    return false;
  }
  if (!delimitedAfter(*param, keyword.start + length)) return false;
  return reportFinding(*param, "iban", THREAT_IBAN, active, keyword.start, length, keyword.start);
}

bool oldKoPassportCb(const AC_MATCH* match, unsigned int patternIndex, unsigned long, MatchHandlerParam* param) {
  return koreanPassportHit(match, patternIndex, *param, "passport/kr/old");
}

bool newKoPassportCb(const AC_MATCH* match, unsigned int patternIndex, unsigned long, MatchHandlerParam* param) {
  return koreanPassportHit(match, patternIndex, *param, "passport/kr/new");
}

bool koDrivingLicenseCb(const AC_MATCH* match, unsigned int patternIndex, unsigned long, MatchHandlerParam* param) {
  const KeywordSpan keyword = keywordSpan(match, patternIndex);
  const PolicyActionList& active =
      activeKeywordPolicies(*param, match, patternIndex, &ScannerPolicy::getScanDrivingLicenseKo);
  if (active.empty()) return false;
  const std::size_t length = KoreanDrivingLicenceDetect::validate(
      charsAt(*param, keyword.end), param->textLength - keyword.end, keyword.length());
  if (length == 0) return false;
  // The report shows the region with the number; the finding is placed at the number.
  return reportFinding(*param, "driving-license/kr", THREAT_DRIVING_LICENSE_KR, active, keyword.start, length,
                       keyword.end);
}

bool cnForeginIdCb(const AC_MATCH* match, unsigned int patternIndex, unsigned long, MatchHandlerParam* param) {
  const KeywordSpan keyword = keywordSpan(match, patternIndex);
  // Three-letter country codes are everywhere in text: the digits are the cheaper
  // test, so they come before the policy selection.
  const std::size_t length = ChinaPIIDetection::validateForeignId(charsAt(*param, keyword.start),
                                                                   param->textLength - keyword.start,
                                                                   keyword.length());
  if (length == 0) return false;
  const PolicyActionList& active =
      activeKeywordPolicies(*param, match, patternIndex, &ScannerPolicy::getScanChinaForeignId);
  if (active.empty()) return false;
  return reportFinding(*param, "id/cn/foreign", THREAT_ID_CN, active, keyword.start, length, keyword.start);
}

bool cnSpecialIdCb(const AC_MATCH* match, unsigned int patternIndex, unsigned long, MatchHandlerParam* param) {
  const KeywordSpan keyword = keywordSpan(match, patternIndex);
  const PolicyActionList& active =
      activeKeywordPolicies(*param, match, patternIndex, &ScannerPolicy::getScanChinaSpecialId);
  if (active.empty()) return false;
  std::size_t length = ChinaPIIDetection::validateSpecialId(charsAt(*param, keyword.start),
                                                            param->textLength - keyword.start, keyword.length());
  if (length == 0) return false;
  // The keyword's white space only anchors the letter to a word start; the
  // identifier begins at the letter.
  std::size_t start = keyword.start;
  if (dlp::isSpaceOrLineControl(param->text[start])) {
    ++start;
    --length;
  }
  return reportFinding(*param, "id/cn/special", THREAT_ID_CN, active, start, length, start);
}

bool swiftBankCb(const AC_MATCH* match, unsigned int patternIndex, unsigned long, MatchHandlerParam* param) {
  const PolicyActionList& active =
      activeKeywordPolicies(*param, match, patternIndex, &ScannerPolicy::getScanSwiftCode);
  if (active.empty()) return false;
  if (!SwiftBankDetect::validateSwiftBank(param, match, active, active.front().second)) return false;
  const std::size_t start = match->position - SWIFT_UNIT_LENGTH;
  return reportFinding(*param, "swift", THREAT_SWIFT, active, start, SWIFT_CODE_LENGTH, start);
}

bool greeceIdCb(const AC_MATCH* match, unsigned int patternIndex, unsigned long, MatchHandlerParam* param) {
  const KeywordSpan keyword = keywordSpan(match, patternIndex);
  const PolicyActionList& active = activeKeywordPolicies(*param, match, patternIndex, &ScannerPolicy::getScanGreeceId);
  if (active.empty()) return false;
  const std::size_t length =
      GreeceIdDetect::validate(charsAt(*param, keyword.end), param->textLength - keyword.end, keyword.length());
  if (length == 0) return false;
  // The report shows the letter with the number; the finding is placed at the number.
  return reportFinding(*param, "id/gr", THREAT_ID_GR, active, keyword.start, length, keyword.end);
}

}  // namespace cf
