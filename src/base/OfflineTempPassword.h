#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "src/util/NonCopyable.h"

namespace qvp {

class DbConnection;
class DevicesList;
class OptionsStore;

// The store of offline temporary passwords. This build accepts and holds no
// passwords: loading finds none, no device matches one and no rights lines come
// from them.
class OfflineTempPassword : NonCopyable {
 public:
  OfflineTempPassword(DbConnection& db, OptionsStore& options, DevicesList& devices) {
    (void)db;
    (void)options;
    (void)devices;
  }

  // Counts (bits 48-63: rows dropped) and flags of a load; nothing is loaded here.
  std::pair<uint64_t, uint32_t> load() { return {0, 0}; }
  // Passwords in effect now; none in this build.
  size_t activePasswordCount() const { return 0; }
  // Writing the table is not part of this build.
  bool save() { return false; }
  bool matchDevice(int deviceType, unsigned vendorId, unsigned productId, const char* serial) {
    (void)deviceType;
    (void)vendorId;
    (void)productId;
    (void)serial;
    return false;
  }
  void getAssociatedRightItems(std::string& rightsText, bool& hasGlobal, char separator) {
    (void)separator;
    rightsText.clear();
    hasGlobal = false;
  }
};

}  // namespace qvp
