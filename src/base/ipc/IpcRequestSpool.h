#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "src/util/NonCopyable.h"

namespace qvp {

// The bytes of a long request as they arrive, kept in a temporary file instead
// of memory. The file (0600, the daemon's own) loses its name as soon as it is
// made: no one can open it, and nothing of it outlives its descriptor, whether
// the request is answered, refused, cut off or the daemon ends.
//
// The spools together never take more than half of what their file system
// would have free without them: a write past that share is refused (ENOSPC),
// so that the spools leave room to everyone else however many requests wait.
class IpcRequestSpool : NonCopyable {
 public:
  // A new, empty spool in the temporary folder; null, with an ERROR line
  // naming the folder and the errno, when it cannot be made.
  static std::unique_ptr<IpcRequestSpool> create();
  ~IpcRequestSpool();

  // Adds `count` bytes at the end; 0 or the errno of the write that failed or
  // was refused (logged at ERROR with the folder).
  int append(const char* data, size_t count);
  // For reading only, with positioned reads (SpooledRequest).
  int fd() const { return fd_; }
  uint64_t size() const { return size_; }
  const std::string& folder() const { return folder_; }
  // Its first `count` bytes (all of a shorter spool); empty when they cannot be
  // read.
  std::string beginning(size_t count) const;

 private:
  IpcRequestSpool(int fd, std::string folder) : fd_(fd), folder_(std::move(folder)) {}
  // Whether `count` more bytes stay within the spools' share of the file
  // system; 0, or the errno that refuses them.
  int checkShare(size_t count) const;

  int fd_;
  std::string folder_;
  uint64_t size_ = 0;
};

}  // namespace qvp
