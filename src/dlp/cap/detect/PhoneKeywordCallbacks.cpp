// Phone numbers announced by a keyword: a calling code, a national area or
// mobile prefix, or white space and a trunk 0. The keyword hit marks where a
// number may start; the country's check says how long the number written there
// is, and keyword and number are reported together.

#include <cstddef>

#include "src/dlp/cap/detect/ChinaPIIDetection.h"
#include "src/dlp/cap/detect/KeywordHits.h"
#include "src/dlp/cap/detect/KeywordMatchCallbacks.h"
#include "src/dlp/cap/detect/PhoneDetect.h"
#include "src/dlp/cap/ScannerPolicy.h"

namespace cf {

namespace {

// A check of the number after a keyword: the text from the keyword's first byte,
// the bytes from there to the end of the text and the keyword's length; the
// length of keyword and number, or 0.
using PhoneCheck = std::size_t (*)(const char* text, std::size_t length, std::size_t keywordLength);

// What a phone keyword's category looks for and how it is reported.
struct PhoneKind {
  policy::SkipperByIgnoredProp::Getter getter;
  PhoneCheck check;
  const char* typeName;
  ThreatType type;
};

// The length of the number `check` finds after the keyword, or 0.
std::size_t measure(const MatchHandlerParam& param, const KeywordSpan& keyword, PhoneCheck check) {
  return check(reinterpret_cast<const char*>(param.text + keyword.start), param.textLength - keyword.start,
               keyword.length());
}

// A number that must stand as a word of its own: the keyword starts one and the
// number ends it.
bool delimitedPhoneHit(const AC_MATCH* match, unsigned int patternIndex, MatchHandlerParam& param,
                       const PhoneKind& kind) {
  const KeywordSpan keyword = keywordSpan(match, patternIndex);
  if (!mayStartDelimitedPhone(param, keyword.start, keyword.end)) return false;
  const PolicyActionList& active = activeKeywordPolicies(param, match, patternIndex, kind.getter);
  if (active.empty()) return false;
  const std::size_t length = measure(param, keyword, kind.check);
  if (length == 0 || !delimitedAfter(param, keyword.start + length)) return false;
  return reportFinding(param, kind.typeName, kind.type, active, keyword.start, length, keyword.start);
}

}  // namespace

bool mayStartDelimitedPhone(const MatchHandlerParam& param, std::size_t start, std::size_t) {
  return delimitedBefore(param, start);
}

bool mayStartLocalPhone(const MatchHandlerParam& param, std::size_t start, std::size_t end) {
  return measure(param, KeywordSpan{start, end}, &PhoneDetect::validateLocalPhone) != 0;
}

bool phoneNumberCb(const AC_MATCH* match, unsigned int patternIndex, unsigned long, MatchHandlerParam* param) {
  return delimitedPhoneHit(match, patternIndex, *param,
                           {&ScannerPolicy::getScanPhone, &PhoneDetect::validate, "phone-number", THREAT_PHONE});
}

bool koPhoneCb(const AC_MATCH* match, unsigned int patternIndex, unsigned long, MatchHandlerParam* param) {
  const PolicyActionList& active = activeKeywordPolicies(*param, match, patternIndex, &ScannerPolicy::getScanKoPhone);
  if (active.empty()) return false;
  const KeywordSpan keyword = keywordSpan(match, patternIndex);
  if (!mayStartDelimitedPhone(*param, keyword.start, keyword.end)) return false;
  // The long form is tried first: a seven-digit reading of an eight-digit number
  // would stop short of its last digit.
  std::size_t length = measure(*param, keyword, &PhoneDetect::validateLongKo);
  if (length == 0) length = measure(*param, keyword, &PhoneDetect::validateShortKo);
  if (length == 0) return false;
  return reportFinding(*param, "phone-number/kr", THREAT_PHONE_KR, active, keyword.start, length, keyword.start);
}

bool jpPhoneCb(const AC_MATCH* match, unsigned int patternIndex, unsigned long, MatchHandlerParam* param) {
  return delimitedPhoneHit(match, patternIndex, *param,
                           {&ScannerPolicy::getScanJpPhone, &PhoneDetect::validatePhoneJp, "phone-number/jp",
                            THREAT_PHONE_JP});
}

bool jpSpecialPhoneCb(const AC_MATCH* match, unsigned int patternIndex, unsigned long, MatchHandlerParam* param) {
  return delimitedPhoneHit(match, patternIndex, *param,
                           {&ScannerPolicy::getScanJpPhone, &PhoneDetect::validateSpecialPhoneJp, "phone-number/jp",
                            THREAT_PHONE_JP});
}

bool localPhoneCb(const AC_MATCH* match, unsigned int patternIndex, unsigned long, MatchHandlerParam* param) {
  const PolicyActionList& active =
      activeKeywordPolicies(*param, match, patternIndex, &ScannerPolicy::getScanLocalPhone);
  if (active.empty()) return false;
  const KeywordSpan keyword = keywordSpan(match, patternIndex);
  const std::size_t length = measure(*param, keyword, &PhoneDetect::validateLocalPhone);
  if (length == 0) return false;
  // The keyword's white space only places the trunk 0 at a word start; the number
  // begins at the 0.
  return reportFinding(*param, "phone-number/local", THREAT_PHONE_LOCAL, active, keyword.start + 1, length - 1,
                       keyword.start + 1);
}

bool cnPhoneCb(const AC_MATCH* match, unsigned int patternIndex, unsigned long, MatchHandlerParam* param) {
  return delimitedPhoneHit(match, patternIndex, *param,
                           {&ScannerPolicy::getScanChinaPhone, &ChinaPIIDetection::validatePhoneChina,
                            "phone-number/cn", THREAT_PHONE_CN});
}

bool maHkPhoneCb(const AC_MATCH* match, unsigned int patternIndex, unsigned long, MatchHandlerParam* param) {
  const KeywordSpan keyword = keywordSpan(match, patternIndex);
  if (!mayStartDelimitedPhone(*param, keyword.start, keyword.end)) return false;
  // Macao and Hong Kong share their keywords and their number layout; a policy
  // may want either or both, and each gets the finding under its own name.
  const PolicyActionList& macao = activeKeywordPolicies(*param, match, patternIndex, &ScannerPolicy::getScanMacaoPhone);
  const PolicyActionList& hongKong = activeKeywordPolicies(*param, match, patternIndex, &ScannerPolicy::getScanHKPhone);
  if (macao.empty() && hongKong.empty()) return false;
  const std::size_t length = measure(*param, keyword, &ChinaPIIDetection::validatePhoneMacaoHK);
  if (length == 0 || !delimitedAfter(*param, keyword.start + length)) return false;
  if (!macao.empty() &&
      reportFinding(*param, "phone-number/mo", THREAT_PHONE_MO, macao, keyword.start, length, keyword.start)) {
    return true;
  }
  if (hongKong.empty()) return false;
  return reportFinding(*param, "phone-number/hk", THREAT_PHONE_HK, hongKong, keyword.start, length, keyword.start);
}

bool trPhoneCb(const AC_MATCH* match, unsigned int patternIndex, unsigned long, MatchHandlerParam* param) {
  return delimitedPhoneHit(match, patternIndex, *param,
                           {&ScannerPolicy::getScanTurkishPhone, &PhoneDetect::validateTurkishPhone,
                            "phone-number/tr", THREAT_PHONE_TR});
}

bool coPhoneCb(const AC_MATCH* match, unsigned int patternIndex, unsigned long, MatchHandlerParam* param) {
  return delimitedPhoneHit(match, patternIndex, *param,
                           {&ScannerPolicy::getScanColombiaPhone, &PhoneDetect::validatePhoneCo, "phone-number/co",
                            THREAT_PHONE_CO});
}

}  // namespace cf
