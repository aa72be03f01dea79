#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace qvp {
namespace file_util {

// What one level of an agent folder below the shared folder is.
enum class SharedLevelState { MISSING, TRUSTED, REFUSED };

// The agent's own folder below the shared folder, open to every user: it holds
// the recovered files, which users may read.
extern const char AGENT_FOLDER[];
constexpr mode_t AGENT_FOLDER_MODE = 0775;
// The recovered-files folder below the agent's folder, its folder for files of
// removable devices, and the text that begins a refusal of one of its levels.
extern const char RECOVERED_FILES_FOLDER[];
extern const char RECOVERED_REMOVABLE_DEVICES_FOLDER[];
extern const char RECOVERED_FILES_REFUSAL[];
// The levels of the recovered-files folder `subFolder` ("/RemovableDevices",
// "/NetworkShare", or "" for the folder itself), outermost first.
std::vector<std::string> recoveredFilesLevels(const char* subFolder);

// The folder every user may write to ("/Users/Shared" below the platform root);
// the agent's own folders (recovered files, quarantine) are made below it.
std::string sharedFolder();

// A level is trusted when it is a real folder (a link is not followed) and, with
// `checkOwner`, belongs to the daemon's user: any user may create folders in the
// shared folder, and the daemon must not create in, move into or delete from a
// tree that someone else controls. A refusal logs an ERROR that begins with
// `subject` ("Recovered-files folder skipped").
SharedLevelState examineSharedLevel(const std::string& path, bool checkOwner, const char* subject);

// Examines the shared folder and then each of `levels` ("/QVP", "/RecoveredFiles",
// ...) below it, outermost first, stopping at the first missing one (the levels
// below it are missing too). `path` receives the full path of the innermost level.
// TRUSTED: every level exists and is trusted; MISSING: the shared folder is there
// and trusted levels lead to the first missing one; REFUSED: a level was refused
// or the shared folder is missing (logged).
SharedLevelState examineFolderBelowShared(const std::vector<std::string>& levels, const char* subject,
                                          std::string& path);

// Examines the levels as above, creates the missing ones with `mode` and examines
// them again, so that a level someone else made meanwhile is refused as well.
// True when `path` names a trusted folder afterwards.
bool prepareFolderBelowShared(const std::vector<std::string>& levels, mode_t mode, const char* subject,
                              std::string& path);

// The same below any folder that every user may create in, `base` (the shared
// var/tmp folder, say), which must exist: each of `levels` that is missing, or
// is not a real folder of the daemon's user that only it may write to, is made
// anew under a random name and renamed into place, trading places with what
// stood there (moved aside, a WARN naming it and its owner). True when `path`
// names the innermost level, every level trusted.
bool prepareFolderBelow(const std::string& base, const std::vector<std::string>& levels, mode_t mode,
                        const char* subject, std::string& path);

// A fixed name in a folder that other users may create in (a temporary folder):
// a lock file, a socket.
struct FixedName {
  int folder = -1;             // the folder, open
  std::string folderPath;      // its path, for log lines
  std::string name;            // the entry's name in it
  const char* subject = "";    // what the entry is, first in log lines ("Lock file")
  std::string path() const { return folderPath + "/" + name; }
};

// Puts `made`, an entry that the daemon made in the same folder under a random
// name, at the fixed name without the name ever being free for someone else to
// take: renamed there when nothing stands there, otherwise trading names with
// what stands there, which then goes (a folder that is not empty stays, under
// `made`'s random name). A WARN names what another user had put there, and its
// owner. What `inUse` (when set) finds still in use (another instance's lock
// file, held; another daemon's socket, served) is put back in its place and
// EEXIST returned; it is asked about the entry under its random name, after it
// left the fixed name, so that nobody can start using it in between. An
// entry of the daemon's user of the type `ownType` (S_IFREG, S_IFSOCK) with
// no other name that is not in use is removed without a word (an earlier run
// left it). Each rename
// decides the next by its own answer (the exclusive one finding the name taken
// trades places; the trade finding it free renames exclusively), many times
// over, so another user who plants and removes entries there in a loop never
// makes it fail. True once `made` is at the name; false with errno when a
// rename failed otherwise.
using InUseTest = std::function<bool(int folder, const std::string& name, const struct stat& status)>;
bool putAtFixedName(const FixedName& target, const std::string& made, mode_t ownType, const InUseTest& inUse);

// Whether `folder` holds only what the daemon's user put there: every level of
// it, from "/", is a real folder (no link) that belongs to root or the daemon's
// user (whoever owns a level may rename what lies in it), none is writable by
// other users (group or others; a sticky folder such as "/tmp" lets nobody
// else move the daemon's entries, so it counts), and the folder itself belongs
// to the daemon's user and is not writable by others at all. Otherwise false,
// with `why` saying which level failed.
bool isDaemonOnlyFolder(const std::string& folder, std::string& why);
// Whether the file path `file` lies in such a folder; "not a file path" when
// it names no file in a folder.
bool isInDaemonOnlyFolder(const std::string& file, std::string& why);

}  // namespace file_util
}  // namespace qvp
