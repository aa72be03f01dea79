#include "src/dlp/cap/RegexHolder.h"

#include <algorithm>
#include <climits>

#include "src/util/Logger.h"

namespace cf {

namespace pcre_cpp {

RegexHolder::RegexHolder(const std::string& expression, int options, bool study) {
  const char* error = nullptr;
  int errorOffset = 0;
  pattern_ = pcre_compile(expression.c_str(), options, &error, &errorOffset, nullptr);
  if (pattern_ == nullptr) {
    QLOG_ERROR("failed to compile regex: %s, rx: '%s'", error != nullptr ? error : "", expression.c_str());
    return;
  }
  if (!study) return;
  error = nullptr;
  studyData_ = pcre_study(pattern_, 0, &error);
  if (error != nullptr) {
    QLOG_ERROR("failed to optimize regex: %s, rx: '%s'", error, expression.c_str());
    if (studyData_ != nullptr) pcre_free_study(studyData_);
    studyData_ = nullptr;
  }
}

RegexHolder::~RegexHolder() {
  if (studyData_ != nullptr) pcre_free_study(studyData_);
  if (pattern_ != nullptr) pcre_free(pattern_);
}

}  // namespace pcre_cpp

namespace {

// Room for the whole match and seven captures, three integers each.
constexpr int OFFSET_VECTOR_SIZE = 24;

}  // namespace

void doRegexSearch(const std::string& expression, const char* start, const char* end, RegexMatchCallback callback,
                   void* userData) {
  const long span = end - start;
  if (span <= 0 || span > INT_MAX) return;
  const int length = static_cast<int>(span);

  const pcre_cpp::RegexHolder regex(expression, PCRE_MULTILINE | PCRE_NEWLINE_ANY, true);
  if (regex.pattern() == nullptr) {
    QLOG_ERROR("The regex: '%s' is invalid", expression.c_str());
    return;
  }

  int offsets[OFFSET_VECTOR_SIZE];
  int offset = 0;
  while (offset < length) {
    const int found =
        pcre_exec(regex.pattern(), regex.studyData(), start, length, offset, 0, offsets, OFFSET_VECTOR_SIZE);
    if (found < 0) return;
    const int matchStart = offsets[0];
    const int matchEnd = offsets[1];
    // \K inside a lookahead can put the reported start after the end: such a
    // match covers no text and is not handed over.
    if (matchStart <= matchEnd &&
        callback(start, end, start + matchStart, static_cast<unsigned long>(matchEnd - matchStart), userData) ==
            REGEX_ACTION_STOP) {
      return;
    }
    // An empty match is not found again; and the search always moves on, even
    // when \K in a lookbehind ends a match where the search began.
    const int next = matchStart >= matchEnd ? matchEnd + 1 : matchEnd;
    offset = std::max(next, offset + 1);
  }
}

bool isRegExpValid(const std::string& expression) {
  const pcre_cpp::RegexHolder regex(expression, PCRE_MULTILINE, false);
  return regex.pattern() != nullptr;
}

}  // namespace cf
