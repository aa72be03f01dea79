#pragma once

namespace qvp {

class FsEventCallbacks;

// The device registry with its file-system monitor. This build records no devices
// and traces no files: the monitor has no threads to start, stop or join.
class DevicesList {
 public:
  bool startFileSystemMonitor(FsEventCallbacks* callbacks) {
    (void)callbacks;
    return true;
  }
  void stopFileSystemMonitor() {}
  void* joinFileSystemMonitor() { return nullptr; }
  void save() {}
};

}  // namespace qvp
