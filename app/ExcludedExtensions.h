#pragma once

#include <string>

namespace cf {

// True when the extension of `path` (from the last '.' of the whole path, dot
// included, lower-cased) followed by ';' occurs in `list`, a lower-case list
// such as ".exe;.dmg;". The list "*" excludes nothing, nor is a path without
// '.' excluded.
bool isExcludedExtension(const std::string& list, const std::string& path);

}  // namespace cf
