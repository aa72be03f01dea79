#pragma once

namespace qvp {

// Verdicts of files already scanned. This build records no verdict, so there is
// never anything to forget.
class ScanCache {
 public:
  void invalidate() {}
};

}  // namespace qvp
