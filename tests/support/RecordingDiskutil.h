#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "support/RecordingTool.h"
#include "support/TempRoot.h"

namespace qvp_test {

// A "/usr/sbin/diskutil" below a test's platform root that records every call
// and succeeds, unless told to fail for a disk: it then writes the given message
// to its standard output and exits with 1.
class RecordingDiskutil {
 public:
  explicit RecordingDiskutil(const TempRoot& root) : tool_(root, "/usr/sbin/diskutil") {}

  // Calls whose last argument names `bsdName` ("disk2s1"; "/dev/disk2s1" counts
  // as the same) fail with `message`.
  void failFor(const std::string& bsdName, const std::string& message) const {
    tool_.answer(bsdName, message + "\n", 1);
  }
  // The calls' arguments joined by spaces, one entry per call.
  std::vector<std::string> calls() const { return tool_.calls(); }
  // Waits up to `timeoutMs` until at least `count` calls were recorded (for
  // diskutil runs that are not waited for).
  bool waitForCalls(size_t count, int timeoutMs = 5000) const { return tool_.waitForCalls(count, timeoutMs); }

 private:
  RecordingTool tool_;
};

}  // namespace qvp_test
