#pragma once

#include <pcre.h>

#include <cstddef>
#include <memory>
#include <string>

namespace cf {

class RegexStartFilter;

namespace pcre_cpp {

// A compiled PCRE pattern and its study data, either of which may be null; frees
// both with the library's own functions. Nothing changes it after construction,
// so any number of threads may search with one holder at once.
class RegexHolder {
 public:
  // Compiles `expression` with `options`, and studies the result when `study` is
  // set: also into machine code where the library has a JIT, which finds the same
  // matches faster. Both engines try a match at every place, the line feed of a
  // CR LF pair included (an expression that names no line break gets a
  // definition of one that never runs). A failure to compile is logged at ERROR and leaves the pattern
  // null; a failure to study is logged at ERROR and keeps the pattern without
  // study data.
  RegexHolder(const std::string& expression, int options, bool study);
  ~RegexHolder();
  RegexHolder(const RegexHolder&) = delete;
  RegexHolder& operator=(const RegexHolder&) = delete;

  const std::string& expression() const { return expression_; }
  const pcre* pattern() const { return pattern_; }
  const pcre_extra* studyData() const { return studyData_; }
  // Whether searches run the pattern's machine code.
  bool hasJitCode() const;

  // pcre_exec over `length` bytes from `startOffset`, without options. A search
  // that runs out of JIT stack runs again in the interpreter, whose answer
  // stands. The interpreter's backtracking depth is bounded by the thread's stack:
  // a search that needs more answers PCRE_ERROR_RECURSIONLIMIT (logged at WARN)
  // instead of overflowing it. The pattern must not be null.
  int execute(const char* subject, int length, int startOffset, int* offsets, int offsetCount) const;

  // Where the search may pass over text that cannot begin a match: null when the
  // expression's first bytes are not known well enough (see RegexStartFilter).
  // Studied holders have one where they can.
  const RegexStartFilter* startFilter() const { return startFilter_.get(); }

  // One match attempt at `startOffset` alone, as the library's own search makes at
  // each place it tries; the subject before the offset is still seen by \b and
  // lookbehind. Only for holders with a start filter.
  int executeAt(const char* subject, int length, int startOffset, int* offsets, int offsetCount) const;

 private:
  // The same expression compiled and studied once more, to be tried at one place.
  struct Anchored;

  void prepareStartFilter(int options);

  std::string expression_;
  pcre* pattern_ = nullptr;
  pcre_extra* studyData_ = nullptr;
  std::unique_ptr<const RegexStartFilter> startFilter_;
  std::unique_ptr<Anchored> anchored_;
};

// Holders made after `enabled` false study without the JIT, as where the library
// has none; true (the default) lets them use it again.
void setJitEnabledForTesting(bool enabled);

// Holders made after `enabled` false have no start filter, so that searches try
// every place as the library's own search does; true (the default) gives them one
// again.
void setStartFilterEnabledForTesting(bool enabled);

}  // namespace pcre_cpp

// What a match callback tells the search loop.
enum RegexAction : int {
  REGEX_ACTION_CONTINUE = 0,
  REGEX_ACTION_STOP = 1,
};

// Receives one match: the searched text's start and end, the match's start and
// length, and the user data given to the search.
using RegexMatchCallback = RegexAction (*)(const char* textStart, const char* textEnd, const char* matchStart,
                                           unsigned long matchLength, void* userData);

// The options every search compiles its expression with: multi-line, any
// newline convention.
constexpr int REGEX_SEARCH_OPTIONS = PCRE_MULTILINE | PCRE_NEWLINE_ANY;

// Runs `expression` (compiled with REGEX_SEARCH_OPTIONS and studied) over
// [start, end) and hands every match to `callback` in text order until it
// answers stop. After an empty match the search resumes one byte further, so
// each empty match is handed over once. An expression that does not compile is
// logged and searches nothing; so does a text of no bytes or of 2 GiB and more.
void doRegexSearch(const std::string& expression, const char* start, const char* end, RegexMatchCallback callback,
                   void* userData);

// The same search with an expression compiled beforehand, as the registry and the
// contextual rules keep theirs: a holder whose pattern is null is logged as
// invalid and searches nothing. Where the holder has a start filter, the search
// tries a match only at the places the filter finds, each alone, and finds the
// same matches; in text where too many places pass the filter without beginning
// a match, it leaves the rest to the library's own search. `firstOffset` is
// where the search begins, for a caller that knows no match begins before it
// (the text before it is still seen by \b and lookbehind).
void doRegexSearch(const pcre_cpp::RegexHolder& regex, const char* start, const char* end, RegexMatchCallback callback,
                   void* userData, unsigned long firstOffset = 0);

// True when `expression` compiles (multi-line); a failure is logged at ERROR.
bool isRegExpValid(const std::string& expression);

}  // namespace cf
