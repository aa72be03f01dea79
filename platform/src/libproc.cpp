#include <libproc.h>
#include <mach-o/dyld.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace

extern "C" int proc_pidpath(int pid, void* buffer, uint32_t buffersize) {
  const std::string process = "/proc/" + std::to_string(pid);
  const int length = readExecutableLink(process + "/exe", static_cast<char*>(buffer), buffersize);
  if (length >= 0) return length;
  // As on macOS, a process that no longer exists is ESRCH.
  if (errno == ENOENT && access(process.c_str(), F_OK) != 0) errno = ESRCH;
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
