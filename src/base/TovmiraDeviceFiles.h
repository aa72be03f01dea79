#pragma once

#include <sys/types.h>

#include <string>

namespace qvp {
namespace tovmira_files {

// The names the encrypted-USB application uses on a device's volume, and the
// file operations the agent, running as root, makes there. The volume is the
// user's: none of these follows a symbolic link met at a name below the mount
// point, so a planted link cannot make the agent read or change another file.

const char APP[] = "Tovmira.app";
const char WINDOWS_EXE[] = "Tovmira.exe";
const char METADATA_FOLDER[] = ".Metadata";
const char METADATA_FILE[] = "metadata.txt";
// The list of volumes the application blocks, in the metadata folder.
const char BLOCK_LIST_FILE[] = "7C1E9A52-3B4D-4F8A-9E26-0D5B8C3F1A64.dat";
const char SETTINGS_FOLDER[] = ".Tovmira Settings";
const char SETTINGS_FILE[] = "Settings.ini";


// `name` below `mountPoint`.
std::string devicePath(const std::string& mountPoint, const char* name);

// The path itself, never a link's target (file_util's pathIsDirectory and
// isRegularFile tell a real folder or file the same way).
bool exists(const std::string& path);

// Makes `path` a folder that every user may write (0777) when nothing is
// there. True when it is then a folder; a link or another kind of file there is
// refused (ERROR).
bool makeSharedFolder(const std::string& path);

// Removes `path` when it exists: a link or a file as itself, a folder with
// everything below it without descending through a link. True when nothing is
// left there.
bool removeItem(const std::string& path);

// Copies the folder or file `source` (the agent's own) to `destination`, which
// must not exist, recursively with the modes; links inside `source` are not
// copied. New entries are created exclusively and without following links, so
// the copy cannot land outside `destination`. 0, or -1 (logged).
int copyItem(const std::string& source, const std::string& destination);

// Replaces the regular file `name` of the folder `folder` (created with `mode`
// when missing) by `text`; refuses a link as the folder or the file. False
// (logged) on failure.
bool writeFileInFolder(const std::string& folder, const char* name, const std::string& text, mode_t mode);

}  // namespace tovmira_files
}  // namespace qvp
