#include "platform/src/test_control/TestControlPaths.h"

#include <limits.h>
#include <stdlib.h>

#include "platform/src/PlatformFiles.h"

namespace qvp_platform_detail {

namespace {

// Absolute, no empty, "." or ".." level, no trailing slash.
bool isPlainAbsolute(const std::string& path) {
  if (path.size() < 2 || path[0] != '/' || path.back() == '/') return false;
  size_t start = 1;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string level = path.substr(start, end - start);
    if (level.empty() || level == "." || level == "..") return false;
    start = end + 1;
  }
  return true;
}

std::string realPlace(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

bool inside(const std::string& place, const std::string& root) {
  return place == root || (place.size() > root.size() && place.compare(0, root.size(), root) == 0 &&
                           (root == "/" || place[root.size()] == '/'));
}

}  // namespace

bool prepareBelowRoot(const std::string& root, const std::string& path, bool pathIsFolder, std::string* reason) {
  std::string base = root;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (base.empty() || base == "/" || !isPlainAbsolute(base)) {
    *reason = "no private platform root";
    return false;
  }
  if (!isPlainAbsolute(path) || path.size() <= base.size() + 1 || path.compare(0, base.size(), base) != 0 ||
      path[base.size()] != '/') {
    *reason = "not below the platform root";
    return false;
  }
  const std::string realRoot = realPlace(base);
  if (realRoot.empty()) {
    *reason = "the platform root does not exist";
    return false;
  }
  const std::string folder = pathIsFolder ? path : path.substr(0, path.rfind('/'));
  // Levels that exist already must not lead out of the root before new ones are made.
  std::string existing = folder;
  while (realPlace(existing).empty() && existing.size() > base.size()) existing.erase(existing.rfind('/'));
  if (!inside(realPlace(existing), realRoot)) {
    *reason = "leads out of the platform root";
    return false;
  }
  if (!qvp_platform_detail::makeParentFolders(folder + "/", 0700)) {
    *reason = "its folder cannot be made";
    return false;
  }
  if (!inside(realPlace(folder), realRoot)) {
    *reason = "leads out of the platform root";
    return false;
  }
  return true;
}

}  // namespace qvp_platform_detail
