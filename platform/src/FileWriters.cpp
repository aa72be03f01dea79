#include <FileWriters.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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

// Whether process `pid` holds the file `device`/`inode` open for writing
// through one of its descriptors.
bool writesThroughDescriptor(pid_t pid, dev_t device, ino_t inode) {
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

// One line of /proc/<pid>/maps: the region, its protection and sharing, and
// the file it maps (device and inode; 0 for memory of no file).
struct Region {
  unsigned long start = 0;
  unsigned long end = 0;
  char permissions[5] = {};
  unsigned int major = 0;
  unsigned int minor = 0;
  unsigned long inode = 0;
};

bool parseRegion(const char* line, Region& region) {
  unsigned long offset = 0;
  return sscanf(line, "%lx-%lx %4s %lx %x:%x %lu", &region.start, &region.end, region.permissions, &offset,
                &region.major, &region.minor, &region.inode) == 7;
}

// Whether the shared region starting at `start`, mapped without write
// protection now, may be made writable (VmFlags "mw"): the file was opened for
// writing when it was mapped, and mprotect can give the region write access.
bool regionMayWrite(pid_t pid, unsigned long start) {
  FILE* file = fopen(("/proc/" + std::to_string(pid) + "/smaps").c_str(), "re");
  if (file == nullptr) return false;
  char* line = nullptr;
  size_t room = 0;
  bool inRegion = false;
  bool mayWrite = false;
  while (getline(&line, &room, file) > 0) {
    Region region;
    if (parseRegion(line, region)) {
      if (inRegion) break;
      inRegion = region.start == start;
      continue;
    }
    if (inRegion && strncmp(line, "VmFlags:", 8) == 0) {
      mayWrite = strstr(line, " mw") != nullptr;
      break;
    }
  }
  free(line);
  fclose(file);
  return mayWrite;
}

// Whether process `pid` maps the file `device`/`inode` shared with write
// access, now or by a later mprotect: its stores reach the file with no
// descriptor open and, on a dirty page, without moving its modification time.
bool writesThroughMapping(pid_t pid, dev_t device, ino_t inode) {
  FILE* file = fopen(("/proc/" + std::to_string(pid) + "/maps").c_str(), "re");
  if (file == nullptr) return false;
  char* line = nullptr;
  size_t room = 0;
  std::vector<unsigned long> readOnlyShared;
  bool found = false;
  while (!found && getline(&line, &room, file) > 0) {
    Region region;
    if (!parseRegion(line, region) || region.inode != inode || makedev(region.major, region.minor) != device) continue;
    if (region.permissions[3] != 's') continue;
    if (region.permissions[1] == 'w') {
      found = true;
    } else {
      readOnlyShared.push_back(region.start);
    }
  }
  free(line);
  fclose(file);
  for (size_t index = 0; !found && index < readOnlyShared.size(); ++index) {
    found = regionMayWrite(pid, readOnlyShared[index]);
  }
  return found;
}

}  // namespace

extern "C" int file_writing_processes(int descriptor, pid_t* writers, int capacity) {
  struct stat file;
  if (fstat(descriptor, &file) != 0) return -1;
  std::vector<pid_t> found;
  const bool listed = qvp_platform_detail::forEachProcess([&](pid_t pid) {
    if (writesThroughDescriptor(pid, file.st_dev, file.st_ino) || writesThroughMapping(pid, file.st_dev, file.st_ino)) {
      found.push_back(pid);
    }
    return true;
  });
  if (!listed) return -1;
  for (size_t index = 0; index < found.size() && static_cast<int>(index) < capacity; ++index) {
    writers[index] = found[index];
  }
  return static_cast<int>(found.size());
}
