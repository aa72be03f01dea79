#pragma once
// A small tmpfs mounted for a test where a removable volume would be mounted, and
// unmounted when the object goes. Needs root; `refusal` tells why not otherwise.

#include <string>

#include "support/ChildProcess.h"
#include "support/TempRoot.h"

namespace qvp_test {

struct MountedVolume {
  explicit MountedVolume(const std::string& folder) : path(folder) {
    makeDirectories(path);
    const RunResult mounted = runToEnd("/bin/mount", {"-t", "tmpfs", "-o", "size=8m", "tmpfs", path});
    if (mounted.exitCode != 0) refusal = "mount: " + mounted.output;
  }
  ~MountedVolume() {
    if (refusal.empty()) runToEnd("/bin/umount", {"-l", path});
  }
  MountedVolume(const MountedVolume&) = delete;
  MountedVolume& operator=(const MountedVolume&) = delete;

  std::string path;
  std::string refusal;  // empty when mounted
};

}  // namespace qvp_test
