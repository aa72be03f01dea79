#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "src/db/DbObjectInfo.h"
#include "src/util/Mutex.h"
#include "src/util/NonCopyable.h"

namespace qvp {

class DbConnection;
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
  // A device of a class whose transfers are not limited: counted nowhere.
  DATA_OTHER_DEVICE = 6,
};

// The objects of "transfers.db": one row (id 1) of byte counters and one of file
// counters, each with the period it belongs to. Ends with an entry whose name is
// null.
extern const DbObjectInfo TRANSFERS_DB[];

// What leaves the computer per channel (applications, USB storage, network
// shares), as bytes and as files, within a repeating period, and whether the
// administrator's limits are reached. The counters live in memory and are stored
// in "transfers.db" by whoever asks (the device checker, when it ends), by a clear
// that is told to save, and when the quota ends; they come back from there at the
// next start. Every counter is used under one recursive lock, so that a
// check may clear while holding it. The switches and limits are settings, read at
// each use.
class TransferQuota : NonCopyable {
 public:
  // "Now" in seconds since 1970; replaceable so that tests choose the time.
  using Clock = std::function<time_t()>;

  // What checkTransferredDataStatus reports.
  enum Status : int {
    // No channel of that kind is switched on.
    STATUS_NOT_COUNTED = 0,
    STATUS_WITHIN_LIMIT = 1,
    STATUS_FILE_LIMIT_EXCEEDED = 2,
    STATUS_DATA_LIMIT_EXCEEDED = 3,
    // The period ended: the counters were cleared (not stored) and a new one began.
    STATUS_PERIOD_EXPIRED = 4,
    STATUS_UNKNOWN_TRANSFER = 5,
  };

  // Opens (or creates, owner-only) "transfers.db" in `folder` and loads both rows.
  // A database that cannot be opened leaves every counter at 0: the quota then
  // counts in memory only.
  TransferQuota(OptionsStore& options, const char* folder);
  // Stores both rows, then closes the database.
  ~TransferQuota();

  // Zeroes every counter and starts a new period now; `save` also stores both
  // rows. Marks transfers as not blocked: "is_block_transfers" and
  // "limit.reached.delivered" become "0".
  void clearTransferredData(bool save);

  // Adds one file (TRANSFER_FILES) or `size` bytes (TRANSFER_BYTES) to a channel's
  // counter when that channel's switch for it is 1; DATA_CLEAR and
  // DATA_CLEAR_AND_STORE clear as clearTransferredData(false) and (true) do,
  // whatever the transfer type. False only for a DataType outside those five.
  bool updateTransferredData(TransferType transfer, DataType data, int64_t size);
  // A Status for the files (TRANSFER_FILES) or bytes (TRANSFER_BYTES) counted on
  // the switched-on channels; with an exceeded limit `amount` becomes their total,
  // otherwise it is left alone.
  int checkTransferredDataStatus(TransferType transfer, int64_t& amount);

  // Store the row of file counters or of byte counters; false, logged, when it
  // was not stored (the counters stay in memory).
  bool writeFilesToDb();
  bool writeTransfersToDb();
  // Load the row of byte counters or of file counters; false when there is none.
  bool readDataFromDb();
  bool readFilesFromDb();

  void setClock(const Clock& clock);

 private:
  // One row as stored: the application, network-share and USB counters, then
  // the period.
  struct StoredRow {
    int64_t application;
    int64_t networkShare;
    int64_t usbStorage;
    int32_t timeInterval;
    int64_t startTime;
  };

  // The row that `sql` selects; false when there is none. With the lock held.
  bool loadRow(const char* sql, StoredRow& row);
  // Stores the row of id 1 that `sql` writes, with the period. With the lock held.
  bool storeRow(const char* sql, int64_t application, int64_t networkShare, int64_t usbStorage);
  time_t now() const { return clock_(); }
  // Whether `key` switches counting on for a channel (the value 1).
  bool switchedOn(const char* key) const;

  OptionsStore& options_;
  std::string folder_;
  std::unique_ptr<DbConnection> db_;
  RecursiveMutex lock_;
  int64_t appData_ = 0;
  int64_t nsData_ = 0;
  int64_t usbData_ = 0;
  int32_t appFiles_ = 0;
  int32_t nsFiles_ = 0;
  int32_t usbFiles_ = 0;
  // Stored back as it was read: nothing in the agent sets it.
  int32_t timeInterval_ = 0;
  // Start of the current period, seconds since 1970; 0 until the first clear.
  int64_t startTime_ = 0;
  Clock clock_;
};

}  // namespace qvp
