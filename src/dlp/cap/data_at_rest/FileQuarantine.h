#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "src/dlp/cap/data_at_rest/ActionRecord.h"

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

// Opens the quarantine folder when it exists as root made it (reached through
// links that root owns only, owned by root), without making anything: -1
// otherwise.
int openExistingQuarantineFolder();

// What a move into the quarantine answers to, and what it keeps with its action.
struct QuarantineControl {
  // Polled between the blocks of a copy across volumes: once set, the copy
  // goes and the file stays (ECANCELED).
  const std::atomic<bool>* stop = nullptr;
  // Where a move across volumes records the file it took the name of and the
  // copy it placed, so that a run cut short finishes with them; none: kept in
  // memory only.
  ActionRecord* record = nullptr;
  // Runs after each block of a copy across volumes, with the bytes done, so
  // that a test can act as another program there.
  std::function<void(uint64_t done)> copyHook;
  // The file's path as log lines show it; its name when empty.
  std::string shownPath;
};

// Moves the entry `name` of the open folder `folder` into the open quarantine
// folder `quarantine` (whose path is `quarantinePath`) under the same name or,
// when that is taken, a unique form of it: nothing there is ever replaced. The
// moved file's times become now. 0, with `destination` the path used, or an
// errno (nothing moved). `otherNameRemains` is set when the file has another
// link, which still holds its content in its folder. Logs what it refuses.
//
// Across file systems the regular file is copied, only its ranges that hold
// data (a hole stays a hole) and only when it leaves a reserve of the
// quarantine volume free (ENOSPC otherwise), under a temporary name that is
// renamed into place once the copy is synced, with its owner and permission
// bits. Its name then goes to a private one (RetiredName.h), and the private
// name is removed only when the file proved unchanged since the copy began
// (size, modification and change times) and no other process can write to it;
// otherwise the copy goes, the file keeps its name and the answer is EBUSY. A
// stop between blocks ends with ECANCELED, the copy gone.
int moveIntoQuarantine(int folder, const std::string& name, int quarantine, const std::string& quarantinePath,
                       std::string& destination, bool& otherNameRemains,
                       const QuarantineControl& control = QuarantineControl());

}  // namespace qvp
