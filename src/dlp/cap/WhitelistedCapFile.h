#pragma once

#include <cstdint>
#include <string>

namespace cf {

// Files exempt from content scanning, by base name and MD5. No list is loaded
// yet, so no file is exempt.
class WhitelistedCapFile {
 public:
  void resetWhitelistedFiles() {}
  bool fileIsWhitelisted(const std::string& path, std::uint64_t hashLimit, const char* md5) const {
    (void)path;
    (void)hashLimit;
    (void)md5;
    return false;
  }
};

}  // namespace cf
