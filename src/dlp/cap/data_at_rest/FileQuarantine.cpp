#include "src/dlp/cap/data_at_rest/FileQuarantine.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "src/dlp/cap/data_at_rest/ContainerOutput.h"
#include "src/dlp/cap/data_at_rest/FileInUse.h"
#include "src/dlp/cap/data_at_rest/RetiredName.h"
#include "src/dlp/cap/data_at_rest/ScopedFileDelete.h"
#include "src/util/FileDescriptor.h"
#include "src/util/FileUtil.h"
#include "src/util/Logger.h"
#include "src/util/SafeOpen.h"
#include "src/util/SharedFolders.h"
#include "src/util/StringUtils.h"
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

// What a copy across volumes records with its action: the file it took the
// name of ("retired", see retiredFileText) and the name its copy was placed
// under in the quarantine ("placed", in hexadecimal: a file's name may hold
// any character).
const char RECORDED_RETIRED[] = "retired";
const char RECORDED_PLACED[] = "placed";
// The share of the quarantine volume a copy must leave free, so that a file
// the size of the free space cannot fill the system volume.
const uint64_t RESERVE_DIVISOR = 50;
const char NOT_QUARANTINING[] = "Not quarantining";

// Whether the quarantine volume has room for a copy of `source` (its allocated
// blocks, which a copy of its data takes) and its reserve.
bool roomFor(int quarantine, const struct stat& source, const std::string& shownPath) {
  struct statvfs volume;
  if (fstatvfs(quarantine, &volume) != 0) return true;  // the copy's writes tell
  const uint64_t free = static_cast<uint64_t>(volume.f_bavail) * volume.f_frsize;
  const uint64_t reserve = static_cast<uint64_t>(volume.f_blocks) * volume.f_frsize / RESERVE_DIVISOR;
  const uint64_t needed = static_cast<uint64_t>(source.st_blocks) * 512;
  if (needed + reserve <= free) return true;
  QLOG_WARN("%s %s: its %llu bytes would leave less than %llu of the quarantine volume's %llu free bytes",
            NOT_QUARANTINING, shownPath.c_str(), static_cast<unsigned long long>(needed),
            static_cast<unsigned long long>(reserve), static_cast<unsigned long long>(free));
  return false;
}

std::string hexName(const std::string& name) {
  std::string text;
  str::hexEncode(reinterpret_cast<const unsigned char*>(name.data()), name.size(), text);
  return text;
}

// The name recorded as `text`; empty when it is no name.
std::string nameFromHex(const std::string& text) {
  std::string name;
  if (!str::hexDecode(text, name) || name.find('/') != std::string::npos || name.find('\0') != std::string::npos) {
    return std::string();
  }
  return name;
}

// Gives the copy `copy` the owner and permission bits of the file `source`
// (the setuid, setgid and sticky bits never go with it). 0 or an errno.
int carryOwnerAndMode(int copy, const struct stat& source) {
  if (fchown(copy, source.st_uid, source.st_gid) != 0 || fchmod(copy, source.st_mode & CARRIED_MODE_BITS) != 0) {
    return failed(errno);
  }
  return 0;
}

// The source of a move: the file the action's name names, or the file an
// earlier run cut short took that name from and left under its private name.
struct Source {
  // The entry the file is under now.
  std::string entry;
  // Set when the file is under its private name already.
  bool retired = false;
  // The placed copy an earlier run recorded; empty when none.
  std::string placed;
  // What was recorded of the retired file.
  struct stat recorded {};
};

Source sourceOf(int folder, const std::string& name, const QuarantineControl& control) {
  Source source;
  source.entry = name;
  if (control.record == nullptr) return source;
  std::string privateName;
  if (!parseRetiredFile(control.record->field(RECORDED_RETIRED), source.recorded, privateName) ||
      !stillRetired(folder, privateName, source.recorded)) {
    return source;
  }
  source.entry = privateName;
  source.retired = true;
  source.placed = nameFromHex(control.record->field(RECORDED_PLACED));
  return source;
}

// Whether the placed copy `placed` of an earlier run is the whole copy of the
// retired file `now`, which is as it was recorded: only its old name's removal
// was left.
bool placedCopyIsWhole(int quarantine, const Source& source, const struct stat& now) {
  if (source.placed.empty()) return false;
  struct stat copy;
  return fstatat(quarantine, source.placed.c_str(), &copy, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(copy.st_mode) &&
         copy.st_size == now.st_size && contentUnchangedSince(source.recorded, now);
}

// Renames the complete copy `temporary` of `quarantine` to `name` or, when
// that is taken, a unique form of it, and records the name it took: recorded
// only once it is there, so that no other quarantined file is ever taken for
// it (a run cut short in between copies again).
int placeCopy(int quarantine, const std::string& temporary, const std::string& quarantinePath,
              const std::string& name, const QuarantineControl& control, std::string& target) {
  target = name;
  for (int attempt = 0;; ++attempt) {
    if (renameatx_np(quarantine, temporary.c_str(), quarantine, target.c_str(), RENAME_EXCL) == 0) {
      if (control.record != nullptr) control.record->setField(RECORDED_PLACED, hexName(target));
      return 0;
    }
    if (errno != EEXIST) return failed(errno);
    if (attempt + 1 >= NAME_TRIES || !uniqueName(quarantinePath, name, target)) return EEXIST;
  }
}

// Copies the regular file of `name` in `folder` into the quarantine, then
// removes it; see moveIntoQuarantine.
int copyAcross(int folder, const std::string& name, const Source& source, int quarantine,
               const std::string& quarantinePath, const QuarantineControl& control, std::string& target,
               bool& otherNameRemains) {
  const std::string shownPath = control.shownPath.empty() ? name : control.shownPath;
  struct stat before;
  const FileDescriptor in(file_util::openRegularFileAt(folder, source.entry.c_str(), O_RDONLY, &before, nullptr));
  if (!in.valid()) return failed(errno);
  otherNameRemains = before.st_nlink > 1;
  std::string privateName = source.retired ? source.entry : std::string();
  // A file in use gets its name back; when a new file took it meanwhile, it
  // stays under its private name, recorded as it is now, for the next run.
  const auto giveNameBack = [&] {
    struct stat now;
    if (!privateName.empty() && restoreName(folder, privateName, name) == EEXIST && control.record != nullptr &&
        fstat(in.get(), &now) == 0) {
      control.record->reset(RECORDED_RETIRED, retiredFileText(now, privateName));
    }
  };

  // An earlier run placed the whole copy and was cut short before the file's
  // private name went: only that is left to do.
  if (source.retired && placedCopyIsWhole(quarantine, source, before)) {
    if (writtenByAnother(in.get(), NOT_QUARANTINING, shownPath)) {
      unlinkat(quarantine, source.placed.c_str(), 0);
      giveNameBack();
      return EBUSY;
    }
    target = source.placed;
    const FileDescriptor copy(openat(quarantine, target.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    const int error = copy.valid() ? carryOwnerAndMode(copy.get(), before) : failed(errno);
    return error != 0 ? error : removeRetiredName(folder, privateName, before);
  }

  if (!roomFor(quarantine, before, shownPath)) return ENOSPC;
  std::string temporary;
  const FileDescriptor out(ec_crypt_util::createTemporaryOutput(quarantine, temporary));
  struct stat copyStatus;
  if (!out.valid() || fstat(out.get(), &copyStatus) != 0) return failed(errno);
  ec_crypt_util::ScopedFileDelete guard(quarantine, temporary, copyStatus.st_dev, copyStatus.st_ino);
  uint64_t copied = 0;
  const bool whole = file_util::copyOpenFileData(in.get(), out.get(), UINT64_MAX, [&] {
    copied += 65536;
    if (control.copyHook) control.copyHook(copied);
    return control.stop == nullptr || !control.stop->load();
  });
  if (!whole) {
    const int error = failed(errno);
    if (error == ECANCELED) QLOG_INFO("Stop requested: the copy of %s into the quarantine goes", shownPath.c_str());
    return error;
  }
  if (fsync(out.get()) != 0) return failed(errno);

  // The file as the copy read it, or someone wrote to it meanwhile; once its
  // name went, nothing that opens it by name reaches it, and what holds it
  // open or mapped now could still write to it.
  struct stat afterCopy;
  if (fstat(in.get(), &afterCopy) != 0) return failed(errno);
  bool inUse = !unchangedSince(before, afterCopy);
  if (inUse) QLOG_WARN("%s %s: it changed while it was copied", NOT_QUARANTINING, shownPath.c_str());
  if (!inUse && !source.retired) {
    const int retired = retireName(
        folder, name, before,
        [&](const std::string& drawn) {
          // A copy placed by an earlier attempt is no copy of this one.
          if (control.record != nullptr) control.record->reset(RECORDED_RETIRED, retiredFileText(before, drawn));
        },
        privateName);
    if (retired == ESTALE) {
      QLOG_WARN("%s %s: a new file took its name while it was copied", NOT_QUARANTINING, shownPath.c_str());
      inUse = true;
    } else if (retired != 0) {
      return retired;
    }
  }
  struct stat afterRename;
  struct stat afterAsking;
  inUse = inUse || fstat(in.get(), &afterRename) != 0 || !contentUnchangedSince(before, afterRename) ||
          writtenByAnother(in.get(), NOT_QUARANTINING, shownPath) || fstat(in.get(), &afterAsking) != 0 ||
          !unchangedSince(afterRename, afterAsking);
  if (inUse) {
    giveNameBack();
    return EBUSY;
  }

  const int placed = placeCopy(quarantine, temporary, quarantinePath, name, control, target);
  if (placed != 0) {
    giveNameBack();
    return placed;
  }
  guard.release();
  // Owner and permission bits once in place: a leftover of a run cut short
  // before is root's alone, for the start-up to remove.
  int error = carryOwnerAndMode(out.get(), before);
  if (error == 0 && (fsync(out.get()) != 0 || fsync(quarantine) != 0)) error = failed(errno);
  if (error == 0) error = removeRetiredName(folder, privateName, before);
  if (error != 0) {
    removeRetiredName(quarantine, target, copyStatus);
    giveNameBack();
  }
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

int openExistingQuarantineFolder() {
  const int folder = file_util::openFolderByLevels(file_util::sharedFolder() + QUARANTINE_LEVELS[0] +
                                                       QUARANTINE_LEVELS[1],
                                                   file_util::LinkPolicy::FOLLOW_ROOT_OWNED);
  struct stat status;
  if (folder >= 0 && fstat(folder, &status) == 0 && status.st_uid == geteuid()) return folder;
  if (folder >= 0) close(folder);
  return -1;
}

int moveIntoQuarantine(int folder, const std::string& name, int quarantine, const std::string& quarantinePath,
                       std::string& destination, bool& otherNameRemains, const QuarantineControl& control) {
  otherNameRemains = false;
  const Source source = sourceOf(folder, name, control);
  std::string target = name;
  int error = 0;
  // A file that an earlier copy across volumes took the name of is no longer
  // under its name: only the copy finishes it.
  if (source.retired) error = EXDEV;
  struct stat status;
  if (!source.retired && fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
    otherNameRemains = status.st_nlink > 1;
  }
  for (int attempt = 0; error == 0; ++attempt) {
    if (renameatx_np(folder, name.c_str(), quarantine, target.c_str(), RENAME_EXCL) == 0) {
      utimensat(quarantine, target.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
      destination = quarantinePath + "/" + target;
      return 0;
    }
    if (errno != EEXIST) {
      error = failed(errno);
    } else if (attempt + 1 >= NAME_TRIES || !uniqueName(quarantinePath, name, target)) {
      return EEXIST;
    }
  }
  if (error != EXDEV) return error;
  error = copyAcross(folder, name, source, quarantine, quarantinePath, control, target, otherNameRemains);
  if (error == 0) destination = quarantinePath + "/" + target;
  return error;
}

}  // namespace qvp
