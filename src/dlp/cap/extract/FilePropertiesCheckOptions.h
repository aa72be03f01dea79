#pragma once

#include <cstdint>

namespace cf {

// Which file-level checks run on a file or on an item inside it; each byte switches
// one check on when it is not 0.
struct FilePropertiesCheckOptions {
  uint8_t blockedFileType = 0;
  uint8_t fileSize = 0;
  uint8_t whitelistedLocation = 0;
  uint8_t blacklistedNames = 0;
};

}  // namespace cf
