#include "trelvik/BaseFolder.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "src/util/FileUtil.h"
#include "src/util/Logger.h"
#include "src/util/PlatformRoot.h"

namespace rizeze {

const char SETTINGS_DIR[] = "/etc/qvp/";

namespace {

const mode_t FOLDER_MODE = 0755;

std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool isSafeFolder(const std::string& systemPath) {
  const std::string path = qvp::platformPath(systemPath);
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) {
    QLOG_ERROR("Cannot examine the folder '%s', errno: %d", path.c_str(), errno);
    return false;
  }
  const bool groupMayWrite = (status.st_mode & S_IWGRP) != 0 && status.st_gid != 0;
  if (!S_ISDIR(status.st_mode) || status.st_uid != 0 || groupMayWrite || (status.st_mode & S_IWOTH) != 0) {
    QLOG_ERROR("The folder '%s' is not a folder of root's that only root may change", path.c_str());
    return false;
  }
  return true;
}

// The base folder and the folders of the two PEM files, each once, in that order.
std::vector<std::string> ownFolders(const RizezeInstallContext& context) {
  std::vector<std::string> folders;
  for (const std::string& folder :
       {withoutTrailingSlash(context.baseDir), dirname(context.certPath.c_str()), dirname(context.keyPath.c_str())}) {
    bool listed = false;
    for (const std::string& known : folders) listed = listed || known == folder;
    if (!listed) folders.push_back(folder);
  }
  return folders;
}

}  // namespace

bool baseFoldersAreSafe(const RizezeInstallContext& context) {
  if (!isSafeFolder(withoutTrailingSlash(SETTINGS_DIR))) return false;
  for (const std::string& folder : ownFolders(context)) {
    if (!isSafeFolder(folder)) return false;
  }
  return true;
}

bool prepareBaseFolders(const RizezeInstallContext& context) {
  const std::string settings = qvp::platformPath(withoutTrailingSlash(SETTINGS_DIR));
  if (!qvp::file_util::createDirectory(settings, 0, FOLDER_MODE)) {
    QLOG_ERROR("Failed to create the folder '%s', errno: %d", settings.c_str(), errno);
    return false;
  }
  for (const std::string& folder : ownFolders(context)) {
    const std::string path = qvp::platformPath(folder);
    if (mkdir(path.c_str(), FOLDER_MODE) != 0 && errno != EEXIST) {
      QLOG_ERROR("Failed to create the folder '%s', errno: %d", path.c_str(), errno);
      return false;
    }
  }
  return baseFoldersAreSafe(context);
}

}  // namespace rizeze
