#pragma once

namespace qvp {

// Watcher of Apple mobile devices. This build watches no USB bus: it has no
// thread, so stopping and joining return at once.
class AppleIDevices {
 public:
  void stop() {}
  void* join() { return nullptr; }
};

}  // namespace qvp
