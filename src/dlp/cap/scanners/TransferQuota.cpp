#include "src/dlp/cap/scanners/TransferQuota.h"

#include <cstdlib>
#include <limits>
#include <mutex>
#include <string>

#include "src/db/DbConnection.h"
#include "src/db/DbStatement.h"
#include "src/util/Logger.h"
#include "src/util/OptionsStore.h"

namespace qvp {

// The stored definitions are what the schema check compares at every open: a
// changed character here makes it drop and recreate the table, counters and all.
const DbObjectInfo TRANSFERS_DB[] = {
    {"transferred_data", "table",
     "create table transferred_data (\n"
     "id INTEGER NOT NULL,\n"
     "app_data INTEGER NOT NULL,\n"
     "ns_data INTEGER NOT NULL,\n"
     "usb_data INTEGER NOT NULL,\n"
     "time_interval INTEGER NOT NULL,\n"
     "start_time INTEGER NOT NULL,\n"
     "PRIMARY KEY(id)\n"
     ")\n"},
    {"transferred_files", "table",
     "create table transferred_files (\n"
     "id INTEGER NOT NULL,\n"
     "app_files INTEGER NOT NULL,\n"
     "ns_files INTEGER NOT NULL,\n"
     "usb_files INTEGER NOT NULL,\n"
     "time_interval INTEGER NOT NULL,\n"
     "start_time INTEGER NOT NULL,\n"
     "PRIMARY KEY(id)\n"
     ")\n"},
    {nullptr, nullptr, nullptr},
};

namespace {

const char DATABASE_FILE_NAME[] = "transfers.db";
const char BLOCK_TRANSFERS_OPTION[] = "is_block_transfers";
const char LIMIT_DELIVERED_OPTION[] = "limit.reached.delivered";
const char INTERVAL_OPTION[] = "transfers.interval";
const char MAX_DATA_OPTION[] = "max.data.transferred";
const char MAX_FILES_OPTION[] = "max.files.transferred";
constexpr int DEFAULT_MAX_FILES = std::numeric_limits<int32_t>::max();
constexpr int64_t BYTES_PER_MEBIBYTE = 1048576;
constexpr int64_t SECONDS_PER_HOUR = 3600;

const char READ_DATA_SQL[] = "SELECT app_data, ns_data, usb_data, time_interval, start_time FROM transferred_data";
const char READ_FILES_SQL[] = "SELECT app_files, ns_files, usb_files, time_interval, start_time FROM transferred_files";
const char WRITE_DATA_SQL[] =
    "insert or replace into transferred_data (id, app_data, ns_data, usb_data, time_interval, start_time)  "
    "values (1,?,?,?,?,?)";
const char WRITE_FILES_SQL[] =
    "insert or replace into transferred_files (id, app_files, ns_files, usb_files, time_interval, start_time)  "
    "values (1,?,?,?,?,?)";

// The switches of one kind of counting, in channel order: application, USB
// storage, network share.
struct ChannelSwitches {
  const char* application;
  const char* usbStorage;
  const char* networkShare;
};
const ChannelSwitches FILE_SWITCHES = {"app.file.transfers", "usb.file.transfers", "ns.file.transfers"};
const ChannelSwitches DATA_SWITCHES = {"app.data.transfers", "usb.data.transfers", "ns.data.transfers"};

// Counters stop at their largest value: wrapping round to a negative total would
// turn a reached limit back into one far off.
int64_t saturatingSum(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

void countOneFile(int32_t& counter) {
  if (counter < std::numeric_limits<int32_t>::max()) ++counter;
}

// A file counter as stored: a value outside the counter's range (the column
// takes any integer) is held at the nearest end.
int32_t fileCount(int64_t stored) {
  if (stored > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (stored < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(stored);
}

// The data limit in MiB, read as an unsigned 32-bit number ("-1" is the
// largest); absent it is 0.
uint32_t dataLimitMebibytes(const OptionsStore& options) {
  std::string text;
  if (!options.getOptionString(MAX_DATA_OPTION, text, "")) return 0;
  return static_cast<uint32_t>(std::strtoull(text.c_str(), nullptr, 10));
}

}  // namespace

TransferQuota::TransferQuota(OptionsStore& options, const char* folder)
    : options_(options), folder_(folder != nullptr ? folder : ""), clock_([] { return time(nullptr); }) {
  std::string path = folder_;
  if (!path.empty() && path.back() != '/') path += '/';
  path += DATABASE_FILE_NAME;
  db_.reset(new DbConnection(path, TRANSFERS_DB));
  readDataFromDb();
  readFilesFromDb();
}

TransferQuota::~TransferQuota() {
  writeTransfersToDb();
  writeFilesToDb();
  db_.reset();
}

void TransferQuota::setClock(const Clock& clock) {
  std::lock_guard<RecursiveMutex> guard(lock_);
  clock_ = clock;
}

bool TransferQuota::switchedOn(const char* key) const { return options_.getOptionInt(key, 0) == 1; }

bool TransferQuota::loadRow(const char* sql, StoredRow& stored) {
  if (!db_->isConnected()) return false;
  DbStatement statement = db_->createStatement(sql);
  const DbRowProxy row = statement.uniqueResult();
  if (statement.stepFailed()) {
    QLOG_ERROR("The stored transfer counts could not be read; the counts in force stay");
    return false;
  }
  if (row.isInvalid()) return false;
  stored.application = row.getInt64(0);
  stored.networkShare = row.getInt64(1);
  stored.usbStorage = row.getInt64(2);
  stored.timeInterval = row.getInt(3);
  stored.startTime = row.getInt64(4);
  return true;
}

bool TransferQuota::storeRow(const char* sql, int64_t application, int64_t networkShare, int64_t usbStorage) {
  DbStatement statement = db_->createStatement(sql);
  statement.setInt64(1, application);
  statement.setInt64(2, networkShare);
  statement.setInt64(3, usbStorage);
  statement.setInt(4, timeInterval_);
  statement.setInt64(5, startTime_);
  return statement.execute();
}

bool TransferQuota::readDataFromDb() {
  // The quota's lock before the connection's, as the stores take them.
  std::lock_guard<RecursiveMutex> guard(lock_);
  StoredRow row;
  if (!loadRow(READ_DATA_SQL, row)) return false;
  appData_ = row.application;
  nsData_ = row.networkShare;
  usbData_ = row.usbStorage;
  timeInterval_ = row.timeInterval;
  startTime_ = row.startTime;
  return true;
}

bool TransferQuota::readFilesFromDb() {
  std::lock_guard<RecursiveMutex> guard(lock_);
  StoredRow row;
  if (!loadRow(READ_FILES_SQL, row)) return false;
  appFiles_ = fileCount(row.application);
  nsFiles_ = fileCount(row.networkShare);
  usbFiles_ = fileCount(row.usbStorage);
  // Read after the byte counters' row: where the two disagree, this one holds.
  timeInterval_ = row.timeInterval;
  startTime_ = row.startTime;
  return true;
}

bool TransferQuota::writeTransfersToDb() {
  std::lock_guard<RecursiveMutex> guard(lock_);
  QLOG_DEBUG("Commit to DB transferred data: CAP: %llu, NS: %llu USB: %llu ", static_cast<unsigned long long>(appData_),
             static_cast<unsigned long long>(nsData_), static_cast<unsigned long long>(usbData_));
  if (!storeRow(WRITE_DATA_SQL, appData_, nsData_, usbData_)) {
    QLOG_ERROR("Failed to update 'transferred_data'");
    return false;
  }
  return true;
}

bool TransferQuota::writeFilesToDb() {
  std::lock_guard<RecursiveMutex> guard(lock_);
  QLOG_DEBUG("Commit to DB transferred files: APP: %d, NS: %d USB: %d", appFiles_, nsFiles_, usbFiles_);
  if (!storeRow(WRITE_FILES_SQL, appFiles_, nsFiles_, usbFiles_)) {
    QLOG_ERROR("Failed to update 'transferred_files'");
    return false;
  }
  return true;
}

bool TransferQuota::updateTransferredData(TransferType transfer, DataType data, int64_t size) {
  if (data == DATA_CLEAR || data == DATA_CLEAR_AND_STORE) {
    clearTransferredData(data == DATA_CLEAR_AND_STORE);
    return true;
  }
  if (data != DATA_APPLICATION && data != DATA_USB_STORAGE && data != DATA_NETWORK_SHARE) return false;
  if (transfer != TRANSFER_BYTES && transfer != TRANSFER_FILES) return true;

  const ChannelSwitches& switches = transfer == TRANSFER_BYTES ? DATA_SWITCHES : FILE_SWITCHES;
  const char* switchKey = data == DATA_APPLICATION   ? switches.application
                          : data == DATA_USB_STORAGE ? switches.usbStorage
                                                     : switches.networkShare;
  if (!switchedOn(switchKey)) return true;

  std::lock_guard<RecursiveMutex> guard(lock_);
  if (transfer == TRANSFER_FILES) {
    countOneFile(data == DATA_APPLICATION ? appFiles_ : data == DATA_USB_STORAGE ? usbFiles_ : nsFiles_);
    const unsigned total = static_cast<unsigned>(static_cast<int64_t>(appFiles_) + nsFiles_ + usbFiles_);
    if (data == DATA_APPLICATION) {
      QLOG_DEBUG("Updating APP transferred files, total count is: %u", total);
    } else if (data == DATA_USB_STORAGE) {
      QLOG_DEBUG("Updating USB transferred files, total count is: %u", total);
    } else {
      QLOG_DEBUG("Updating NS transferred files, total count is: %u", total);
    }
    return true;
  }

  int64_t& counter = data == DATA_APPLICATION ? appData_ : data == DATA_USB_STORAGE ? usbData_ : nsData_;
  // A size below zero says nothing left the computer; it must not take back what
  // other transfers added.
  counter = saturatingSum(counter, size > 0 ? size : 0);
  const long long total = saturatingSum(saturatingSum(appData_, nsData_), usbData_);
  const unsigned shownSize = static_cast<unsigned>(size);
  if (data == DATA_APPLICATION) {
    QLOG_DEBUG("Updating APP transferred data, size: %u, transferred data (total) is: %lld", shownSize, total);
  } else if (data == DATA_USB_STORAGE) {
    QLOG_DEBUG("Updating USB transferred data, size: %u, transferred data (total) is: %lld", shownSize, total);
  } else {
    QLOG_DEBUG("Updating NS transferred data, size: %u, transferred data (total) is: %lld ", shownSize, total);
  }
  return true;
}

int TransferQuota::checkTransferredDataStatus(TransferType transfer, int64_t& amount) {
  const int64_t currentTime = now();
  if (transfer != TRANSFER_FILES && transfer != TRANSFER_BYTES) return STATUS_UNKNOWN_TRANSFER;

  const bool bytes = transfer == TRANSFER_BYTES;
  const ChannelSwitches& keys = bytes ? DATA_SWITCHES : FILE_SWITCHES;
  const int application = options_.getOptionInt(keys.application, 0);
  const int usbStorage = options_.getOptionInt(keys.usbStorage, 0);
  const int networkShare = options_.getOptionInt(keys.networkShare, 0);
  if (static_cast<int64_t>(application) + usbStorage + networkShare <= 0) return STATUS_NOT_COUNTED;

  std::lock_guard<RecursiveMutex> guard(lock_);
  const int intervalHours = options_.getOptionInt(INTERVAL_OPTION, 0);
  const int64_t interval = intervalHours * SECONDS_PER_HOUR;
  // A start stored far in the past or future (the file takes any number) gives
  // the longest span rather than one wrapped round.
  int64_t elapsed = 0;
  if (__builtin_sub_overflow(currentTime, startTime_, &elapsed)) {
    elapsed = startTime_ < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  QLOG_DEBUG("Interval is %lld, diff is: %lld", static_cast<long long>(interval), static_cast<long long>(elapsed));
  // Bytes end their period at its last second, files one second later.
  const bool periodEnded = bytes ? elapsed >= interval : elapsed > interval;
  if (intervalHours != 0 && periodEnded) {
    clearTransferredData(false);
    return STATUS_PERIOD_EXPIRED;
  }

  int64_t total = 0;
  if (bytes) {
    if (application != 0) total = saturatingSum(total, appData_);
    if (networkShare != 0) total = saturatingSum(total, nsData_);
    if (usbStorage != 0) total = saturatingSum(total, usbData_);
    if (static_cast<int64_t>(dataLimitMebibytes(options_)) * BYTES_PER_MEBIBYTE < total) {
      amount = total;
      return STATUS_DATA_LIMIT_EXCEEDED;
    }
  } else {
    if (application != 0) total += appFiles_;
    if (networkShare != 0) total += nsFiles_;
    if (usbStorage != 0) total += usbFiles_;
    if (options_.getOptionInt(MAX_FILES_OPTION, DEFAULT_MAX_FILES) < total) {
      amount = total;
      return STATUS_FILE_LIMIT_EXCEEDED;
    }
  }
  return STATUS_WITHIN_LIMIT;
}

void TransferQuota::clearTransferredData(bool save) {
  std::lock_guard<RecursiveMutex> guard(lock_);
  appData_ = nsData_ = usbData_ = 0;
  appFiles_ = nsFiles_ = usbFiles_ = 0;
  startTime_ = now();
  if (save) {
    writeTransfersToDb();
    writeFilesToDb();
  }
  options_.setVolatileOption(BLOCK_TRANSFERS_OPTION, "0");
  options_.setVolatileOption(LIMIT_DELIVERED_OPTION, "0");
  QLOG_DEBUG("Transferred data&files were cleared");
}

}  // namespace qvp
