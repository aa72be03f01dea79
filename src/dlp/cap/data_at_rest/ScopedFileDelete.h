#pragma once

#include <sys/types.h>

#include <string>

namespace ec_crypt_util {

// Removes a half-written output when the procedure that writes it fails: the
// name is unlinked when the guard goes, unless it was released. A failed unlink
// is logged, never thrown.
class ScopedFileDelete {
 public:
  explicit ScopedFileDelete(const std::string& path);
  // The entry `name` of the open folder `folder`, which must outlive the
  // guard. With `device` and `inode` (of the file that was created), the name
  // is removed only while it still names that file.
  ScopedFileDelete(int folder, const std::string& name, dev_t device = 0, ino_t inode = 0);
  ~ScopedFileDelete();
  ScopedFileDelete(const ScopedFileDelete&) = delete;
  ScopedFileDelete& operator=(const ScopedFileDelete&) = delete;

  // Keeps the file.
  void release() { path_.clear(); }

 private:
  int folder_;
  std::string path_;
  dev_t device_;
  ino_t inode_;
};

}  // namespace ec_crypt_util
