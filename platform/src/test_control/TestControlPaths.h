#pragma once

#include <string>

namespace qvp_platform_detail {

// Makes the folder that will hold `path` (the socket, or a mount point itself
// when `pathIsFolder`), mode 0700 for new levels, after checking that `path`
// lies below the platform root `root`: absolute, without "." or ".." levels,
// beginning with the root and, once its folders exist, resolving below the
// root's real place (a link cannot lead out). False with the reason otherwise.
bool prepareBelowRoot(const std::string& root, const std::string& path, bool pathIsFolder, std::string* reason);

}  // namespace qvp_platform_detail
