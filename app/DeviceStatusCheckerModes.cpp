#include "app/DeviceStatusChecker.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "app/NetInterfaces.h"
#include "fsevent/FsEvent.h"
#include "src/base/events/Event.h"
#include "src/base/events/EventTypes.h"
#include "src/base/ipc/IpcServer.h"
#include "src/base/QvpContext.h"
#include "src/util/Logger.h"

namespace qvp {

namespace {

// Names of the interfaces switched off for a transfer limit and not yet back
// on, each followed by ";". Committed, so that a restart switches them on again.
const char INTERFACES_OPTION[] = "interfaces";
const char BLOCK_TRANSFERS_OPTION[] = "is_block_transfers";
const char LIMIT_DELIVERED_OPTION[] = "limit.reached.delivered";
const char NAME_END = ';';

// Switches the interfaces off while transfers are blocked.
const int ACTION_INTERFACES_OFF = 2;
// Only tells the user: transfers go on.
const int ACTION_NOTIFY_ONLY = 3;

// A clear request ignores the transfer type.
const TransferType ANY_TRANSFER = static_cast<TransferType>(2);

// The names of a stored list; a name without its ";" is not taken.
std::vector<std::string> storedNames(const std::string& list) {
  std::vector<std::string> names;
  size_t start = 0;
  for (size_t end = list.find(NAME_END); end != std::string::npos; end = list.find(NAME_END, start)) {
    if (end > start) names.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

void DeviceStatusChecker::checkNetworkConnections(OptionsStore& options) {
  std::string blocked;
  options.getVolatileOption(BLOCK_TRANSFERS_OPTION, blocked, "0");
  std::string stored;
  options.getOptionString(INTERFACES_OPTION, stored, "");

  if (blocked == "0") {
    if (stored.empty()) return;
    options.removeOption(INTERFACES_OPTION, true);
    for (const std::string& name : storedNames(stored)) NetInterfaces::setInterfaceStatus(name, true);
    return;
  }
  if (options.getOptionInt("transfer.limit.action", 0) != ACTION_INTERFACES_OFF) return;

  // The stored list keeps what earlier calls, or an earlier process, switched
  // off: names are only added until the release switches them all on.
  std::vector<std::string> names = storedNames(stored);
  bool added = false;
  for (const std::string& name : NetInterfaces::getInterestingInterfaces(INTERFACE_UP)) {
    if (!NetInterfaces::setInterfaceStatus(name, false)) continue;
    rememberDisabledInterface(name);
    if (contains(names, name)) continue;
    names.push_back(name);
    added = true;
  }
  if (!added) return;
  std::string list;
  for (const std::string& name : names) list += name + NAME_END;
  options.setOptionString(INTERFACES_OPTION, list.c_str(), true);
}

bool DeviceStatusChecker::rememberDisabledInterface(const std::string& name) {
  if (contains(disabledInterfaces_, name)) return false;
  disabledInterfaces_.push_back(name);
  return true;
}

void DeviceStatusChecker::checkTransfersPolicies(QvpContext* context) {
  OptionsStore& options = context->options();
  TransferQuota& quota = context->transferQuota();
  CapScannersPool& scanners = context->scannersPool();

  // Read before the counters are cleared: clearing marks transfers unblocked,
  // and rights deployed while they were blocked must be deployed again.
  std::string wasBlocked;
  options.getVolatileOption(BLOCK_TRANSFERS_OPTION, wasBlocked, "0");
  const int useDataPolicies = options.getOptionInt("use.datatransfer.pols", 0);
  const int useFilePolicies = options.getOptionInt("use.filetransfer.pols", 0);
  if (useDataPolicies == 0 && useFilePolicies == 0) {
    quota.updateTransferredData(ANY_TRANSFER, DATA_CLEAR, 0);
    scanners.setBlockAllTransfers(false);
    options.setVolatileOption(LIMIT_DELIVERED_OPTION, "0");
  }

  int64_t amount = 0;
  int status = TransferQuota::STATUS_NOT_COUNTED;
  if (useDataPolicies == 1) {
    status = quota.checkTransferredDataStatus(TRANSFER_BYTES, amount);
  } else if (useFilePolicies == 1) {
    status = quota.checkTransferredDataStatus(TRANSFER_FILES, amount);
  }

  if (status == TransferQuota::STATUS_NOT_COUNTED) {
    options.setVolatileOption(BLOCK_TRANSFERS_OPTION, "0");
    options.setVolatileOption(LIMIT_DELIVERED_OPTION, "0");
    scanners.setBlockAllTransfers(false);
    if (wasBlocked == "1") redeploy(*context, RightsList::DEPLOY_TRANSFER_LIMITS);
    return;
  }
  if (status == TransferQuota::STATUS_PERIOD_EXPIRED) {
    QLOG_DEBUG("Transfer time expired. Clearing counters...");
    if (wasBlocked == "0") return;
    options.setVolatileOption(BLOCK_TRANSFERS_OPTION, "0");
    scanners.setBlockAllTransfers(false);
    redeploy(*context, RightsList::DEPLOY_TRANSFER_LIMITS);
    return;
  }
  if (status != TransferQuota::STATUS_FILE_LIMIT_EXCEEDED && status != TransferQuota::STATUS_DATA_LIMIT_EXCEEDED) {
    return;
  }

  const int action = options.getOptionInt("transfer.limit.action", 0);
  bool redeployNeeded = false;
  if (wasBlocked != "1") {
    options.setVolatileOption(BLOCK_TRANSFERS_OPTION, "1");
    // Only the application channels decide whether the scanners block everything.
    bool blockAll = false;
    if (options.getOptionInt("app.file.transfers", 0) != 0) {
      blockAll = action != ACTION_NOTIFY_ONLY;
    } else {
      blockAll = action != ACTION_NOTIFY_ONLY && options.getOptionInt("app.data.transfers", 0) != 0;
    }
    scanners.setBlockAllTransfers(blockAll);
    QLOG_DEBUG("File/Data transfer reached");
    redeployNeeded = true;
  }

  // One event and one message per episode: the flag goes back to "0" when the
  // counters are cleared or the limits are switched off.
  std::string delivered;
  options.getVolatileOption(LIMIT_DELIVERED_OPTION, delivered, "");
  if (delivered == "0") {
    options.setVolatileOption(LIMIT_DELIVERED_OPTION, "1");
    FsEvent event;
    event.eventType = EVENT_TRANSFER_LIMIT_REACHED;
    event.path = status == TransferQuota::STATUS_DATA_LIMIT_EXCEEDED ? "data_size" : "file_count";
    event.setFileSize(amount);
    sendNotifierRequest(action == ACTION_NOTIFY_ONLY ? "transfer_limit:Transfer Limit reached"
                                                     : "transfer_limit:Transfer Limit reached. File transfers blocked.");
    context->eventsLog().addEvent(Event(&event, nullptr));
  }

  if (redeployNeeded) redeploy(*context, RightsList::DEPLOY_TRANSFER_LIMITS);
}

}  // namespace qvp
