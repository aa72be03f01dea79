#pragma once
// A small tmpfs (8 MiB unless told otherwise, as mount's "size=" takes it)
// mounted for a test where a removable volume or a small file system would be,
// and unmounted when the object goes. Needs root; `refusal` tells why not
// otherwise.

#include <string>

#include "support/ChildProcess.h"
#include "support/TempRoot.h"

namespace qvp_test {

struct MountedVolume {
  explicit MountedVolume(const std::string& folder, const std::string& size = "8m") : path(folder) {
    makeDirectories(path);
    const RunResult mounted = runToEnd("/bin/mount", {"-t", "tmpfs", "-o", "size=" + size, "tmpfs", path});
    if (mounted.exitCode != 0) refusal = "mount: " + mounted.output;
  }
  // Mounts it again read-only; false when that failed.
  bool makeReadOnly() const { return runToEnd("/bin/mount", {"-o", "remount,ro", path}).exitCode == 0; }
  ~MountedVolume() {
    if (refusal.empty()) runToEnd("/bin/umount", {"-l", path});
  }
  MountedVolume(const MountedVolume&) = delete;
  MountedVolume& operator=(const MountedVolume&) = delete;

  std::string path;
  std::string refusal;  // empty when mounted
};

}  // namespace qvp_test
