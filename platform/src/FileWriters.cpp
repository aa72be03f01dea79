#include <FileWriters.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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
bool writes(const char* pid, dev_t device, ino_t inode) {
  const std::string process = std::string("/proc/") + pid;
  DIR* descriptors = opendir((process + "/fd").c_str());
  if (descriptors == nullptr) return false;  // gone, or a kernel thread
  const int folder = dirfd(descriptors);
  bool found = false;
  while (!found) {
    const dirent* entry = readdir(descriptors);
    if (entry == nullptr) break;
    if (entry->d_name[0] == '.') continue;
    // Only descriptors of files in a file system can be the file: sockets,
    // pipes and the like are passed over unexamined.
    char target[16];
    const ssize_t length = readlinkat(folder, entry->d_name, target, sizeof target);
    if (length <= 0 || target[0] != '/') continue;
    struct stat status;
    if (fstatat(folder, entry->d_name, &status, 0) != 0) continue;
    if (status.st_dev != device || status.st_ino != inode) continue;
    const long flags = openFlags(process + "/fdinfo/" + entry->d_name);
    found = flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
  }
  closedir(descriptors);
  return found;
}

}  // namespace

extern "C" int file_writing_processes(int descriptor, pid_t* writers, int capacity) {
  struct stat file;
  if (fstat(descriptor, &file) != 0) return -1;
  DIR* processes = opendir("/proc");
  if (processes == nullptr) return -1;
  std::vector<pid_t> found;
  while (const dirent* process = readdir(processes)) {
    char* end = nullptr;
    const long pid = strtol(process->d_name, &end, 10);
    if (end == process->d_name || *end != '\0') continue;
    if (writes(process->d_name, file.st_dev, file.st_ino)) found.push_back(static_cast<pid_t>(pid));
  }
  closedir(processes);
  for (size_t index = 0; index < found.size() && static_cast<int>(index) < capacity; ++index) {
    writers[index] = found[index];
  }
  return static_cast<int>(found.size());
}
