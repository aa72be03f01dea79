#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "src/util/NonCopyable.h"
#include "src/util/trusted_devices/DeviceRights.h"

struct statfs;

namespace qvp {

// The network file systems mounted now: their device numbers (file events on
// shares), their mount points and share names (which share a file lies on), the
// file-authorization entries of the last refresh, and the shares excluded from
// content scanning by "exclude.network.shares".
//
// Three reader-writer locks, each taken alone and released before the next is
// taken, so no two are ever held together and there is no order to keep.
class NetworkShareManager : NonCopyable {
 public:
  // Reads the mount table again. When both lists are given and `right` is not
  // DEVICE_RIGHT_ANY, the file-authorization entries of the shares are computed
  // for `right`: entries that are new go to `toAdd`, entries that went away to
  // `toRemove`. True when the mount points of the shares changed since the last
  // refresh; false, with nothing changed, when the mount table cannot be read.
  bool refreshMountedNetShareDevs(std::vector<std::string>* toAdd, std::vector<std::string>* toRemove,
                                  DeviceRight right);

  // True for the file-system types of network shares.
  static bool isSupportedFs(const std::string& fsType);

  // Normalises `value` in place ('\' becomes '/', everything lower case) and makes
  // its ';'-ended pieces the list of ignored shares.
  void refreshIgnoredNetShList(std::string& value);

  // The device numbers of the shares found by the last refresh.
  std::set<int32_t> getMountedNetShareDevs() const;

  // True when `path` begins with the mount point of a share and is longer.
  bool isNetworkShareFile(const std::string& path) const;

  // True when `path` lies on a share whose share name, followed by the rest of the
  // path, begins with an ignored entry (case-insensitive).
  bool isWhitelistedNetworkShare(std::string path) const;

  // True, with `shareName` set, when `path` lies inside the mount point of a share
  // that has a share name; otherwise false and `shareName` is left as it was.
  bool getNetworkShareName(const std::string& path, std::string& shareName) const;

 private:
  // Replaces the file-authorization entries with those of `mounts` for `right` and
  // reports the differences. Runs with namesLock_ held exclusively.
  void getChangedNetShareItems(const struct statfs* mounts, int count, std::vector<std::string>* toAdd,
                               std::vector<std::string>* toRemove, DeviceRight right);

  mutable std::shared_mutex devicesLock_;  // guards shareDevices_ and mountSignature_
  std::set<int32_t> shareDevices_;
  std::string mountSignature_;

  mutable std::shared_mutex namesLock_;            // guards shareNames_ and kauthEntries_
  std::map<std::string, std::string> shareNames_;  // mount point -> share name
  std::vector<std::string> kauthEntries_;

  mutable std::shared_mutex ignoredLock_;   // guards ignoredShares_
  std::vector<std::string> ignoredShares_;  // lower case, '/' separators
};

}  // namespace qvp
