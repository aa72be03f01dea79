#include "src/dlp/cap/contextual_scan/Match.h"

#include "src/dlp/cap/contextual_scan/ContextInfo.h"
#include "src/dlp/cap/contextual_scan/MatchInfo.h"
#include "src/dlp/cap/contextual_scan/Rules.h"

namespace contextual {

Match::Match(std::string idRef) : idRef_(std::move(idRef)) {}

Match::~Match() = default;

bool Match::match(const ContextInfo& context, MatchInfo& matchInfo) const {
  return rule_ == nullptr || rule_->validateRule(context, matchInfo);
}

IdMatch::IdMatch(std::string idRef) : Match(std::move(idRef)) {}

bool IdMatch::match(const ContextInfo& /*context*/, MatchInfo& /*matchInfo*/) const { return true; }

AnyMatch::AnyMatch(std::uint64_t minMatches, std::uint64_t maxMatches)
    : Match(std::string()), minMatches_(minMatches), maxMatches_(maxMatches) {}

void AnyMatch::addSubMatch(std::shared_ptr<Match> subMatch) { subMatches_.push_back(std::move(subMatch)); }

bool AnyMatch::match(const ContextInfo& context, MatchInfo& matchInfo) const {
  std::uint64_t count = 0;
  for (const std::shared_ptr<Match>& subMatch : subMatches_) {
    const std::shared_ptr<Rule>& rule = subMatch->rule();
    if (rule != nullptr && rule->validateRule(context, matchInfo)) ++count;
  }
  return minMatches_ <= count && count <= maxMatches_;
}

}  // namespace contextual
