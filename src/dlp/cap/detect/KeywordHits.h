#pragma once

// What every check of a keyword hit does alike: find the keyword in the
// lower-cased text, select the policies that want its kind of finding, test the
// delimiters around a candidate and report it.

#include <cstddef>

#include "src/dlp/cap/ActivePolicies.h"
#include "src/dlp/cap/detect/AhoCorasick.h"
#include "src/dlp/cap/ThreatType.h"
#include "src/dlp/cap/detect/WordList.h"

namespace cf {

// Where the hit keyword lies in the lower-cased text: [start, end).
struct KeywordSpan {
  std::size_t start;
  std::size_t end;

  std::size_t length() const { return end - start; }
};

// The keyword record of pattern `patternIndex` of `match`.
const WordInfo& keywordOf(const AC_MATCH* match, unsigned int patternIndex);

KeywordSpan keywordSpan(const AC_MATCH* match, unsigned int patternIndex);

// The scan's policies among those that added the keyword, in the keyword's order,
// whose action for `getter` is not ignore. Worked out once per search for all
// the keywords that share a policy set; valid until the search ends.
const PolicyActionList& activeKeywordPolicies(const MatchHandlerParam& param, const AC_MATCH* match,
                                              unsigned int patternIndex, policy::SkipperByIgnoredProp::Getter getter);
// Whether every policy that added the keyword holds `test` (false when none
// did); asked once per search for the keywords that share a policy set.
bool allKeywordPolicies(const MatchHandlerParam& param, const AC_MATCH* match, unsigned int patternIndex,
                        bool (*test)(const ScannerPolicy& policy));

// The offset of the source buffer where the character at `offset` of the
// lower-cased text starts, and where a span of the lower-cased text that ends at
// `offset` ends (a span ending inside a character's lower-cased form takes it
// whole).
std::size_t sourceStartOf(const MatchHandlerParam& param, std::size_t offset);
// True when every offset of the lower-cased text is the same offset of the
// source: equal total lengths are not enough ('İ' grows and 'ẞ' shrinks).
bool offsetsAgree(const MatchHandlerParam& param);
std::size_t sourceEndOf(const MatchHandlerParam& param, std::size_t offset);

// The candidate starts the text or follows a delimiter byte.
bool delimitedBefore(const MatchHandlerParam& param, std::size_t start);
// The candidate ends the text or a delimiter byte follows it.
bool delimitedAfter(const MatchHandlerParam& param, std::size_t end);

// Reports one finding to `policies`. `text` and `length` are what the report
// shows; `matchStart` is the finding's position in the lower-cased text. Returns
// true when the report blocks the transfer, and then sets the search's result.
bool reportKeywordHit(MatchHandlerParam& param, const char* typeName, const unsigned char* text,
                      std::size_t length, const PolicyActionList& policies, ThreatType type,
                      std::size_t matchStart, const char* ruleName = "");

// What a check returns after its report: true, ending the search, when the report
// blocked or the scan is to stop.
bool endsSearch(const MatchHandlerParam& param, bool blocked);

// Reports the `length` bytes of the lower-cased text from `start`, placed at
// `matchStart`, and returns what the check then returns (endsSearch).
bool reportFinding(MatchHandlerParam& param, const char* typeName, ThreatType type, const PolicyActionList& policies,
                   std::size_t start, std::size_t length, std::size_t matchStart);

}  // namespace cf
