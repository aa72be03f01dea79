#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace qvp {

class OptionsStore;

// What a transfer adds to its channel's counter: one file, or its bytes.
enum TransferType : int {
  TRANSFER_FILES = 0,
  TRANSFER_BYTES = 1,
};

// The channel a transfer went through, or a request to clear every counter.
enum DataType : int {
  DATA_APPLICATION = 1,
  DATA_USB_STORAGE = 2,
  DATA_NETWORK_SHARE = 3,
  DATA_CLEAR = 4,
  DATA_CLEAR_AND_STORE = 5,
  // A device of a class whose transfers are not limited.
  DATA_OTHER_DEVICE = 6,
};

// Per-channel transfer counters. This build counts no transfers; it knows its
// settings and the folder of its database, and keeps the requests it was given
// so that their senders can be followed.
class TransferQuota {
 public:
  struct Update {
    TransferType transfer;
    DataType data;
    int64_t size;
  };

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

  // Adds one file or `size` bytes to a channel's counter; false for a channel
  // that is not counted.
  bool updateTransferredData(TransferType transfer, DataType data, int64_t size) {
    std::lock_guard<std::mutex> guard(updatesLock_);
    if (updates_.size() == MAX_KEPT_UPDATES) updates_.erase(updates_.begin());
    updates_.push_back(Update{transfer, data, size});
    return data >= DATA_APPLICATION && data <= DATA_CLEAR_AND_STORE;
  }
  // The latest requests, oldest first.
  std::vector<Update> updates() const {
    std::lock_guard<std::mutex> guard(updatesLock_);
    return updates_;
  }

 private:
  static constexpr size_t MAX_KEPT_UPDATES = 256;

  OptionsStore& options_;
  std::string folder_;
  std::atomic<int> clearRequests_{0};
  mutable std::mutex updatesLock_;
  std::vector<Update> updates_;
};

}  // namespace qvp
