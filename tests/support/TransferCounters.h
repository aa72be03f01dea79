#pragma once
// "transfers.db" as an administrator's sqlite3 sees it, and a counted file that
// makes a later clear of the counters visible there.

#include <string>

#include "db/DbTestSupport.h"
#include "src/dlp/cap/scanners/TransferQuota.h"
#include "src/util/OptionsStore.h"

namespace qvp_test {

// The stored file counters of "transfers.db" in `folder`, "app|ns|usb" and a line
// feed; empty while no row is stored.
inline std::string storedFileCounters(const std::string& folder) {
  return runSqliteTool(folder + "/transfers.db", "select app_files, ns_files, usb_files from transferred_files;");
}

// Whether both rows of "transfers.db" in `folder` are stored.
inline bool bothCounterRowsStored(const std::string& folder) {
  return runSqliteTool(folder + "/transfers.db",
                       "select count(*) from transferred_data; select count(*) from transferred_files;") == "1\n1\n";
}

// Counts one file on the application channel, switched on for it (unsaved), so
// that a clear that stores leaves "0|0|0" where a plain store leaves "1|0|0".
inline void countOneApplicationFile(qvp::OptionsStore& options, qvp::TransferQuota& quota) {
  options.setOptionString("app.file.transfers", "1", false);
  quota.updateTransferredData(qvp::TRANSFER_FILES, qvp::DATA_APPLICATION, 0);
}

}  // namespace qvp_test
