#pragma once

#include <string>

namespace cf {

// Blocked file-name endings. No list is loaded yet, so no name is blocked.
class FileBlacklist {
 public:
  void resetBlacklistedFilesList() {}
  bool shouldBlockFile(const std::string& name, std::string& matchedEntry) const {
    (void)name;
    matchedEntry.clear();
    return false;
  }
};

}  // namespace cf
