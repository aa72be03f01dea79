#include "src/dlp/cap/contextual_scan/Pattern.h"

#include "src/dlp/cap/contextual_scan/Match.h"

namespace contextual {

Pattern::Pattern(std::uint64_t confidenceLevel) : confidenceLevel_(confidenceLevel) {}

void Pattern::addMatchRef(std::shared_ptr<Match> match) { matches_.push_back(std::move(match)); }

float Pattern::match(const ContextInfo& context, MatchInfo& matchInfo) const {
  for (const std::shared_ptr<Match>& reference : matches_) {
    if (!reference->match(context, matchInfo)) return 0.0f;
  }
  return static_cast<float>(confidenceLevel_) / 100.0f;
}

}  // namespace contextual
