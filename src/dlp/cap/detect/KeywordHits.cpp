#include "src/dlp/cap/detect/KeywordHits.h"

#include <algorithm>

#include "src/dlp/cap/detect/DlpValidatorSupport.h"
#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/ThreatLocation.h"
#include "src/dlp/cap/ThreatReporting.h"

namespace cf {

const WordInfo& keywordOf(const AC_MATCH* match, unsigned int patternIndex) {
  return *static_cast<const WordInfo*>(match->patterns[patternIndex].tag);
}

KeywordSpan keywordSpan(const AC_MATCH* match, unsigned int patternIndex) {
  return {match->position - match->patterns[patternIndex].length, match->position};
}

namespace {

ActivePoliciesBySet& activePoliciesOf(const MatchHandlerParam& param) {
  if (param.activePolicies == nullptr) param.activePolicies = std::make_unique<ActivePoliciesBySet>(param.context->policies);
  return *param.activePolicies;
}

}  // namespace

const PolicyActionList& activeKeywordPolicies(const MatchHandlerParam& param, const AC_MATCH* match,
                                              unsigned int patternIndex, policy::SkipperByIgnoredProp::Getter getter) {
  static const PolicyActionList none;
  const unsigned int setIndex = keywordOf(match, patternIndex).policySetIndex;
  const PolicySet* keywordPolicies = param.policySets->getSet(setIndex);
  if (keywordPolicies == nullptr) return none;
  return activePoliciesOf(param).get(setIndex, *keywordPolicies, getter);
}

bool allKeywordPolicies(const MatchHandlerParam& param, const AC_MATCH* match, unsigned int patternIndex,
                        bool (*test)(const ScannerPolicy& policy)) {
  const unsigned int setIndex = keywordOf(match, patternIndex).policySetIndex;
  const PolicySet* keywordPolicies = param.policySets->getSet(setIndex);
  if (keywordPolicies == nullptr) return false;
  return activePoliciesOf(param).all(setIndex, *keywordPolicies, test);
}

std::size_t sourceStartOf(const MatchHandlerParam& param, std::size_t offset) {
  if (param.lowerCased != nullptr) return param.lowerCased->sourceStart(offset);
  return std::min(offset, param.sourceLength);
}

bool offsetsAgree(const MatchHandlerParam& param) {
  if (param.lowerCased != nullptr) return param.lowerCased->sameOffsets();
  return param.sourceLength == param.textLength;
}

std::size_t sourceEndOf(const MatchHandlerParam& param, std::size_t offset) {
  if (param.lowerCased != nullptr) return param.lowerCased->sourceEnd(offset);
  return std::min(offset, param.sourceLength);
}

bool delimitedBefore(const MatchHandlerParam& param, std::size_t start) {
  return start == 0 || dlp::isIdentifierDelimiter(param.text[start - 1]);
}

bool delimitedAfter(const MatchHandlerParam& param, std::size_t end) {
  return dlp::endsIdentifier(param.text, param.textLength, end);
}

bool reportKeywordHit(MatchHandlerParam& param, const char* typeName, const unsigned char* text,
                      std::size_t length, const PolicyActionList& policies, ThreatType type,
                      std::size_t matchStart, const char* ruleName) {
  const ThreatLocation location{param.text, param.text + param.textLength, param.text + matchStart, 0, -1, -1, -1};
  // A list the search keeps for every keyword of a policy set comes with its accounting.
  ListAccounting* accounting =
      param.activePolicies != nullptr ? param.activePolicies->accountingFor(policies) : nullptr;
  const int action = threatDetected(*param.context, typeName, reinterpret_cast<const char*>(text), length, policies,
                                    type, location, ruleName, accounting);
  if (action != 1) return false;
  param.result = 1;
  return true;
}

bool endsSearch(const MatchHandlerParam& param, bool blocked) { return blocked || param.context->stopRequested; }

bool reportFinding(MatchHandlerParam& param, const char* typeName, ThreatType type, const PolicyActionList& policies,
                   std::size_t start, std::size_t length, std::size_t matchStart) {
  return endsSearch(param, reportKeywordHit(param, typeName, param.text + start, length, policies, type, matchStart));
}

}  // namespace cf
