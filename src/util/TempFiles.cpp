#include "src/util/TempFiles.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "src/util/Logger.h"
#include "src/util/PlatformRoot.h"

namespace qvp {
namespace file_util {

namespace {

const char TEMP_NAME_TEMPLATE[] = "qvp-XXXXXXXX";
const char UNIQUE_PLACEHOLDER[] = "XXXXXXXX";
const char NAME_CHARACTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
const size_t NAME_CHARACTER_COUNT = sizeof(NAME_CHARACTERS) - 1;
// glibc's mkstemp and mkdtemp fill only the last six X, so the first two of the
// eight come from here; macOS fills all eight and finds none left to fill.
const size_t OWN_RANDOM_CHARACTERS = 2;

// A character of [A-Za-z0-9], uniform: bytes past the last whole multiple of 62
// are drawn again.
bool randomNameCharacter(char& out) {
  const unsigned limit = 256 - 256 % NAME_CHARACTER_COUNT;
  for (;;) {
    unsigned char byte = 0;
    if (getentropy(&byte, 1) != 0) return false;
    if (byte < limit) {
      out = NAME_CHARACTERS[byte % NAME_CHARACTER_COUNT];
      return true;
    }
  }
}

// The template with its trailing eight X, ready for mkstemp or mkdtemp.
std::string withOwnRandomCharacters(const std::string& pattern) {
  std::string path = pattern;
  const size_t first = path.size() - (sizeof(UNIQUE_PLACEHOLDER) - 1);
  for (size_t i = 0; i < OWN_RANDOM_CHARACTERS; ++i) {
    if (!randomNameCharacter(path[first + i])) break;  // the system's X then stay, still unique
  }
  return path;
}

bool isFolder(const std::string& path) {
  struct stat status;
  return !path.empty() && stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The folder with its trailing '/', for a template to follow.
std::string templateFolder(const char* folder) {
  std::string result;
  if (folder == nullptr) {
    getTempPath(result);
    return result;
  }
  result = folder;
  if (!result.empty() && result.back() != '/') result += '/';
  return result;
}

}  // namespace

bool claimUniqueName(std::string& pattern, const std::function<bool(const char* name)>& claim) {
  const size_t placeholder = sizeof(UNIQUE_PLACEHOLDER) - 1;
  if (pattern.size() < placeholder || pattern.compare(pattern.size() - placeholder, placeholder, UNIQUE_PLACEHOLDER) != 0) {
    errno = EINVAL;
    return false;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = pattern;
    for (size_t i = name.size() - placeholder; i < name.size(); ++i) {
      if (!randomNameCharacter(name[i])) return false;
    }
    if (claim(name.c_str())) {
      pattern = name;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  errno = EEXIST;
  return false;
}

bool getTempPath(std::string& folder) {
  // TMPDIR is the user's own folder, used as given.
  const char* environment = getenv("TMPDIR");
  if (environment != nullptr && isFolder(environment)) {
    folder = environment;
  } else if (isFolder(platformPath("/tmp/"))) {
    folder = platformPath("/tmp/");
  } else {
    folder = platformPath("/var/tmp/");
  }
  if (folder.empty() || folder.back() != '/') folder += '/';
  return true;
}

int createUniqueFile(std::string& pattern, int flags) {
  std::string path = withOwnRandomCharacters(pattern);
  const int fd = mkostemp(&path[0], flags);
  if (fd >= 0) pattern = path;
  return fd;
}

int createUniqueFileAt(int folder, std::string& pattern, int access) {
  int fd = -1;
  const bool made = claimUniqueName(pattern, [&](const char* name) {
    fd = openat(folder, name, access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    return fd >= 0;
  });
  return made ? fd : -1;
}

bool makeUniqueFolderAt(int folder, std::string& pattern, mode_t mode) {
  return claimUniqueName(pattern, [&](const char* name) { return mkdirat(folder, name, mode) == 0; });
}

bool moveAsideUnderRandomName(const std::string& path, std::string& pattern) {
  return claimUniqueName(pattern, [&](const char* name) {
    return renameatx_np(AT_FDCWD, path.c_str(), AT_FDCWD, name, RENAME_EXCL) == 0;
  });
}

bool moveAsideUnderRandomNameAt(int folder, const std::string& name, std::string& pattern,
                                const std::function<void(const std::string& drawn)>& beforeMove) {
  return claimUniqueName(pattern, [&](const char* drawn) {
    if (beforeMove) beforeMove(drawn);
    return renameatx_np(folder, name.c_str(), folder, drawn, RENAME_EXCL) == 0;
  });
}

FILE* getTempFileAndName(const char* folder, std::string& name) {
  const std::string pattern = templateFolder(folder) + TEMP_NAME_TEMPLATE;
  std::string path = pattern;
  const int fd = createUniqueFile(path, 0);
  if (fd < 0) {
    const int error = errno;
    QLOG_ERROR("mkstemp %s failed, errno: %d,%s", pattern.c_str(), error, strerror(error));
    name.clear();
    errno = error;
    return nullptr;
  }
  FILE* file = fdopen(fd, "w+b");
  if (file == nullptr) {
    const int error = errno;
    QLOG_ERROR("fdopen failed, errno: %d,%s", error, strerror(error));
    close(fd);
    name.clear();
    errno = error;
    return nullptr;
  }
  name = path;
  return file;
}

bool makeTempDir(const char* folder, std::string& name) {
  const std::string pattern = templateFolder(folder) + TEMP_NAME_TEMPLATE;
  std::string path = withOwnRandomCharacters(pattern);
  if (mkdtemp(&path[0]) == nullptr) {
    const int error = errno;
    QLOG_ERROR("mkdtemp %s failed, errno: %d,%s", pattern.c_str(), error, strerror(error));
    name.clear();
    errno = error;
    return false;
  }
  name = path + '/';
  return true;
}

int randomizeFileName(std::string& name) {
  const size_t split = name.find_last_of("./");
  if (split == std::string::npos) {
    QLOG_ERROR("Invalid filename, aborting...");
    return -1;
  }
  const bool hasExtension = name[split] == '.';
  const std::string stem = hasExtension ? name.substr(0, split) : name;
  const std::string extension = hasExtension ? name.substr(split) : std::string();
  const std::string pattern = stem + "-" + UNIQUE_PLACEHOLDER;
  std::string unique = pattern;
  const int fd = createUniqueFile(unique, 0);
  if (fd < 0) {
    const int error = errno;
    QLOG_ERROR("mktemp %s failed, errno: %d,%s", pattern.c_str(), error, strerror(error));
    return -1;
  }
  close(fd);
  unlink(unique.c_str());
  name = unique + extension;
  return 0;
}

}  // namespace file_util
}  // namespace qvp
