#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace qvp_test {

// The bytes of the regular files below `folder`, links not followed: what an
// unpacking wrote there.
inline uint64_t bytesBelow(const std::string& folder) {
  uint64_t total = 0;
  std::error_code ignored;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    struct stat status;
    if (lstat(it->path().c_str(), &status) == 0 && S_ISREG(status.st_mode)) total += static_cast<uint64_t>(status.st_size);
  }
  return total;
}

}  // namespace qvp_test
