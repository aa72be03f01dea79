#pragma once

#include <sys/types.h>

#include <cstdio>
#include <functional>
#include <string>

namespace qvp {
namespace file_util {

// Temporary files and folders are named from "qvp-XXXXXXXX", the eight X each
// a random character of [A-Za-z0-9]; they are created exclusively and are private
// to their owner (0600 files, 0700 folders).

// The folder for temporary files, with a trailing '/': TMPDIR when it names an
// existing folder, else "/tmp/" when it exists, else "/var/tmp/". Always true.
bool getTempPath(std::string& folder);

// Creates a new temporary file in `folder` (null: getTempPath; a non-empty text
// lacking its trailing '/' gets one; an empty text means the current folder) and
// opens it for reading and writing ("w+b"). `name` receives its path. Null, with
// `name` empty and errno telling why, when it cannot be made. The caller closes
// and removes the file.
FILE* getTempFileAndName(const char* folder, std::string& name);

// Creates a new temporary folder (0700) in `folder`, chosen as above; `name`
// receives its path with a trailing '/'. False, with `name` empty and errno
// telling why, on failure.
bool makeTempDir(const char* folder, std::string& name);

// Creates a new file (0600) from `pattern`, which ends in eight 'X', each made a
// random character as above, and opens it for reading and writing with the
// extra open `flags` (as mkostemp takes them). The descriptor, with `pattern`
// become the path; -1 with errno, `pattern` as it was, when it cannot be made.
int createUniqueFile(std::string& pattern, int flags);

// The same in the open folder `folder`: the entry `pattern` (a name ending in
// eight 'X') is created exclusively, never through a link, mode 0600, and opened
// with `access` (O_WRONLY or O_RDWR) and close-on-exec. The descriptor, with
// `pattern` become the name; -1 with errno, `pattern` as it was, otherwise.
int createUniqueFileAt(int folder, std::string& pattern, int access);

// The same for a folder: the entry `pattern` of the open folder `folder` is
// made a new folder with `mode` (less the process's file mode mask). True with
// `pattern` become its name; false with errno, `pattern` as it was.
bool makeUniqueFolderAt(int folder, std::string& pattern, mode_t mode);

// Gives `pattern` (a name or path ending in eight 'X') random characters in
// place of the X and hands it to `claim`, which creates it exclusively and
// fails with EEXIST when the name is taken; another name is drawn then, a
// bounded number of times. True with `pattern` become the name claimed; false
// with errno (that of `claim`), `pattern` as it was.
bool claimUniqueName(std::string& pattern, const std::function<bool(const char* name)>& claim);

// Renames what is at `path` to `pattern` (a path ending in eight 'X', made
// random as above) without replacing anything there. True with `pattern`
// become the new path; false with errno, `pattern` as it was.
bool moveAsideUnderRandomName(const std::string& path, std::string& pattern);

// The same for the entry `name` of the open folder `folder`, renamed within it;
// `beforeMove`, when given, runs with each name drawn before the rename is
// tried (so that a caller can record where the entry goes before it goes).
bool moveAsideUnderRandomNameAt(int folder, const std::string& name, std::string& pattern,
                                const std::function<void(const std::string& drawn)>& beforeMove = nullptr);

// Makes `name` a path that was free a moment ago by inserting '-' and eight
// unique characters before its extension ("/a/report.pdf" gives
// "/a/report-1a2B3c4D.pdf"; a name whose last '/' follows its last '.' has no
// extension). 0, or -1 with `name` unchanged when the path has neither '.' nor
// '/' or no unique name can be made there.
int randomizeFileName(std::string& name);

}  // namespace file_util
}  // namespace qvp
