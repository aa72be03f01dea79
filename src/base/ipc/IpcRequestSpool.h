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
class IpcRequestSpool : NonCopyable {
 public:
  // A new, empty spool in the temporary folder; null, with an ERROR line, when
  // it cannot be made.
  static std::unique_ptr<IpcRequestSpool> create();
  ~IpcRequestSpool();

  // Adds `count` bytes at the end; 0 or the errno of the write that failed.
  int append(const char* data, size_t count);
  // For reading only, with positioned reads (SpooledRequest).
  int fd() const { return fd_; }
  uint64_t size() const { return size_; }

 private:
  explicit IpcRequestSpool(int fd) : fd_(fd) {}

  int fd_;
  uint64_t size_ = 0;
};

}  // namespace qvp
