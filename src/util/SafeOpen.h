#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace qvp {
namespace file_util {

// Opening files that someone else named (a request, a report, a device, a
// user's volume) so that none of them can hold or fool root: a FIFO never
// blocks the open, a final link is never followed, and anything but a regular
// file is refused. Reads of such files are capped by the caller.

// What a named path turned out to be.
enum class FileKind { REGULAR, MISSING, FIFO, DEVICE, FOLDER, LINK, SOCKET, OTHER };

// "FIFO", "device", "folder", "link", "socket", "special file", "missing file"
// or "regular file", as log lines name a refused file.
const char* fileKindName(FileKind kind);

// The kind of a file of the mode `mode` (st_mode), e.g. of a descriptor that
// another part opened.
FileKind fileKindOf(mode_t mode);

// Opens `path` read-only (close-on-exec) when it is a regular file and not a
// link; the descriptor, with the file's status in `status` when given. -1 with
// errno otherwise (EINVAL for a file of another kind, whose kind goes to
// `refusedKind` when given). A path longer than PATH_MAX is opened relative to
// its folder (openFolderOfAnyLength). Makes only system calls and logs
// nothing, so a child process may use it between fork and exit.
int openRegularFileQuietly(const char* path, struct stat* status, FileKind* refusedKind);

// The same for the entry `name` of the open folder `folder` (AT_FDCWD for a
// path), opened with the access mode `access` (O_RDONLY, O_WRONLY or O_RDWR;
// other flags are ignored). Code that works in a folder someone else controls
// opens the folder once and every file in it through this, so that no folder
// on the way can be swapped between two opens.
int openRegularFileAt(int folder, const char* name, int access, struct stat* status, FileKind* refusedKind);

// Opens the folder that holds `path` (O_DIRECTORY, not through a final link;
// "." for a bare name) and sets `name` to the last component: the pair that
// openRegularFileAt and the other *at calls take. -1 with errno otherwise
// (EISDIR for a path that ends in '/', which names no file). Logs nothing.
int openParentFolder(const std::string& path, std::string& name);

// Opens the folder `folder` with `flags` (O_DIRECTORY is added) however long
// its path: one longer than PATH_MAX, which the system refuses whole, is opened
// a part at a time, each part (shorter than PATH_MAX, cut at a '/') relative to
// the folder the part before it opened, as a walk that came down to it would.
// Links on the way are followed as a plain open follows them. -1 with errno.
// Logs nothing.
int openFolderOfAnyLength(const std::string& folder, int flags);

// The status of what `path` names, a final link itself rather than its target
// (lstat), also for a path longer than PATH_MAX, read relative to its folder.
// False with errno when it cannot be read. Logs nothing.
bool statusOfAnyLength(const std::string& path, struct stat& status);

// How openParentFolderByLevels treats a symbolic link on the way.
enum class LinkPolicy {
  // Every link is refused.
  REFUSE,
  // A link that root owns is followed (system links such as /tmp, /var or
  // /etc); any other is refused.
  FOLLOW_ROOT_OWNED,
};

// Opens the folder that holds the absolute `path` one level at a time from "/"
// (O_DIRECTORY, never through a link that `policy` refuses) and sets `name` to
// the entry the path comes to there, which is never a link: a link in the last
// component is followed or refused like any other. Root can then work on the
// entry relative to the folder (openRegularFileAt, unlinkat, renameat), and no
// user can send that work to another file by swapping a folder or the file for
// a link of their own. The entry itself need not exist. -1 with errno otherwise:
// ELOOP for a refused link or more than 32 links, EINVAL for a relative path,
// EISDIR for a path that comes to a folder ("/", a trailing '/', "." or "..").
// Logs nothing.
int openParentFolderByLevels(const std::string& path, LinkPolicy policy, std::string& name);

// Opens the folder `path` itself (absolute) one level at a time from "/", as
// openParentFolderByLevels reaches it, never through a link that `policy`
// refuses: a folder that someone else named for root to walk. "/" and trailing
// '/' are allowed. -1 with errno otherwise (ELOOP for a refused link, ENOTDIR
// for another kind of file). Logs nothing.
int openFolderByLevels(const std::string& path, LinkPolicy policy);

// The same, with a WARN line naming the refused file and its kind (or the
// errno of a failed open; a missing file is not logged).
int openRegularFile(const std::string& path, struct stat* status = nullptr);

// Opens `relativePath` below the folder `base` (a device's mount point, which
// is trusted): every level below `base` is opened on its own without following
// a link, so a folder swapped for a link is never entered, and ".." is refused.
// As openRegularFile otherwise (logged the same way).
int openRegularFileBelow(const std::string& base, const std::string& relativePath, struct stat* status = nullptr);
// The same below the folder `baseFolder` that the caller opened (it stays
// open), `base` naming it in log lines.
int openRegularFileBelowFolder(int baseFolder, const std::string& base, const std::string& relativePath,
                               struct stat* status = nullptr);
// Opens the folder `relativeFolder` below the open folder `baseFolder` one level
// at a time, never through a link, as openRegularFileBelowFolder reaches a
// file's folder: code that opens many files of one folder opens the folder once
// and each file in it with openRegularFileBelowFolder. -1 with errno otherwise
// (ELOOP for a link on the way, EINVAL for ".."). Logs nothing.
int openFolderBelowFolder(int baseFolder, const std::string& relativeFolder);

// Reads the open file `descriptor` from its start into `content` when it holds
// at most `limit` bytes. False with EFBIG when it holds more (nothing is kept),
// or with the errno of a failed read. Logs nothing.
bool readOpenFileWhole(int descriptor, size_t limit, std::string& content);

// Reads up to `length` bytes of the open file `descriptor` at `offset` into
// `buffer`; fewer only at the end of the file. -1 on a read error (errno set).
ssize_t readOpenFileAt(int descriptor, char* buffer, size_t length, uint64_t offset);

// Reads the regular file opened as `descriptor` (named `path` in log lines)
// whole when it holds at most `limit` bytes. False otherwise, with EFBIG for a
// file over the limit; that and a failed read are logged at WARN.
bool readOpenRegularFile(int descriptor, const std::string& path, size_t limit, std::string& content);

// Opens `path` with openRegularFile and reads it whole when it holds at most
// `limit` bytes. False otherwise; a file over the limit is logged at WARN.
bool readRegularFile(const std::string& path, size_t limit, std::string& content);

}  // namespace file_util
}  // namespace qvp
