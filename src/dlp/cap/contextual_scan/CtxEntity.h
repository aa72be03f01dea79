#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "src/dlp/cap/contextual_scan/Pattern.h"

namespace contextual {

struct ContextInfo;
struct MatchInfo;

// One kind of sensitive data (such as "Credit_Card/Visa"): how much text around a
// detection is looked at, the weighted patterns that confirm it, and the
// confidence they must reach together.
class CtxEntity {
 public:
  static constexpr std::uint64_t DEFAULT_PATTERNS_PROXIMITY = 300;
  static constexpr std::uint64_t DEFAULT_RECOMMENDED_CONFIDENCE = 75;

  CtxEntity(std::string id, std::uint64_t patternsProximity, std::uint64_t recommendedConfidence);

  void addPattern(Pattern pattern);

  // 1 - (1 - p1)(1 - p2)..., over the probabilities of all patterns, each of
  // which is evaluated; 0 without patterns. In single precision throughout, as
  // the thresholds of the packs are tuned to it.
  float computeMatchConfidence(const ContextInfo& context, MatchInfo& matchInfo) const;

  // Empty when the document gave none.
  const std::string& getId() const { return id_; }
  // Bytes of context taken on each side of a detection.
  std::uint64_t getPatternsProximity() const { return patternsProximity_; }
  // The percentage the patterns' combined confidence must reach.
  std::uint64_t getRecommendedConfidence() const { return recommendedConfidence_; }
  const std::vector<Pattern>& patterns() const { return patterns_; }

 private:
  std::string id_;
  std::uint64_t patternsProximity_;
  std::uint64_t recommendedConfidence_;
  std::vector<Pattern> patterns_;
};

}  // namespace contextual
