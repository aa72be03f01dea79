#pragma once

#include <dirent.h>

#include <cstdint>
#include <memory>
#include <string>

#include "src/util/NonCopyable.h"

namespace qvp {

// One file found on the local disk: its full path, its last write time and its
// size. The walk below hands these out.
class DbFile {
 public:
  explicit DbFile(uint64_t scanJobId = 0) : scanJobId_(static_cast<int64_t>(scanJobId)) {}

  // Takes `path` as the file name and, when its status can be read (without
  // following a final symbolic link), its modification time and size. `length`
  // is not consulted. True in every case: an unreadable status keeps the previous
  // time and size.
  bool updateWithData(const char* path, int length);

  const std::string& fileName() const { return fileName_; }
  // The modification time in UTC, "YYYY-MM-DD hh:mm:ss".
  const std::string& lastWriteTime() const { return lastWriteTime_; }
  int64_t fileSize() const { return fileSize_; }
  int64_t scanJobId() const { return scanJobId_; }
  void clearFileName() { fileName_.clear(); }

 private:
  std::string fileName_;
  std::string lastWriteTime_;
  int64_t fileSize_ = 0;
  int64_t scanJobId_ = 0;
};

// Walks a folder, depth first in the order the directory gives its entries, and
// yields one DbFile per regular file; with `recursive` subfolders are entered
// where they are met. Symbolic links are neither yielded nor followed. A folder
// that cannot be opened yields nothing (logged).
//
//   for (DirIterator walk(root, nullptr, nullptr, true); walk.hasNext();) use(*walk.next());
class DirIterator : NonCopyable {
 public:
  // Returns true for a full path that the walk is to skip (a skipped folder is
  // not entered).
  using IgnoreCallback = bool (*)(const char* path, void* userData);

  DirIterator(const char* root, IgnoreCallback ignore, void* userData, bool recursive);
  ~DirIterator();

  bool hasNext() const { return !current_.fileName().empty(); }
  // The waiting record; valid until the next call of next() or the end of the walk.
  DbFile* next();

 private:
  void advance();

  std::unique_ptr<DirIterator> subWalk_;
  DbFile current_;
  DbFile returned_;
  std::string prefix_;
  DIR* stream_ = nullptr;
  IgnoreCallback ignore_;
  void* userData_;
  bool recursive_;
};

}  // namespace qvp
