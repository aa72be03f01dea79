#include "src/dlp/cap/contextual_scan/CtxEntity.h"

#include <utility>

namespace contextual {

CtxEntity::CtxEntity(std::string id, std::uint64_t patternsProximity, std::uint64_t recommendedConfidence)
    : id_(std::move(id)), patternsProximity_(patternsProximity), recommendedConfidence_(recommendedConfidence) {}

void CtxEntity::addPattern(Pattern pattern) { patterns_.push_back(std::move(pattern)); }

float CtxEntity::computeMatchConfidence(const ContextInfo& context, MatchInfo& matchInfo) const {
  // Patterns count as independent evidence: the entity is missed only when every
  // pattern misses. All are evaluated, so each reports what it matched.
  float missed = 1.0f;
  for (const Pattern& pattern : patterns_) missed = missed * (1.0f - pattern.match(context, matchInfo));
  return 1.0f - missed;
}

}  // namespace contextual
