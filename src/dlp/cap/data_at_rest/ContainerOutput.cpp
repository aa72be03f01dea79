#include "src/dlp/cap/data_at_rest/ContainerOutput.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "src/util/Logger.h"
#include "src/util/TempFiles.h"

namespace ec_crypt_util {

namespace {

const char TEMPORARY_INFIX[] = ".qvp-";
const size_t UNIQUE_CHARACTERS = 8;

std::string temporaryPrefix(const std::string& name) { return "." + name + TEMPORARY_INFIX; }

bool isTemporaryNameOf(const std::string& entry, const std::string& prefix) {
  if (entry.size() != prefix.size() + UNIQUE_CHARACTERS || entry.compare(0, prefix.size(), prefix) != 0) return false;
  for (size_t i = prefix.size(); i < entry.size(); ++i) {
    const char c = entry[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

}  // namespace

int createTemporaryOutput(int folder, const std::string& name, std::string& temporaryName) {
  std::string pattern = temporaryPrefix(name) + std::string(UNIQUE_CHARACTERS, 'X');
  const int descriptor = qvp::file_util::createUniqueFileAt(folder, pattern, O_WRONLY);
  if (descriptor >= 0) temporaryName = pattern;
  return descriptor;
}

int placeTemporaryOutput(int folder, const std::string& temporaryName, const std::string& name) {
  if (renameatx_np(folder, temporaryName.c_str(), folder, name.c_str(), RENAME_EXCL) == 0) return 0;
  return errno;
}

int removeTemporaryLeftovers(int folder, const std::string& name) {
  const int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return 0;
  DIR* entries = fdopendir(listing);
  if (entries == nullptr) {
    close(listing);
    return 0;
  }
  const std::string prefix = temporaryPrefix(name);
  int removed = 0;
  while (const dirent* entry = readdir(entries)) {
    const std::string entryName = entry->d_name;
    if (!isTemporaryNameOf(entryName, prefix)) continue;
    struct stat status;
    // Only what this process could have made: a user's file of that name stays.
    if (fstatat(folder, entryName.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != geteuid() || status.st_nlink != 1) {
      continue;
    }
    if (unlinkat(folder, entryName.c_str(), 0) == 0) {
      QLOG_WARN("Removed the leftover of an interrupted file action: %s", entryName.c_str());
      ++removed;
    } else {
      const int error = errno;
      QLOG_ERROR("Failed to remove the leftover %s: %d, %s", entryName.c_str(), error, strerror(error));
    }
  }
  closedir(entries);
  return removed;
}

}  // namespace ec_crypt_util
