#pragma once

#include <string>

namespace cf {

// The text after the last '.' of `path`, with its ASCII letters lower-cased;
// false, leaving `extension` as it was, when the path has no '.'.
bool lowerCaseExtension(const std::string& path, std::string& extension);

}  // namespace cf
