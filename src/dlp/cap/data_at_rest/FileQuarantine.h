#pragma once

#include <string>

namespace qvp {

// Where the data-at-rest quarantine action puts files: the folder
// "/Users/Shared/QVP/QuarantinedFiles" (below the platform root), which only
// root may enter, since the files hold sensitive data and the shared folder is
// open to every user.

// Examines the quarantine folder's levels below the shared folder (none may be
// a link or belong to another user), makes the missing ones with mkdir(2) ("QVP"
// as the recovered files make it, the quarantine folder itself owner-only) and
// opens the quarantine folder, whose mode becomes 0700 when it had another. The
// open folder, with `path` its path; -1 with errno otherwise (EPERM when a level
// was refused, logged).
int openQuarantineFolder(std::string& path);

// Moves the entry `name` of the open folder `folder` into the open quarantine
// folder `quarantine` (whose path is `quarantinePath`) under the same name or,
// when that is taken, a unique form of it: nothing there is ever replaced. The
// moved file's times become now. Across file systems the regular file is copied
// into a name claimed exclusively, with its owner and permission bits, and its
// old name then unlinked while it still names the file copied. 0, with
// `destination` the path used, or an errno (nothing moved). Logs nothing.
int moveIntoQuarantine(int folder, const std::string& name, int quarantine, const std::string& quarantinePath,
                       std::string& destination);

}  // namespace qvp
