#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace contextual {

class Match;
struct ContextInfo;
struct MatchInfo;

// One weighted piece of evidence of an entity: it holds when all its match
// references hold, and then counts with its confidence level (a percentage).
class Pattern {
 public:
  static constexpr std::uint64_t DEFAULT_CONFIDENCE_LEVEL = 50;

  explicit Pattern(std::uint64_t confidenceLevel);

  void addMatchRef(std::shared_ptr<Match> match);

  // The pattern's probability: its confidence level over 100 when every
  // reference holds (also when it has none), else 0. Evaluation stops at the
  // first reference that fails.
  float match(const ContextInfo& context, MatchInfo& matchInfo) const;

  std::uint64_t confidenceLevel() const { return confidenceLevel_; }
  const std::vector<std::shared_ptr<Match>>& matches() const { return matches_; }

 private:
  std::uint64_t confidenceLevel_;
  std::vector<std::shared_ptr<Match>> matches_;
};

}  // namespace contextual
