#include <sys/sysctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "PlatformTestInterface.h"
#include "ProcessFolders.h"

namespace {

// macOS 10.15 runs Darwin 19.
std::mutex g_releaseMutex;
std::string g_kernelRelease = "19.6.0";
bool g_releaseAvailable = true;

// Seconds since 1970 at which the system started, as the kernel counts process
// start times from it.
long long bootTime() {
  std::ifstream stat("/proc/stat");
  std::string line;
  while (std::getline(stat, line)) {
    long long seconds = 0;
    if (sscanf(line.c_str(), "btime %lld", &seconds) == 1) return seconds;
  }
  return 0;
}

// The state and start time of `pid` from its stat line: the 3rd field, and clock
// ticks since the boot in the 22nd, counted after the command name, which may
// hold spaces.
bool readStateAndStartTime(const std::string& base, extern_proc& process) {
  std::ifstream stat(base + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  const size_t nameEnd = text.rfind(')');
  if (nameEnd == std::string::npos) return false;
  unsigned long long ticks = 0;
  char state = 0;
  if (sscanf(text.c_str() + nameEnd + 1, " %c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
             &state, &ticks) != 2) {
    return false;
  }
  const long hertz = sysconf(_SC_CLK_TCK);
  if (hertz <= 0) return false;
  process.p_stat = state == 'Z' || state == 'X' ? SZOMB : SRUN;
  timeval& start = process.p_starttime;
  start.tv_sec = static_cast<time_t>(bootTime() + static_cast<long long>(ticks / static_cast<unsigned long long>(hertz)));
  start.tv_usec = static_cast<suseconds_t>((ticks % static_cast<unsigned long long>(hertz)) * (1000000 / hertz));
  return true;
}

bool readProcess(pid_t pid, kinfo_proc& record) {
  memset(&record, 0, sizeof(record));
  record.kp_proc.p_pid = pid;
  const std::string base = "/proc/" + std::to_string(pid);
  std::ifstream status(base + "/status");
  if (!status) return false;
  std::string line;
  bool haveUid = false;
  while (std::getline(status, line)) {
    unsigned real = 0;
    unsigned effective = 0;
    int parent = 0;
    // The parent's line comes before the user ids'.
    if (sscanf(line.c_str(), "PPid: %d", &parent) == 1) record.kp_eproc.e_ppid = parent;
    if (sscanf(line.c_str(), "Uid: %u %u", &real, &effective) == 2) {
      record.kp_eproc.e_ucred.cr_uid = effective;
      haveUid = true;
      break;
    }
  }
  if (!haveUid) return false;
  // The short name is the executable's file name cut at MAXCOMLEN characters;
  // processes without an executable (kernel threads) keep their kernel name.
  char exe[4096];
  const ssize_t length = readlink((base + "/exe").c_str(), exe, sizeof(exe) - 1);
  std::string name;
  if (length > 0) {
    exe[length] = '\0';
    name = exe;
    const std::string deleted = " (deleted)";
    if (name.size() > deleted.size() && name.compare(name.size() - deleted.size(), deleted.size(), deleted) == 0) {
      name.erase(name.size() - deleted.size());
    }
    name = name.substr(name.rfind('/') + 1);
  } else {
    std::ifstream comm(base + "/comm");
    std::getline(comm, name);
  }
  strncpy(record.kp_proc.p_comm, name.c_str(), MAXCOMLEN);
  return readStateAndStartTime(base, record.kp_proc);
}

std::vector<kinfo_proc> processTable() {
  std::vector<kinfo_proc> table;
  qvp_platform_detail::forEachProcess([&](pid_t pid) {
    kinfo_proc record;
    if (readProcess(pid, record)) table.push_back(record);
    return true;
  });
  return table;
}

int copyOut(const void* data, size_t size, void* oldp, size_t* oldlenp) {
  if (oldlenp == nullptr) {
    errno = EINVAL;
    return -1;
  }
  if (oldp == nullptr) {
    *oldlenp = size;
    return 0;
  }
  if (*oldlenp < size) {
    *oldlenp = size;
    errno = ENOMEM;
    return -1;
  }
  if (size > 0) memcpy(oldp, data, size);
  *oldlenp = size;
  return 0;
}

}  // namespace

namespace qvp_platform {

void setKernelRelease(const char* release) {
  std::lock_guard<std::mutex> guard(g_releaseMutex);
  g_releaseAvailable = release != nullptr;
  g_kernelRelease = release != nullptr ? release : "";
}

}  // namespace qvp_platform

extern "C" int sysctl(int* name, unsigned namelen, void* oldp, size_t* oldlenp, void* newp, size_t newlen) {
  (void)newp;
  (void)newlen;
  if (name == nullptr || namelen < 2 || name[0] != CTL_KERN) {
    errno = ENOTSUP;
    return -1;
  }
  if (name[1] == KERN_OSRELEASE) {
    std::lock_guard<std::mutex> guard(g_releaseMutex);
    if (!g_releaseAvailable) {
      errno = ENOENT;
      return -1;
    }
    return copyOut(g_kernelRelease.c_str(), g_kernelRelease.size() + 1, oldp, oldlenp);
  }
  if (name[1] == KERN_PROC && namelen >= 3 && name[2] == KERN_PROC_ALL) {
    const std::vector<kinfo_proc> table = processTable();
    return copyOut(table.data(), table.size() * sizeof(kinfo_proc), oldp, oldlenp);
  }
  if (name[1] == KERN_PROC && namelen >= 4 && name[2] == KERN_PROC_PID) {
    kinfo_proc record;
    // As on macOS, a process that does not exist gives an empty answer.
    if (!readProcess(static_cast<pid_t>(name[3]), record)) return copyOut(nullptr, 0, oldp, oldlenp);
    return copyOut(&record, sizeof(record), oldp, oldlenp);
  }
  errno = ENOTSUP;
  return -1;
}
