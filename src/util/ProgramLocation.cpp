#include "src/util/ProgramLocation.h"

#include <limits.h>
#include <mach-o/dyld.h>
#include <stdlib.h>

#include <mutex>

#include "src/util/Logger.h"

namespace qvp {

namespace {

const char BUNDLE_EXECUTABLE_FOLDER[] = ".app/Contents/MacOS";
const char BUNDLE_CONTENTS[] = ".app/Contents/";
const char BUNDLE_RESOURCES[] = "Resources";
const uint32_t EXECUTABLE_PATH_BUFFER_SIZE = 1024;

bool executablePath(std::string& path) {
  char buffer[EXECUTABLE_PATH_BUFFER_SIZE];
  uint32_t size = sizeof(buffer);
  if (_NSGetExecutablePath(buffer, &size) != 0) {
    QLOG_ERROR("_NSGetExecutablePath() failed");
    return false;
  }
  path = buffer;
  return true;
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

namespace detail {

bool isInsideAppBundle(const std::string& executablePath) {
  return folderOf(executablePath).find(BUNDLE_EXECUTABLE_FOLDER) != std::string::npos;
}

std::string resourcesPathFor(const std::string& executablePath, bool trailingSlash) {
  if (executablePath.find('/') == std::string::npos) return std::string();
  const std::string folder = folderOf(executablePath);
  std::string resources;
  const size_t bundle = folder.find(BUNDLE_EXECUTABLE_FOLDER);
  if (bundle != std::string::npos) {
    resources = folder.substr(0, bundle + sizeof(BUNDLE_CONTENTS) - 1) + BUNDLE_RESOURCES;
  } else {
    resources = folder;
  }
  if (trailingSlash) resources += '/';
  return resources;
}

std::string programPathFor(const std::string& executablePath) {
  const size_t slash = executablePath.rfind('/');
  std::string folder = slash == std::string::npos ? executablePath : executablePath.substr(0, slash);
  char canonical[PATH_MAX];
  if (!folder.empty() && realpath(folder.c_str(), canonical) != nullptr) folder = canonical;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace detail

bool isServiceAppBundle() {
  static std::once_flag decided;
  static bool insideBundle = false;
  std::call_once(decided, [] {
    std::string path;
    insideBundle = executablePath(path) && detail::isInsideAppBundle(path);
  });
  return insideBundle;
}

std::string getResourcesPath(bool trailingSlash) {
  std::string path;
  if (!executablePath(path)) return std::string();
  return detail::resourcesPathFor(path, trailingSlash);
}

std::string getProgramPath() {
  std::string path;
  if (!executablePath(path)) return std::string();
  return detail::programPathFor(path);
}

}  // namespace qvp
