#include "src/dlp/cap/TransferQuota.h"

#include "src/util/Logger.h"
#include "src/util/OptionsStore.h"

namespace qvp {

void TransferQuota::clearTransferredData(bool save) {
  ++clearRequests_;
  (void)save;
  options_.setVolatileOption("is_block_transfers", "0");
  options_.setVolatileOption("limit.reached.delivered", "0");
  QLOG_DEBUG("Transferred data&files were cleared");
}

bool TransferQuota::updateTransferredData(TransferType transfer, DataType data, int64_t size) {
  {
    std::lock_guard<std::mutex> guard(updatesLock_);
    if (updates_.size() == MAX_KEPT_UPDATES) updates_.erase(updates_.begin());
    updates_.push_back(Update{transfer, data, size});
  }
  if (data == DATA_CLEAR || data == DATA_CLEAR_AND_STORE) clearTransferredData(data == DATA_CLEAR_AND_STORE);
  return data >= DATA_APPLICATION && data <= DATA_CLEAR_AND_STORE;
}

int TransferQuota::checkTransferredDataStatus(TransferType transfer, int64_t& amount) {
  if (transfer != TRANSFER_FILES && transfer != TRANSFER_BYTES) return STATUS_UNKNOWN_TRANSFER;
  const int status = standInStatus_[transfer];
  if (status == STATUS_PERIOD_EXPIRED) {
    clearTransferredData(false);
  } else if (status == STATUS_FILE_LIMIT_EXCEEDED || status == STATUS_DATA_LIMIT_EXCEEDED) {
    amount = standInAmount_[transfer];
  }
  return status;
}

bool TransferQuota::writeFilesToDb() {
  ++counterWrites_;
  return false;
}

bool TransferQuota::writeTransfersToDb() {
  ++counterWrites_;
  return false;
}

void TransferQuota::setStandInStatus(TransferType transfer, int status, int64_t amount) {
  if (transfer != TRANSFER_FILES && transfer != TRANSFER_BYTES) return;
  standInStatus_[transfer] = status;
  standInAmount_[transfer] = amount;
}

}  // namespace qvp
