#pragma once

namespace qvp {

// The events log. This build records no events and knows no mounted devices.
class EventsLog {
 public:
  void findMountedAllowedDevs() {}
};

}  // namespace qvp
