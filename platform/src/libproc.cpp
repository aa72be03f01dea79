#include <libproc.h>
#include <mach-o/dyld.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

int readExecutableLink(const std::string& link, char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) {
    errno = EINVAL;
    return -1;
  }
  const ssize_t length = readlink(link.c_str(), buffer, size - 1);
  if (length < 0) return -1;
  buffer[length] = '\0';
  return static_cast<int>(length);
}

// The kernel's flag of its own threads, which have no executable.
const unsigned long KERNEL_THREAD_FLAG = 0x00200000;

// Whether the process behind `process` (its /proc folder), whose executable
// link is missing, is gone or ending: no longer there, a zombie, or a process
// of a program whose memory, with its executable, was already released.
bool hasEnded(const std::string& process) {
  FILE* stat = fopen((process + "/stat").c_str(), "re");
  if (stat == nullptr) return true;
  char line[1024];
  const bool read = fgets(line, sizeof(line), stat) != nullptr;
  fclose(stat);
  const char* afterName = read ? strrchr(line, ')') : nullptr;
  char state = '\0';
  unsigned long flags = 0;
  if (afterName == nullptr || sscanf(afterName + 1, " %c %*d %*d %*d %*d %*d %lu", &state, &flags) != 2) return true;
  if (state == 'Z' || state == 'X') return true;
  return (flags & KERNEL_THREAD_FLAG) == 0;
}

}  // namespace

extern "C" int proc_pidpath(int pid, void* buffer, uint32_t buffersize) {
  const std::string process = "/proc/" + std::to_string(pid);
  const int length = readExecutableLink(process + "/exe", static_cast<char*>(buffer), buffersize);
  if (length >= 0) return length;
  // As on macOS, a process that no longer exists, or is ending, is ESRCH.
  if (errno == ENOENT && hasEnded(process)) errno = ESRCH;
  return 0;
}

extern "C" int _NSGetExecutablePath(char* buffer, uint32_t* bufsize) {
  char path[PROC_PIDPATHINFO_MAXSIZE];
  const int length = readExecutableLink("/proc/self/exe", path, sizeof(path));
  if (length < 0) return -1;
  if (bufsize == nullptr || *bufsize < static_cast<uint32_t>(length) + 1) {
    if (bufsize != nullptr) *bufsize = static_cast<uint32_t>(length) + 1;
    return -1;
  }
  memcpy(buffer, path, static_cast<size_t>(length) + 1);
  return 0;
}
