#pragma once

#include <atomic>

namespace qvp {

class QvpContext;

// The content scanners that answer the file-authorization extension. This build
// has no scanners: creating the pool starts no thread and succeeds, as an empty
// pool does, and stopping or joining returns at once.
class CapScannersPool {
 public:
  bool Create(QvpContext& context) {
    (void)context;
    return true;
  }
  void RequestStop() {}
  void Join() {}
  void setBlockAllTransfers(bool block) { blockAllTransfers_ = block; }
  bool blockAllTransfers() const { return blockAllTransfers_; }

 private:
  std::atomic<bool> blockAllTransfers_{false};
};

}  // namespace qvp
