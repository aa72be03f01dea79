#include "src/base/server/TovmiraKit.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "src/util/FileDescriptor.h"
#include "src/util/FileUtil.h"
#include "src/util/Logger.h"
#include "src/util/SafeOpen.h"

namespace qvp {

namespace {

const char* const KIT_MEMBERS[] = {"Tovmira.app", "Tovmira.exe"};
const char KIT_EXECUTABLE[] = "Tovmira.app/Contents/MacOS/Tovmira";
// Execute for owner, group and others, whatever the umask.
const char EXECUTABLE_FOR_ALL[] = "a+x";

std::string joinedPath(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// True when the unpacked tree holds only folders and regular files. A link
// copied along could point anywhere on this computer and be followed by root
// later; a FIFO or device could hold or act on the copy.
bool holdsOnlyFilesAndFolders(const std::string& unpackedFolder) {
  std::string refusedMember;
  file_util::FileKind refusedKind = file_util::FileKind::REGULAR;
  const bool walked = file_util::walkEveryEntryNoFollow(unpackedFolder, [&](const file_util::WalkedFile& entry) {
    const file_util::FileKind kind = file_util::fileKindOf(entry.status.st_mode);
    if (kind == file_util::FileKind::REGULAR || kind == file_util::FileKind::FOLDER) return true;
    refusedMember = entry.relativePath;
    refusedKind = kind;
    return false;
  });
  if (!walked) {
    const int error = errno;
    QLOG_ERROR("Refused the Tovmira kit: failed to examine %s, errno: %d, %s", unpackedFolder.c_str(), error,
               strerror(error));
    return false;
  }
  if (refusedMember.empty()) return true;
  QLOG_ERROR("Refused the Tovmira kit: its member %s is a %s", refusedMember.c_str(),
             file_util::fileKindName(refusedKind));
  return false;
}

}  // namespace

bool installKitMembers(const std::string& unpackedFolder, const std::string& destinationFolder) {
  if (!holdsOnlyFilesAndFolders(unpackedFolder)) return false;

  for (const char* member : KIT_MEMBERS) {
    const std::string extracted = joinedPath(unpackedFolder, member);
    struct stat status;
    if (lstat(extracted.c_str(), &status) != 0 ||
        file_util::copyDirRecursive(extracted, joinedPath(destinationFolder, member)) < 0) {
      QLOG_DEBUG("Failed to copy Tovmira.app to the desired location");
    }
  }

  // Every level below the destination is opened without following a link, so
  // the mode can only reach the executable that was installed.
  const std::string executable = joinedPath(destinationFolder, KIT_EXECUTABLE);
  std::string base = destinationFolder;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  const FileDescriptor opened(file_util::openRegularFileBelow(base, KIT_EXECUTABLE));
  if (!opened.valid()) {
    // Any other failure was logged by the open.
    if (errno == ENOENT) QLOG_DEBUG("TovmiraPath %s does not exist", executable.c_str());
    return false;
  }
  return file_util::changeModeOfOpenFile(opened.get(), executable, EXECUTABLE_FOR_ALL);
}

}  // namespace qvp
