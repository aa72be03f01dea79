#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qvp {

// Which discovered files a data-at-rest job keeps when its scan locations are
// patterns rather than folders. `locations` are the configuration's (lower-cased
// pattern, location as received) pairs, of which only the patterns count;
// `lowerPath` is the file's path lower-cased the same way (ASCII), so letter
// case never matters.
//
// A path is kept when at least one pattern is shorter than it and either holds
// '*' or '?' and matches the whole path (wildcmp), or holds neither and is the
// start of the path. A pattern as long as the path or longer keeps nothing.
bool scanLocationsKeep(const std::vector<std::pair<std::string, std::string>>& locations,
                       const std::string& lowerPath);

}  // namespace qvp
