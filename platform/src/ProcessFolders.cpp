#include "ProcessFolders.h"

#include <dirent.h>

#include <cstdlib>
#include <string>

namespace qvp_platform_detail {

bool forEachProcess(const std::function<bool(pid_t pid)>& visit) {
  DIR* processes = opendir("/proc");
  if (processes == nullptr) return false;
  while (const dirent* process = readdir(processes)) {
    char* end = nullptr;
    const long pid = strtol(process->d_name, &end, 10);
    if (end == process->d_name || *end != '\0') continue;
    if (!visit(static_cast<pid_t>(pid))) break;
  }
  closedir(processes);
  return true;
}

bool forEachDescriptor(pid_t pid, const std::function<bool(int folder, const char* name)>& visit) {
  DIR* descriptors = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (descriptors == nullptr) return false;
  const int folder = dirfd(descriptors);
  while (const dirent* descriptor = readdir(descriptors)) {
    if (descriptor->d_name[0] == '.') continue;
    if (!visit(folder, descriptor->d_name)) break;
  }
  closedir(descriptors);
  return true;
}

}  // namespace qvp_platform_detail
