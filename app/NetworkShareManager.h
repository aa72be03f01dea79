#pragma once

#include <string>

namespace qvp {

// Mounted network shares. This build does not list shares.
class NetworkShareManager {
 public:
  void refreshMountedNetShareDevs(const char* mountPath, const char* device, int right) {
    (void)mountPath;
    (void)device;
    (void)right;
  }
  void refreshIgnoredNetShList(const std::string& excluded) { (void)excluded; }
};

}  // namespace qvp
