#include "PlatformFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace qvp_platform_detail {

bool makeParentFolders(const std::string& path, mode_t mode) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) return false;
  }
  return true;
}

bool replaceFile(const std::string& path, const std::string& content, mode_t mode) {
  std::string temporary = path + ".tmp-XXXXXX";
  const int descriptor = mkostemp(&temporary[0], O_CLOEXEC);
  if (descriptor < 0) return false;
  bool written = fchmod(descriptor, mode) == 0;
  for (size_t done = 0; written && done < content.size();) {
    const ssize_t count = write(descriptor, content.data() + done, content.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      written = false;
    } else {
      done += static_cast<size_t>(count);
    }
  }
  if (close(descriptor) != 0) written = false;
  if (written && rename(temporary.c_str(), path.c_str()) == 0) return true;
  unlink(temporary.c_str());
  return false;
}

}  // namespace qvp_platform_detail
