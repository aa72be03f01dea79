#pragma once

// A fresh folder on a memory file system (/dev/shm, else /tmp), so that a
// benchmark measures the code rather than the disk.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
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

// Fills `root` with `folders` folders "folderF" of `filesPerFolder` empty files
// "documentI.txt" each, the shape of a user's tree that walks are timed on;
// false when one could not be made.
inline bool makeEmptyFileTree(const std::string& root, int folders, int filesPerFolder) {
  for (int f = 0; f < folders; ++f) {
    const std::string sub = root + "/folder" + std::to_string(f);
    if (mkdir(sub.c_str(), 0700) != 0) return false;
    for (int i = 0; i < filesPerFolder; ++i) {
      const int file = open((sub + "/document" + std::to_string(i) + ".txt").c_str(), O_WRONLY | O_CREAT, 0600);
      if (file < 0) return false;
      close(file);
    }
  }
  return true;
}

}  // namespace qvp_bench
