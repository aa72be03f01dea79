#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace qvp {
namespace file_util {

// Every call reports failure by its result and logs it where it says so. The
// tests and attributes look at the path itself, not at a link's target, unless
// they say otherwise.

// Moves `source` to `destination` with its data and metadata; with `touch` the
// destination's access and modification times then become now. When
// `overwrite` is false an existing destination is never replaced: `destination`
// is first changed in place by randomizeFileName, so the caller sees the name
// used, and when no such name can be made the call fails with EEXIST and moves
// nothing. 0, or -1 with errno. `reserved` is not used. Logs nothing.
int moveFile(const std::string& source, std::string& destination, bool overwrite, bool touch, bool reserved);

// Copies the contents of the folder `source` (data and modes, recursively) into
// the folder `destination`. 0, or a negative result with errno, logged.
int copyDirRecursive(const std::string& source, const std::string& destination);

bool pathIsDirectory(const char* path);
// False for a null path.
bool isRegularFile(const char* path);
// The size in bytes, or -1 (logged).
int64_t getFileSize(const char* path);
// The modification time; zero when the path cannot be examined.
timespec getFileMtime(const char* path);
// Sets the modification time to `time` (seconds since 1970), keeping the access
// time. False for a null path, a path that cannot be examined or a failed change.
bool updateFileTime(const char* path, time_t time);
// Applies `mode`, a mode text in the syntax of chmod(1) ("u+x", "go-w", "755"), to
// the file's current mode (following links). True when the mode is as asked.
bool changeMode(const char* path, const char* mode);
// The same for the open file `descriptor` (named `path` in log lines), so that
// the mode reaches the very file that was opened, never a link's target.
bool changeModeOfOpenFile(int descriptor, const std::string& path, const char* mode);
// Gives the regular file or folder `path` the mode `mode` when it has another,
// never through a symbolic link in its last component (ELOOP) and never opening
// a FIFO, device or socket (EINVAL); ENOENT when nothing is there. `previous`,
// when not null, receives the mode it had. True when the entry has `mode`
// afterwards; false with errno otherwise. Logs nothing.
bool setModeNoFollow(const std::string& path, mode_t mode, mode_t* previous = nullptr);
// Creates the absolute `path` level by level ("/a/", "/a/b/", "/a/b/c"), leaving
// out the first `skip` levels; existing levels are no error. A relative path is
// false without touching the disk; "/" alone is true.
bool createDirectory(const std::string& path, int skip, mode_t mode);
// Makes a rename into `folder` survive a crash; a folder that cannot be synced only
// loses that.
void syncFolder(const std::string& folder);

// Replacing a file whole: the new content goes to a temporary file in the target's
// folder, which is then renamed over the target, so a reader finds either the old
// file or the complete new one and a failure leaves the old one. None of these
// calls logs; each keeps the errno of the step that failed.

// The step of a replacement that failed.
enum class ReplaceStep { NONE, CREATE, WRITE, MODE, SYNC, CLOSE, RENAME };

// Creates an empty file, mode 0600, named `path` followed by ".tmp-" and eight
// random characters, and opens it for writing (closed on exec). The descriptor,
// with `temporaryPath` set to the name; -1, with errno, when it cannot be made
// (ENOENT for a missing folder).
int createTemporaryBeside(const std::string& path, std::string& temporaryPath);

// Gives the open temporary file `descriptor` the mode `mode`, syncs and closes it,
// renames `temporaryPath` over `path` and syncs the folder. The descriptor is
// closed in every case. On failure the temporary file is removed, `path` is as it
// was and `failedStep`, when not null, names the step; false then, with errno.
bool replaceWithTemporaryFile(int descriptor, const std::string& temporaryPath, const std::string& path, mode_t mode,
                              ReplaceStep* failedStep = nullptr);

// Removes from `folder` (with its trailing '/') the temporary files that
// createTemporaryBeside made there for writes that never finished (the process
// was killed between the two calls): regular files of the effective user with
// one link, named as it names them. Only for a folder whose writers have all
// gone, such as the daemon's own at its start. With `ownFiles`, only the
// temporaries of those file names go: another program may be writing its own
// files in a folder the daemon shares. How many went; each is logged.
unsigned removeStaleTemporaries(const std::string& folder, const std::vector<std::string>& ownFiles = {});

// Replaces `path` with a file of mode `mode` holding `content` whole, through the
// two calls above. False, with errno and `failedStep` as above.
bool writeFileReplacing(const std::string& path, const std::string& content, mode_t mode,
                        ReplaceStep* failedStep = nullptr);

// Creates `path` holding `content` whole with mode `mode`, unless that name is
// taken: the content goes to a temporary file beside it as above, which is then
// linked to the name and removed. The link fails when the name exists, so a file
// that someone else wrote a moment earlier is never replaced. False, with errno
// (EEXIST when the name was taken) and no temporary file left, on failure.
bool writeNewFile(const std::string& path, const std::string& content, mode_t mode);

// Entry type codes handed to the callback of enumerateDirectory.
const int ENTRY_TYPE_OTHER = 0;
const int ENTRY_TYPE_DIRECTORY = 4;
const int ENTRY_TYPE_FILE = 8;

// Flags of enumerateDirectory.
const unsigned ENUMERATE_RECURSIVE = 1;
const unsigned ENUMERATE_WITH_STATUS = 2;

// Called for each entry with its full path, its type code, its status (with
// ENUMERATE_WITH_STATUS, else null) and the caller's data. Returning false ends
// the walk of the folder the entry is in; the enclosing folders' walks go on.
using EnumerateCallback = bool (*)(const std::string& path, int type, const struct stat* status, void* userData);

// Walks the folder `path`, every entry but "." and "..", in the system's order.
// With ENUMERATE_WITH_STATUS the type comes from the entry's own status (0 when
// that fails); otherwise it is the directory entry's type as the system gives it
// (links, devices and so on have codes of their own), an unknown one being
// resolved through the status. With ENUMERATE_RECURSIVE a subfolder is walked
// before its own callback. Folders that cannot be opened are skipped silently.
void enumerateDirectory(const std::string& path, EnumerateCallback callback, void* userData, unsigned flags);

// One entry met by walkRegularFilesNoFollow (always a regular file) or
// walkEveryEntryNoFollow.
struct WalkedFile {
  // Below the walked folder, '/'-separated ("1a", "sub/1b").
  std::string relativePath;
  // The last component of relativePath.
  std::string name;
  // The entry's own status: never that of a link's target.
  struct stat status;
  // The open folder that holds the entry, valid during the callback only.
  int folderDescriptor;
};

// Returning false ends the whole walk.
using WalkedFileCallback = std::function<bool(const WalkedFile& file)>;

// Walks `folder` (and, with `recursive`, its subfolders) in the system's order
// without ever following a symbolic link: the folder and each subfolder are
// opened relative to their parent and refused when they are links, and entries
// are examined without following them. Only regular files reach the callback,
// so links, whatever they point at, are neither counted nor entered. Subfolders
// that cannot be opened are skipped. False, with errno, when `folder` itself
// cannot be opened (also when it is a link).
bool walkRegularFilesNoFollow(const std::string& folder, const WalkedFileCallback& callback, bool recursive);

// Walks `folder` and all its subfolders as walkRegularFilesNoFollow does, but
// every entry reaches the callback with its own status, whatever it is: links,
// FIFOs, sockets, devices, and folders (before what they hold). For a caller that
// must see everything: false, with errno, when `folder` cannot be opened (also
// when it is a link) or when a subfolder could not be opened or read or an entry
// not examined. Returning false from the callback ends the walk (still true).
bool walkEveryEntryNoFollow(const std::string& folder, const WalkedFileCallback& callback);

// Removes a file met by walkRegularFilesNoFollow, relative to its open folder,
// during the callback. 0, or -1 with errno.
int removeWalkedFile(const WalkedFile& file);

// Removes `relativePath` below `folder` after a walk, opening each folder on the
// way without following links, so that a folder replaced by a link since the walk
// makes the removal fail (ENOTDIR or ELOOP) instead of reaching outside. 0, or -1
// with errno.
int removeFileNoFollow(const std::string& folder, const std::string& relativePath);

// Copies the data of the regular file `source` (nothing of its metadata) into the
// file `name` of the open folder `folderDescriptor`, which is created with `mode`
// or, when it exists, emptied and given `mode`. Neither end is reached through a
// symbolic link: `source` (its last component) and `name` must not be links, and
// `source` must be a regular file (EINVAL otherwise). A copy that fails half-way
// is removed. 0, or -1 with errno. Logs nothing.
int copyFileDataIntoFolder(const std::string& source, int folderDescriptor, const std::string& name, mode_t mode);

// The same for the open regular file `in` (EINVAL for another kind), read from
// its start whatever its offset, and never beyond `maxBytes`: a file that holds
// more, already when the copy starts or by growing during it, fails with EFBIG
// and leaves nothing under `name`. 0, or -1 with errno. Logs nothing.
int copyOpenFileIntoFolder(int in, int folderDescriptor, const std::string& name, mode_t mode, uint64_t maxBytes);

// Copies the data of the open file `in` into the open file `out` at the same
// offsets, whatever either's offset (which stays as it was): only the ranges that hold data are read
// and written, so a hole stays a hole and costs no disk, and `out` ends as long
// as `in` is at the end. Never more than one byte past `maxBytes` is read: a
// file that holds more, or grows past it, fails with EFBIG. `keepGoing`, when
// given, is asked after each block: false ends the copy with ECANCELED. False
// with errno otherwise. Logs nothing.
bool copyOpenFileData(int in, int out, uint64_t maxBytes, const std::function<bool()>& keepGoing = nullptr);

// A range of a file that holds data: [start, end).
struct DataExtent {
  uint64_t start;
  uint64_t end;
};
// The ranges of the first `size` bytes of the open file `descriptor` that hold
// data, in order; the whole range when the file system cannot tell data from
// holes.
std::vector<DataExtent> dataExtents(int descriptor, uint64_t size);

// Removes the folder `path` and everything below it. A file or folder that
// cannot be removed is logged and ends the walk of its folder, which then stays
// too. True when everything was removed.
bool removeDirectory(const std::string& path);

// True when the code signature of the application bundle at `appPath`, as
// "codesign -d --verbose=2" shows it, has an output line that begins with
// `expected` (as a rule an "Authority=" line) and is longer than it, and the
// tool exited with 0.
bool checkAppSignature(const std::string& appPath, const std::string& expected);

// Writes all `length` bytes to `descriptor`, past interrupted and short
// writes. False with errno otherwise (EIO when the system wrote nothing and
// reported nothing).
bool writeAllBytes(int descriptor, const void* data, size_t length);
// Reads until `length` bytes or the end of the file, past interrupted and
// short reads: the count read, or -1 with errno.
long long readUpTo(int descriptor, void* buffer, size_t length);

}  // namespace file_util
}  // namespace qvp
