#include "src/dlp/cap/data_at_rest/ScanLocationFilter.h"

#include "src/util/StringUtils.h"

namespace qvp {

bool scanLocationsKeep(const std::vector<std::pair<std::string, std::string>>& locations,
                       const std::string& lowerPath) {
  for (const auto& location : locations) {
    const std::string& pattern = location.first;
    if (pattern.size() >= lowerPath.size()) continue;
    if (pattern.find_first_of("*?") != std::string::npos) {
      if (str::wildcmp(pattern.c_str(), lowerPath.c_str()) == 1) return true;
    } else if (lowerPath.compare(0, pattern.size(), pattern) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace qvp
