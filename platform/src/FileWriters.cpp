#include <FileWriters.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ProcessFolders.h"

namespace {

// The open flags that /proc/<pid>/fdinfo/<fd> gives in octal; -1 when the
// descriptor went away meanwhile.
long openFlags(const std::string& fdinfo) {
  FILE* file = fopen(fdinfo.c_str(), "re");
  if (file == nullptr) return -1;
  char line[128];
  long flags = -1;
  while (fgets(line, sizeof line, file) != nullptr) {
    if (strncmp(line, "flags:", 6) == 0) {
      flags = strtol(line + 6, nullptr, 8);
      break;
    }
  }
  fclose(file);
  return flags;
}

// Whether process `pid` holds the file `device`/`inode` open for writing.
bool writes(pid_t pid, dev_t device, ino_t inode) {
  bool found = false;
  qvp_platform_detail::forEachDescriptor(pid, [&](int folder, const char* name) {
    // Only descriptors of files in a file system can be the file: sockets,
    // pipes and the like are passed over unexamined.
    char target[16];
    const ssize_t length = readlinkat(folder, name, target, sizeof target);
    if (length <= 0 || target[0] != '/') return true;
    struct stat status;
    if (fstatat(folder, name, &status, 0) != 0) return true;
    if (status.st_dev != device || status.st_ino != inode) return true;
    const long flags = openFlags("/proc/" + std::to_string(pid) + "/fdinfo/" + name);
    found = flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
    return !found;
  });
  return found;
}

}  // namespace

extern "C" int file_writing_processes(int descriptor, pid_t* writers, int capacity) {
  struct stat file;
  if (fstat(descriptor, &file) != 0) return -1;
  std::vector<pid_t> found;
  const bool listed = qvp_platform_detail::forEachProcess([&](pid_t pid) {
    if (writes(pid, file.st_dev, file.st_ino)) found.push_back(pid);
    return true;
  });
  if (!listed) return -1;
  for (size_t index = 0; index < found.size() && static_cast<int>(index) < capacity; ++index) {
    writers[index] = found[index];
  }
  return static_cast<int>(found.size());
}
