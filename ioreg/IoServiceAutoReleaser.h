#pragma once

#include <IOKit/IOKitLib.h>

#include "src/util/NonCopyable.h"

namespace qvp {
namespace ioreg {

// Owns one I/O Kit object reference and releases it when it goes.
class IoServiceAutoReleaser : NonCopyable {
 public:
  explicit IoServiceAutoReleaser(io_object_t object = IO_OBJECT_NULL) : object_(object) {}
  ~IoServiceAutoReleaser() {
    if (object_ != IO_OBJECT_NULL) IOObjectRelease(object_);
  }

  io_object_t get() const { return object_; }
  // Hands the reference over: the caller, or a new owner, must release it.
  io_object_t releaseOwnership() {
    const io_object_t object = object_;
    object_ = IO_OBJECT_NULL;
    return object;
  }

 private:
  io_object_t object_;
};

}  // namespace ioreg
}  // namespace qvp
