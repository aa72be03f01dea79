// Dates around a month name: written month first ("June 5, 2019") or day first
// ("5 June 2019"). The keyword is the month with its trailing space; the day and
// year checks are DateDetect's.

#include <cstddef>

#include "src/dlp/cap/detect/DateDetect.h"
#include "src/dlp/cap/detect/DlpValidatorSupport.h"
#include "src/dlp/cap/detect/KeywordHits.h"
#include "src/dlp/cap/detect/KeywordMatchCallbacks.h"
#include "src/dlp/cap/ScannerPolicy.h"

namespace cf {

namespace {

// A date may be glued to a hyphen ("-June 5, 2019", "x-5 June 2019") as well as
// to anything that ends an identifier.
bool isDateBoundary(unsigned char byte) { return byte == '-' || dlp::isIdentifierDelimiter(byte); }

// The day of a day-first date: the digits before the month's space.
struct DayBeforeMonth {
  std::size_t start;
  std::size_t digits;
};

// Finds "D " or "DD " (days 1 to 31) right before the month at `monthStart`;
// false when the bytes there write no such day.
bool dayBeforeMonth(const unsigned char* text, std::size_t monthStart, DayBeforeMonth& day) {
  // Room for a two-digit day and the byte before it.
  if (monthStart < 4) return false;
  const unsigned char last = text[monthStart - 2];
  if (text[monthStart - 1] != ' ' || !dlp::isDigit(last)) return false;
  const unsigned char first = text[monthStart - 3];
  std::size_t digits = 2;
  if (!dlp::isDigit(first)) {
    if (last == '0') return false;
    digits = 1;
  } else if (first == '0') {
    if (last == '0') return false;
  } else if (first == '3') {
    if (last != '0' && last != '1') return false;
  } else if (first != '1' && first != '2') {
    return false;
  }
  day = {monthStart - 1 - digits, digits};
  return true;
}

}  // namespace

bool dateCb(const AC_MATCH* match, unsigned int patternIndex, unsigned long, MatchHandlerParam* param) {
  const PolicyActionList& active = activeKeywordPolicies(*param, match, patternIndex, &ScannerPolicy::getScanDate);
  if (active.empty()) return false;
  const KeywordSpan keyword = keywordSpan(match, patternIndex);
  const char* month = reinterpret_cast<const char*>(param->text + keyword.start);
  const std::size_t available = param->textLength - keyword.start;

  const std::size_t monthFirst = DateDetect::validate(month, available, keyword.length());
  if (monthFirst != 0 && keyword.start > 0 && isDateBoundary(param->text[keyword.start - 1])) {
    const bool blocked = reportKeywordHit(*param, "date", param->text + keyword.start, monthFirst, active,
                                          THREAT_DATE, keyword.start);
    return endsSearch(*param, blocked);
  }

  DayBeforeMonth day{};
  if (!dayBeforeMonth(param->text, keyword.start, day)) return false;
  if (param->text[keyword.end - 1] != ' ') return false;
  const std::size_t throughYear = DateDetect::validateYear(month, available, keyword.length());
  // dayBeforeMonth left room for the byte before a two-digit day.
  if (throughYear == 0 || !isDateBoundary(param->text[day.start - 1])) return false;
  const bool blocked = reportKeywordHit(*param, "date", param->text + day.start, day.digits + 1 + throughYear,
                                        active, THREAT_DATE, day.start);
  return endsSearch(*param, blocked);
}

}  // namespace cf
