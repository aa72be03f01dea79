#include "trelvik/BaseFolder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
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

void tell(std::string* reason, const std::string& text) {
  if (reason != nullptr) *reason = text;
}

// The console names folders as the system does; the log, where they are.
bool isSafeFolder(const std::string& systemPath, std::string* reason) {
  const std::string path = qvp::platformPath(systemPath);
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) {
    const int error = errno;
    QLOG_ERROR("Cannot examine the folder '%s', errno: %d", path.c_str(), error);
    tell(reason, "the folder '" + systemPath + "' cannot be examined: " + strerror(error));
    return false;
  }
  const bool groupMayWrite = (status.st_mode & S_IWGRP) != 0 && status.st_gid != 0;
  if (!S_ISDIR(status.st_mode) || status.st_uid != 0 || groupMayWrite || (status.st_mode & S_IWOTH) != 0) {
    QLOG_ERROR("The folder '%s' is not a folder of root's that only root may change", path.c_str());
    tell(reason, "the folder '" + systemPath + "' is not a folder of root's that only root may change");
    return false;
  }
  return true;
}

bool folderMade(const std::string& systemPath, bool made, std::string* reason) {
  if (made) return true;
  const int error = errno;
  QLOG_ERROR("Failed to create the folder '%s', errno: %d", qvp::platformPath(systemPath).c_str(), error);
  tell(reason, "the folder '" + systemPath + "' cannot be created: " + strerror(error));
  return false;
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

bool baseFoldersAreSafe(const RizezeInstallContext& context, std::string* reason) {
  if (!isSafeFolder(withoutTrailingSlash(SETTINGS_DIR), reason)) return false;
  for (const std::string& folder : ownFolders(context)) {
    if (!isSafeFolder(folder, reason)) return false;
  }
  return true;
}

bool prepareBaseFolders(const RizezeInstallContext& context, std::string* reason) {
  const std::string settings = withoutTrailingSlash(SETTINGS_DIR);
  if (!folderMade(settings, qvp::file_util::createDirectory(qvp::platformPath(settings), 0, FOLDER_MODE), reason)) {
    return false;
  }
  for (const std::string& folder : ownFolders(context)) {
    const bool made = mkdir(qvp::platformPath(folder).c_str(), FOLDER_MODE) == 0 || errno == EEXIST;
    if (!folderMade(folder, made, reason)) return false;
  }
  return baseFoldersAreSafe(context, reason);
}

}  // namespace rizeze
