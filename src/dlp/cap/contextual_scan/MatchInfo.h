#pragma once

#include <string>
#include <utility>
#include <vector>

namespace contextual {

// What the contextual confirmation of one finding matched, handed to the threat
// callback with it. Empty when no contextual check ran.
struct MatchInfo {
  // One pair per rule that held, in evaluation order: what matched, which rule.
  std::vector<std::pair<std::string, std::string>> items;
  // The confirmation's score, a percentage.
  float confidence = 0.0f;
};

}  // namespace contextual
