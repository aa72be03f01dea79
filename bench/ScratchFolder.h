#pragma once

// A fresh folder on a memory file system (/dev/shm, else /tmp), so that a
// benchmark measures the code rather than the disk.

#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace qvp_bench {

// The new folder's path, named after `name`; empty when none could be made.
inline std::string memoryScratchFolder(const std::string& name) {
  const std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string folder = base + "/qvp-" + name + "-XXXXXX";
  if (mkdtemp(&folder[0]) == nullptr) return std::string();
  return folder;
}

}  // namespace qvp_bench
