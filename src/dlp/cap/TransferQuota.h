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

// Per-channel transfer counters. This build counts no transfers and keeps no
// database; it knows its settings and the folder of its database, keeps the
// requests it was given so that their senders can be followed, and reports the
// status set with setStandInStatus (none counted, by default).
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

  // What checkTransferredDataStatus reports.
  enum Status : int {
    STATUS_NOT_COUNTED = 0,
    STATUS_WITHIN_LIMIT = 1,
    STATUS_FILE_LIMIT_EXCEEDED = 2,
    STATUS_DATA_LIMIT_EXCEEDED = 3,
    STATUS_PERIOD_EXPIRED = 4,
    STATUS_UNKNOWN_TRANSFER = 5,
  };

  // Forgets what every channel has transferred (`save` also empties the stored
  // counters) and marks transfers as not blocked: "is_block_transfers" and
  // "limit.reached.delivered" become "0".
  void clearTransferredData(bool save);
  int clearRequests() const { return clearRequests_; }

  // Adds one file or `size` bytes to a channel's counter; false for a channel
  // that is not counted.
  // DATA_CLEAR and DATA_CLEAR_AND_STORE clear every counter as
  // clearTransferredData(false) and (true) do.
  bool updateTransferredData(TransferType transfer, DataType data, int64_t size);
  // Whether the files (TRANSFER_FILES) or bytes counted are within their limit;
  // for an exceeded limit `amount` becomes the total.
  int checkTransferredDataStatus(TransferType transfer, int64_t& amount);
  // Store the file and byte counters; false when they were not stored, which in
  // this build, without a database, is always.
  bool writeFilesToDb();
  bool writeTransfersToDb();
  // How often the counters were to be stored.
  int counterWrites() const { return counterWrites_; }

  // The status checkTransferredDataStatus reports for `transfer`, and the amount
  // it gives with an exceeded limit; a status of STATUS_PERIOD_EXPIRED clears the
  // counters as the real period end does.
  void setStandInStatus(TransferType transfer, int status, int64_t amount);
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
  std::atomic<int> counterWrites_{0};
  std::atomic<int> standInStatus_[2] = {{STATUS_NOT_COUNTED}, {STATUS_NOT_COUNTED}};
  std::atomic<int64_t> standInAmount_[2] = {{0}, {0}};
  mutable std::mutex updatesLock_;
  std::vector<Update> updates_;
};

}  // namespace qvp
