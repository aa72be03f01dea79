#pragma once

#include <atomic>
#include <string>

namespace qvp {

class OptionsStore;

// Per-channel transfer counters. This build counts no transfers; it knows its
// settings and the folder of its database, and counts the requests to clear.
class TransferQuota {
 public:
  TransferQuota(OptionsStore& options, const char* folder) : options_(options), folder_(folder ? folder : "") {}
  TransferQuota(const TransferQuota&) = delete;
  TransferQuota& operator=(const TransferQuota&) = delete;

  // Forgets what every channel has transferred; `save` also empties the stored
  // counters.
  void clearTransferredData(bool save) {
    (void)save;
    ++clearRequests_;
  }
  int clearRequests() const { return clearRequests_; }

 private:
  OptionsStore& options_;
  std::string folder_;
  std::atomic<int> clearRequests_{0};
};

}  // namespace qvp
