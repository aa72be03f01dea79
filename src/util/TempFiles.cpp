#include "src/util/TempFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "src/util/Logger.h"
#include "src/util/PlatformRoot.h"

namespace qvp {
namespace file_util {

namespace {

const char TEMP_NAME_TEMPLATE[] = "qvp-XXXXXXXX";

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

FILE* getTempFileAndName(const char* folder, std::string& name) {
  const std::string pattern = templateFolder(folder) + TEMP_NAME_TEMPLATE;
  std::string path = pattern;
  const int fd = mkstemp(&path[0]);
  if (fd < 0) {
    const int error = errno;
    QLOG_ERROR("mkstemp %s failed, errno: %d,%s", pattern.c_str(), error, strerror(error));
    name.clear();
    return nullptr;
  }
  FILE* file = fdopen(fd, "w+b");
  if (file == nullptr) {
    const int error = errno;
    QLOG_ERROR("fdopen failed, errno: %d,%s", error, strerror(error));
    close(fd);
    name.clear();
    return nullptr;
  }
  name = path;
  return file;
}

bool makeTempDir(const char* folder, std::string& name) {
  const std::string pattern = templateFolder(folder) + TEMP_NAME_TEMPLATE;
  std::string path = pattern;
  if (mkdtemp(&path[0]) == nullptr) {
    const int error = errno;
    QLOG_ERROR("mkdtemp %s failed, errno: %d,%s", pattern.c_str(), error, strerror(error));
    name.clear();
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
  const std::string pattern = stem + "-XXXXXXXX";
  std::string unique = pattern;
  const int fd = mkstemp(&unique[0]);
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
