#include "src/dlp/cap/detect/RegexHolder.h"

#include <algorithm>
#include <atomic>
#include <climits>

#include "src/dlp/cap/detect/RegexLeadingBytes.h"
#include "src/dlp/cap/detect/RegexStartFilter.h"
#include "src/util/Logger.h"

namespace cf {

namespace pcre_cpp {

namespace {

std::atomic<bool> jitEnabled{true};
std::atomic<bool> startFilterEnabled{true};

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

// pcre_exec over a compiled pattern: its machine code when it has some, and the
// interpreter when it has none or the code runs out of its stack. The
// interpreter's backtracking depth is bounded by the thread's stack.
int run(const pcre* pattern, const pcre_extra* studyData, const std::string& expression, const char* subject,
        int length, int startOffset, int* offsets, int offsetCount) {
  if (studyData != nullptr && (studyData->flags & PCRE_EXTRA_EXECUTABLE_JIT) != 0) {
    const int found = pcre_exec(pattern, studyData, subject, length, startOffset, 0, offsets, offsetCount);
    if (found != PCRE_ERROR_JIT_STACKLIMIT) return found;
    // The machine code keeps its backtracking on a small stack of its own; the
    // interpreter has the thread's stack and finds what the code would have.
  }
  pcre_extra limited{};
  if (studyData != nullptr) limited = *studyData;
  limited.flags &= ~static_cast<unsigned long>(PCRE_EXTRA_EXECUTABLE_JIT);
  limited.flags |= PCRE_EXTRA_MATCH_LIMIT_RECURSION;
  limited.match_limit_recursion = interpreterRecursionLimit();
  const int found = pcre_exec(pattern, &limited, subject, length, startOffset, 0, offsets, offsetCount);
  if (found == PCRE_ERROR_RECURSIONLIMIT) {
    QLOG_WARN("Regex search stopped: the text needs deeper backtracking than the stack allows, rx: '%s'",
              expression.c_str());
  }
  return found;
}

// Whether the compiled pattern names a carriage return or a line feed itself.
bool namesLineBreak(const pcre* pattern) {
  int names = 0;
  return pcre_fullinfo(pattern, nullptr, PCRE_INFO_HASCRORLF, &names) == 0 && names != 0;
}

bool sameShape(const pcre* one, const pcre* other) {
  for (const int what : {PCRE_INFO_CAPTURECOUNT, PCRE_INFO_NAMECOUNT}) {
    int first = 0;
    int second = 0;
    if (pcre_fullinfo(one, nullptr, what, &first) != 0 || pcre_fullinfo(other, nullptr, what, &second) != 0 ||
        first != second) {
      return false;
    }
  }
  unsigned long first = 0;
  unsigned long second = 0;
  return pcre_fullinfo(one, nullptr, PCRE_INFO_OPTIONS, &first) == 0 &&
         pcre_fullinfo(other, nullptr, PCRE_INFO_OPTIONS, &second) == 0 && first == second;
}

// After a failed attempt at a carriage return that a line feed follows, the
// library's search moves on past the line feed when the newline convention
// counts CR LF as one line end and the expression names neither character. Its
// interpreter always does; its machine code only where it does not pass over
// text by the expression's first bytes. So a match that begins at such a line
// feed ("\s\d" over "card\r\n4111...") was found or missed depending on the
// engine that ran. An expression that names a line feed in a definition that
// never runs has both engines try every place, and matches what it matched
// before everywhere else. The definition ends any \Q quoting first.
const char LINE_FEED_DEFINITION[] = "\\E(?(DEFINE)\\n)";

// The same definition is taken in by the last comment of an extended expression
// (compiled, yet naming no line feed): a line end closes the comment first.
const char LINE_FEED_DEFINITION_AFTER_COMMENT[] = "\n\\E(?(DEFINE)\\n)";

// `expression` and `definition` compiled, when that names a line break and has
// the captures and options of `pattern`; else null, with `swallowed` set when it
// compiled without naming one.
pcre* compileWithDefinition(const pcre* pattern, const std::string& expression, const char* definition, int options,
                            bool& swallowed) {
  const char* error = nullptr;
  int errorOffset = 0;
  pcre* defined = pcre_compile((expression + definition).c_str(), options, &error, &errorOffset, nullptr);
  swallowed = defined != nullptr && !namesLineBreak(defined);
  if (defined != nullptr && !swallowed && sameShape(pattern, defined)) return defined;
  if (defined != nullptr) pcre_free(defined);
  return nullptr;
}

// Compiles `expression` so that both engines try a match at every place (see
// above); where the definition cannot be added (the expression would grow past
// the library's size limit), as the expression stands.
pcre* compileTryingEveryPlace(const std::string& expression, int options, const char*& error, int& errorOffset) {
  pcre* pattern = pcre_compile(expression.c_str(), options, &error, &errorOffset, nullptr);
  if (pattern == nullptr || namesLineBreak(pattern)) return pattern;
  bool swallowed = false;
  pcre* defined = compileWithDefinition(pattern, expression, LINE_FEED_DEFINITION, options, swallowed);
  if (defined == nullptr && swallowed) {
    defined = compileWithDefinition(pattern, expression, LINE_FEED_DEFINITION_AFTER_COMMENT, options, swallowed);
  }
  if (defined == nullptr) return pattern;
  pcre_free(pattern);
  return defined;
}

}  // namespace

void setJitEnabledForTesting(bool enabled) { jitEnabled.store(enabled, std::memory_order_relaxed); }

void setStartFilterEnabledForTesting(bool enabled) { startFilterEnabled.store(enabled, std::memory_order_relaxed); }

struct RegexHolder::Anchored {
  pcre* pattern = nullptr;
  pcre_extra* studyData = nullptr;

  Anchored() = default;
  Anchored(const Anchored&) = delete;
  Anchored& operator=(const Anchored&) = delete;
  ~Anchored() {
    if (studyData != nullptr) pcre_free_study(studyData);
    if (pattern != nullptr) pcre_free(pattern);
  }
};

RegexHolder::RegexHolder(const std::string& expression, int options, bool study) : expression_(expression) {
  const char* error = nullptr;
  int errorOffset = 0;
  pattern_ = compileTryingEveryPlace(expression, options, error, errorOffset);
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
  if (startFilterEnabled.load(std::memory_order_relaxed)) prepareStartFilter(options);
}

// The library's search tries a match at one place after another; where the
// expression's first bytes are known, a search may try only the places the
// filter finds, each alone, and find the same matches.
void RegexHolder::prepareStartFilter(int options) {
  unsigned long compiledOptions = 0;
  // An anchored expression is tried only where the search starts.
  if (pcre_fullinfo(pattern_, studyData_, PCRE_INFO_OPTIONS, &compiledOptions) != 0 ||
      (compiledOptions & PCRE_ANCHORED) != 0) {
    return;
  }
  const std::vector<ByteSet> leading = regexLeadingBytes(expression_, options);
  // After a failed attempt at a carriage return, the library's search may skip
  // the line feed that follows it (where the expression could not be made to try
  // every place): an expression that may begin with a line feed keeps the
  // library's own search.
  if (leading.empty() || leading.front()['\n']) return;
  std::unique_ptr<const RegexStartFilter> filter = RegexStartFilter::make(leading);
  if (!filter) return;
  auto anchored = std::make_unique<Anchored>();
  const char* error = nullptr;
  int errorOffset = 0;
  anchored->pattern = pcre_compile(expression_.c_str(), options | PCRE_ANCHORED, &error, &errorOffset, nullptr);
  if (anchored->pattern == nullptr) return;
  error = nullptr;
  anchored->studyData = pcre_study(anchored->pattern, studyOptions(), &error);
  if (error != nullptr) return;
  startFilter_ = std::move(filter);
  anchored_ = std::move(anchored);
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
  return run(pattern_, studyData_, expression_, subject, length, startOffset, offsets, offsetCount);
}

int RegexHolder::executeAt(const char* subject, int length, int startOffset, int* offsets, int offsetCount) const {
  return run(anchored_->pattern, anchored_->studyData, expression_, subject, length, startOffset, offsets,
             offsetCount);
}

}  // namespace pcre_cpp

namespace {

// Room for the whole match and seven captures, three integers each.
constexpr int OFFSET_VECTOR_SIZE = 24;

// What a search may spend on the places its start filter finds before it leaves
// the rest of the text to the library's own search: in text dense with places
// that pass the filter but begin no match (digits everywhere, for an expression
// made of digits), attempts one at a time cost more than the library's search
// over the same bytes. Each place looked at costs one unit, each attempt
// sixteen; every eight bytes passed over earn one.
constexpr long FILTER_ALLOWANCE = 256;
constexpr long ATTEMPT_COST = 16;
constexpr long BYTES_PER_UNIT = 8;

// What the library's search from `offset` answers, found by attempts at the
// places the filter finds alone: the places it passes over cannot begin a match,
// and the attempts are the ones the library would make, in the same order. Sets
// `spent` instead (answering no match) when the search used up its allowance.
int searchFilteredPlaces(const pcre_cpp::RegexHolder& regex, const char* text, int length, int offset, int* offsets,
                         long& allowance, bool& spent) {
  const RegexStartFilter& filter = *regex.startFilter();
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  const auto size = static_cast<std::size_t>(length);
  std::size_t from = static_cast<std::size_t>(offset);
  for (;;) {
    std::size_t looked = 0;
    const std::size_t place = filter.next(bytes, size, from, looked);
    allowance += static_cast<long>((place - from) / BYTES_PER_UNIT) - static_cast<long>(looked);
    if (place >= size) return PCRE_ERROR_NOMATCH;
    allowance -= ATTEMPT_COST;
    if (allowance < 0) {
      spent = true;
      return PCRE_ERROR_NOMATCH;
    }
    const int found = regex.executeAt(text, length, static_cast<int>(place), offsets, OFFSET_VECTOR_SIZE);
    if (found != PCRE_ERROR_NOMATCH) return found;
    from = place + 1;
  }
}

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
                   void* userData, unsigned long firstOffset) {
  const int length = searchedLength(start, end);
  if (length == 0 || firstOffset >= static_cast<unsigned long>(length)) return;
  if (regex.pattern() == nullptr) {
    QLOG_ERROR("The regex: '%s' is invalid", regex.expression().c_str());
    return;
  }

  int offsets[OFFSET_VECTOR_SIZE];
  int offset = static_cast<int>(firstOffset);
  bool filtered = regex.startFilter() != nullptr;
  // The bytes passed over earn what the filter would have earned passing them.
  long allowance = FILTER_ALLOWANCE + static_cast<long>(firstOffset / BYTES_PER_UNIT);
  while (offset < length) {
    bool spent = false;
    int found = PCRE_ERROR_NOMATCH;
    if (filtered) found = searchFilteredPlaces(regex, start, length, offset, offsets, allowance, spent);
    if (!filtered || spent) {
      filtered = false;
      found = regex.execute(start, length, offset, offsets, OFFSET_VECTOR_SIZE);
    }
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
