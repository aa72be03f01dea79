#pragma once

#include <string>

namespace cf {

// MIME types that are never scanned. No list is loaded yet, so every type is
// scanned.
class IgnoredMimeTypes {
 public:
  void resetIgnoredMimesList() {}
  bool shouldScanMimeType(const std::string& mimeType) const {
    (void)mimeType;
    return true;
  }
};

}  // namespace cf
