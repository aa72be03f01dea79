#include "src/dlp/cap/data_at_rest/FileQuarantine.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "src/util/FileDescriptor.h"
#include "src/util/FileUtil.h"
#include "src/util/Logger.h"
#include "src/util/SafeOpen.h"
#include "src/util/SharedFolders.h"
#include "src/util/TempFiles.h"

namespace qvp {

namespace {

const char QUARANTINE_REFUSAL[] = "Quarantine folder refused";
// "QVP" also holds the recovered files, whose folders users may read.
const std::vector<std::string> AGENT_LEVELS = {file_util::AGENT_FOLDER};
const std::vector<std::string> QUARANTINE_LEVELS = {file_util::AGENT_FOLDER, "/QuarantinedFiles"};
const mode_t QUARANTINE_FOLDER_MODE = 0700;
const int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Tries at a free name: each unique name was free a moment before it is tried.
const int NAME_TRIES = 8;
// The permission bits a copy keeps: never setuid, setgid or sticky.
const mode_t CARRIED_MODE_BITS = 0777;

// `name` as made unique in the quarantine folder ("report-1a2B3c4D.pdf"); false
// when no unique name can be made.
bool uniqueName(const std::string& quarantinePath, const std::string& name, std::string& unique) {
  std::string path = quarantinePath + "/" + name;
  if (file_util::randomizeFileName(path) != 0) return false;
  unique = path.substr(quarantinePath.size() + 1);
  return true;
}

int failed(int error) { return error != 0 ? error : EIO; }

// Copies the regular file `name` of `folder` into a new file of `quarantine`,
// then unlinks the original; see moveIntoQuarantine.
int copyAcross(int folder, const std::string& name, int quarantine, const std::string& quarantinePath,
               std::string& target) {
  struct stat source;
  const FileDescriptor in(file_util::openRegularFileAt(folder, name.c_str(), O_RDONLY, &source, nullptr));
  if (!in.valid()) return failed(errno);
  for (int attempt = 0;; ++attempt) {
    const int claimed = openat(quarantine, target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (claimed >= 0) {
      close(claimed);
      break;
    }
    if (errno != EEXIST) return failed(errno);
    if (attempt + 1 >= NAME_TRIES || !uniqueName(quarantinePath, name, target)) return EEXIST;
  }
  // Only root can enter the quarantine folder, so the claimed name is still ours.
  if (file_util::copyOpenFileIntoFolder(in.get(), quarantine, target, 0600, UINT64_MAX) != 0) {
    const int error = failed(errno);
    unlinkat(quarantine, target.c_str(), 0);
    return error;
  }
  int error = 0;
  {
    const FileDescriptor copy(openat(quarantine, target.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!copy.valid() || fchown(copy.get(), source.st_uid, source.st_gid) != 0 ||
        fchmod(copy.get(), source.st_mode & CARRIED_MODE_BITS) != 0 || fsync(copy.get()) != 0) {
      error = failed(errno);
    }
  }
  // The original goes only while its name still names the file copied.
  struct stat now;
  if (error == 0 && (fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != source.st_dev ||
                     now.st_ino != source.st_ino)) {
    error = ESTALE;
  }
  if (error == 0 && unlinkat(folder, name.c_str(), 0) != 0) error = failed(errno);
  if (error != 0) unlinkat(quarantine, target.c_str(), 0);
  return error;
}

}  // namespace

int openQuarantineFolder(std::string& path) {
  if (!file_util::prepareFolderBelowShared(AGENT_LEVELS, file_util::AGENT_FOLDER_MODE, QUARANTINE_REFUSAL, path) ||
      !file_util::prepareFolderBelowShared(QUARANTINE_LEVELS, QUARANTINE_FOLDER_MODE, QUARANTINE_REFUSAL, path)) {
    errno = EPERM;
    return -1;
  }
  const int folder = open(path.c_str(), FOLDER_FLAGS);
  if (folder < 0) return -1;
  struct stat status;
  if (fstat(folder, &status) != 0 ||
      ((status.st_mode & 07777) != QUARANTINE_FOLDER_MODE && fchmod(folder, QUARANTINE_FOLDER_MODE) != 0)) {
    const int error = errno;
    QLOG_ERROR("%s: \"%s\" cannot be made owner-only, errno: %d", QUARANTINE_REFUSAL, path.c_str(), error);
    close(folder);
    errno = error;
    return -1;
  }
  return folder;
}

int moveIntoQuarantine(int folder, const std::string& name, int quarantine, const std::string& quarantinePath,
                       std::string& destination) {
  std::string target = name;
  for (int attempt = 0;; ++attempt) {
    if (renameatx_np(folder, name.c_str(), quarantine, target.c_str(), RENAME_EXCL) == 0) {
      utimensat(quarantine, target.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
      break;
    }
    if (errno == EXDEV) {
      const int error = copyAcross(folder, name, quarantine, quarantinePath, target);
      if (error != 0) return error;
      break;
    }
    if (errno != EEXIST) return failed(errno);
    if (attempt + 1 >= NAME_TRIES || !uniqueName(quarantinePath, name, target)) return EEXIST;
  }
  destination = quarantinePath + "/" + target;
  return 0;
}

}  // namespace qvp
