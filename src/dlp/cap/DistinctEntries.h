#pragma once

#include <string>
#include <unordered_set>
#include <vector>

namespace cf {

// `entries` in their order with every repeat of an earlier entry left out
// (exact, byte-wise comparison): what a configuration list keeps of the entries
// the policy loader hands over.
inline std::vector<std::string> distinctEntries(const std::vector<std::string>& entries) {
  std::vector<std::string> kept;
  std::unordered_set<std::string> seen;
  for (const std::string& entry : entries) {
    if (seen.insert(entry).second) kept.push_back(entry);
  }
  return kept;
}

}  // namespace cf
