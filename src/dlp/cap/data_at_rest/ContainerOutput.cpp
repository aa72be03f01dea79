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

// Temporary outputs are named by this prefix and random characters alone: a
// name that grew with the output's would not fit beside a name close to the
// longest a folder entry may have.
const char TEMPORARY_PREFIX[] = ".qvp-output-";
// Earlier versions named them "." + name + this + the random characters; such
// leftovers of an interrupted run are still recognised.
const char EARLIER_INFIX[] = ".qvp-";
const size_t UNIQUE_CHARACTERS = 8;

bool hasPrefixAndRandomCharacters(const std::string& entry, const std::string& prefix) {
  if (entry.size() != prefix.size() + UNIQUE_CHARACTERS || entry.compare(0, prefix.size(), prefix) != 0) return false;
  for (size_t i = prefix.size(); i < entry.size(); ++i) {
    const char c = entry[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

bool isTemporaryName(const std::string& entry, const std::string& name) {
  return hasPrefixAndRandomCharacters(entry, TEMPORARY_PREFIX) ||
         hasPrefixAndRandomCharacters(entry, "." + name + EARLIER_INFIX);
}

}  // namespace

int createTemporaryOutput(int folder, std::string& temporaryName) {
  std::string pattern = std::string(TEMPORARY_PREFIX) + std::string(UNIQUE_CHARACTERS, 'X');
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
  int removed = 0;
  while (const dirent* entry = readdir(entries)) {
    const std::string entryName = entry->d_name;
    if (!isTemporaryName(entryName, name)) continue;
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
