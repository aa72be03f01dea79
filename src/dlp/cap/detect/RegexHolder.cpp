#include "src/dlp/cap/detect/RegexHolder.h"

#include <algorithm>
#include <atomic>
#include <climits>

#include "src/util/Logger.h"

namespace cf {

namespace pcre_cpp {

namespace {

std::atomic<bool> jitEnabled{true};

// PCRE_STUDY_JIT_COMPILE where the library can make machine code; otherwise a
// plain study, as without a JIT.
int studyOptions() {
  if (!jitEnabled.load(std::memory_order_relaxed)) return 0;
  int available = 0;
  if (pcre_config(PCRE_CONFIG_JIT, &available) != 0 || available == 0) return 0;
  return PCRE_STUDY_JIT_COMPILE;
}

// The interpreter recurses on the thread's own stack, one frame per step of
// backtracking, so a long repeated group in someone's text would overflow the
// stack and end the process. Its depth is held to what fits in half of the
// 8 MiB stack the program's threads have; deeper than that the search gives up.
constexpr long INTERPRETER_STACK_BUDGET = 4L << 20;
constexpr unsigned long FALLBACK_RECURSION_LIMIT = 8000;

unsigned long interpreterRecursionLimit() {
  static const unsigned long limit = [] {
    // The library answers this call with its frame size, negated.
    const int frameSize = -pcre_exec(nullptr, nullptr, nullptr, -999, -999, 0, nullptr, 0);
    return frameSize > 0 ? static_cast<unsigned long>(INTERPRETER_STACK_BUDGET / frameSize) : FALLBACK_RECURSION_LIMIT;
  }();
  return limit;
}

}  // namespace

void setJitEnabledForTesting(bool enabled) { jitEnabled.store(enabled, std::memory_order_relaxed); }

RegexHolder::RegexHolder(const std::string& expression, int options, bool study) : expression_(expression) {
  const char* error = nullptr;
  int errorOffset = 0;
  pattern_ = pcre_compile(expression.c_str(), options, &error, &errorOffset, nullptr);
  if (pattern_ == nullptr) {
    QLOG_ERROR("failed to compile regex: %s, rx: '%s'", error != nullptr ? error : "", expression.c_str());
    return;
  }
  if (!study) return;
  error = nullptr;
  studyData_ = pcre_study(pattern_, studyOptions(), &error);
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

bool RegexHolder::hasJitCode() const {
  // The study marks its data so when it made machine code.
  return pattern_ != nullptr && studyData_ != nullptr && (studyData_->flags & PCRE_EXTRA_EXECUTABLE_JIT) != 0;
}

int RegexHolder::execute(const char* subject, int length, int startOffset, int* offsets, int offsetCount) const {
  if (hasJitCode()) {
    const int found = pcre_exec(pattern_, studyData_, subject, length, startOffset, 0, offsets, offsetCount);
    if (found != PCRE_ERROR_JIT_STACKLIMIT) return found;
    // The machine code keeps its backtracking on a small stack of its own; the
    // interpreter has the thread's stack and finds what the code would have.
  }
  return interpret(subject, length, startOffset, offsets, offsetCount);
}

int RegexHolder::interpret(const char* subject, int length, int startOffset, int* offsets, int offsetCount) const {
  pcre_extra limited{};
  if (studyData_ != nullptr) limited = *studyData_;
  limited.flags &= ~static_cast<unsigned long>(PCRE_EXTRA_EXECUTABLE_JIT);
  limited.flags |= PCRE_EXTRA_MATCH_LIMIT_RECURSION;
  limited.match_limit_recursion = interpreterRecursionLimit();
  const int found = pcre_exec(pattern_, &limited, subject, length, startOffset, 0, offsets, offsetCount);
  if (found == PCRE_ERROR_RECURSIONLIMIT) {
    QLOG_WARN("Regex search stopped: the text needs deeper backtracking than the stack allows, rx: '%s'",
              expression_.c_str());
  }
  return found;
}

}  // namespace pcre_cpp

namespace {

// Room for the whole match and seven captures, three integers each.
constexpr int OFFSET_VECTOR_SIZE = 24;

// The text's length, or 0 when there is nothing to search: no bytes, or more than
// the library's offsets can count.
int searchedLength(const char* start, const char* end) {
  const long span = end - start;
  return span <= 0 || span > INT_MAX ? 0 : static_cast<int>(span);
}

}  // namespace

void doRegexSearch(const std::string& expression, const char* start, const char* end, RegexMatchCallback callback,
                   void* userData) {
  if (searchedLength(start, end) == 0) return;
  const pcre_cpp::RegexHolder regex(expression, REGEX_SEARCH_OPTIONS, true);
  doRegexSearch(regex, start, end, callback, userData);
}

void doRegexSearch(const pcre_cpp::RegexHolder& regex, const char* start, const char* end, RegexMatchCallback callback,
                   void* userData) {
  const int length = searchedLength(start, end);
  if (length == 0) return;
  if (regex.pattern() == nullptr) {
    QLOG_ERROR("The regex: '%s' is invalid", regex.expression().c_str());
    return;
  }

  int offsets[OFFSET_VECTOR_SIZE];
  int offset = 0;
  while (offset < length) {
    const int found = regex.execute(start, length, offset, offsets, OFFSET_VECTOR_SIZE);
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
