#pragma once

namespace qvp {

// Client of the storage-filter kernel extension's rights service. This build has
// no connection to the extension: listening returns at once and cancelling
// reports that there is no service (4).
class QvpKextClient {
 public:
  static constexpr int NO_SERVICE = 4;
  bool isConnected() const { return false; }
  int listenForDeviceEvents() { return NO_SERVICE; }
  int cancelListenDeviceEvents() { return NO_SERVICE; }
};

}  // namespace qvp
