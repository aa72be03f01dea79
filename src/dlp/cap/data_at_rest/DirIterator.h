#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>

#include "src/dlp/cap/data_at_rest/DbFile.h"
#include "src/util/NonCopyable.h"

namespace qvp {

// Walks a folder, depth first in the order the directory gives its entries, and
// yields one DbFile per regular file (path, hash key, time and size); with
// `recursive` subfolders are entered where they are met. Symbolic links are
// neither yielded nor followed. A folder that cannot be opened yields nothing
// (logged, and counted).
//
// The walk runs as root over users' folders: every subfolder is opened relative
// to its parent's open stream, never through a link, and every status is read
// relative to the folder being read, so a folder swapped for a link mid-walk is
// not entered and a path longer than PATH_MAX still has its real time and size.
// It descends at most MAX_DEPTH levels below the root, since each level holds a
// descriptor; the first deeper folder it skips is logged.
//
//   for (DirIterator walk(root, nullptr, nullptr, true); walk.hasNext();) use(*walk.next());
class DirIterator : NonCopyable {
 public:
  // Returns true for a full path that the walk is to skip (a skipped folder is
  // not entered).
  using IgnoreCallback = bool (*)(const char* path, void* userData);
  // Runs between reading an entry and using it, with the entry's full path and
  // the type the directory gave (DT_UNKNOWN when none), which it may change: the
  // moment in which someone else can change the folder. For tests.
  using EntryHook = std::function<void(const std::string& path, unsigned char& type)>;
  // Returns true for a folder, by its status, that the walk is not to enter
  // (the root included): a folder is known by what it is, whatever path
  // reached it.
  using FolderFilter = std::function<bool(const struct stat& folder)>;

  static constexpr int MAX_DEPTH = 128;

  DirIterator(const char* root, IgnoreCallback ignore, void* userData, bool recursive, EntryHook entryHook = nullptr);
  // Walks the folder open as `folder` (taken over; -1 for one that could not
  // be opened, with errno telling why), whose path `root` names the records.
  DirIterator(int folder, const char* root, IgnoreCallback ignore, void* userData, bool recursive,
              FolderFilter skipFolder);
  ~DirIterator();

  bool hasNext() const { return !current_.fileName().empty(); }
  // The folders of the walk so far (the root included) that could not be
  // opened, or were not entered because they lie deeper than MAX_DEPTH: the
  // files in them were not found. A skipped or ignored folder is not counted.
  uint64_t foldersNotWalked() const { return settings_->foldersNotWalked; }
  // The waiting record; valid until the next call of next() or the end of the walk.
  DbFile* next();

 private:
  // What every level of one walk shares.
  struct Settings {
    IgnoreCallback ignore;
    void* userData;
    bool recursive;
    EntryHook entryHook;
    FolderFilter skipFolder;
    bool depthLimitLogged = false;
    uint64_t foldersNotWalked = 0;
  };

  // The subfolder `name` of `parent`'s folder, whose full path is `path`.
  DirIterator(const DirIterator& parent, const char* name, const std::string& path);
  // Takes `descriptor` (of the folder `prefix_`) as the walk's stream, or logs
  // `error` when it is -1.
  void openStream(int descriptor, int error);
  void advance();

  std::unique_ptr<DirIterator> subWalk_;
  DbFile current_;
  DbFile returned_;
  std::string prefix_;
  DIR* stream_ = nullptr;
  std::unique_ptr<Settings> ownSettings_;
  Settings* settings_;
  int depth_ = 0;
};

}  // namespace qvp
