#pragma once

namespace cf {

// White-listed and black-listed folders. No folder list is loaded yet.
class LocationRules {
 public:
  void resetWhitelistedLocations() {}
  void resetBlacklistedLocations() {}
};

}  // namespace cf
