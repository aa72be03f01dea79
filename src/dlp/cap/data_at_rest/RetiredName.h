#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>

namespace qvp {

// Before an action overwrites a file or removes its last name, the name leaves
// users' reach: the file is renamed to a private name in its own folder
// (".qvp-retired-" and eight random characters). A program that opens the
// file by its name from then on (an editor saving in place, a logger opening it
// for each line) finds no file there or makes a new one, and never writes into
// what is being destroyed; a program that opened it before holds a descriptor
// or a mapping, which the action asks for on the file it holds once the name
// has gone. Only then is a byte overwritten or the private name removed.

// Renames the entry `name` of the open folder `folder`, which must still name
// the file `file` (device and inode), to a new private name. `record` runs
// with the private name before the rename is tried, so that a run cut short
// finds the file again. 0 with `privateName` set; otherwise an errno with
// `name` where it was: ESTALE when it names another file now.
int retireName(int folder, const std::string& name, const struct stat& file,
               const std::function<void(const std::string& privateName)>& record, std::string& privateName);

// Called right after each successful retireName with the folder and the name
// that went, so that a test can act there as another program would; none by
// default.
void setRetireHookForTesting(std::function<void(int folder, const std::string& name)> hook);

// Gives the retired file `privateName` its name back. 0, or an errno: EEXIST
// when a new file took the name meanwhile (a program that writes by name made
// it once the name had gone, and it holds what that program wrote since): the
// file then stays under its private name, for the action's next run to carry
// on with once it is no longer written to, and the caller records it as it is
// now. Logged.
int restoreName(int folder, const std::string& privateName, const std::string& name);

// Removes the entry `privateName` of `folder` while it still names the file
// `file` (device and inode). 0, or an errno: ESTALE when it names another.
int removeRetiredName(int folder, const std::string& privateName, const struct stat& file);

// Whether the entry `privateName` of `folder` is still the file `file`
// (device and inode), a regular file. What was written to it since is for the
// caller to judge.
bool stillRetired(int folder, const std::string& privateName, const struct stat& file);

// What a file action records of a file before it retires it, so that a run
// cut short can find it: "<device>:<inode>:<size>:<modification seconds>:
// <nanoseconds>:<private name>".
std::string retiredFileText(const struct stat& file, const std::string& privateName);
// Reads such a text back into `file` (device, inode, size and modification
// time) and `privateName`; false for any other text.
bool parseRetiredFile(const std::string& text, struct stat& file, std::string& privateName);

}  // namespace qvp
