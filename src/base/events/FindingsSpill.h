#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "src/base/events/DispatchedFinding.h"
#include "src/util/NonCopyable.h"

namespace qvp {

// Findings kept in a temporary file instead of memory while they wait to be
// stored: those of a judgement past what it holds in memory, and those that
// meet a full dispatcher queue. The file (0600, the daemon's own) loses its
// name as soon as it is made, so nothing of it outlives its descriptor. The
// spills together hold at most SPILLED_BYTES_LIMIT in at most SPILLS_LIMIT
// files: past that a finding is not spilled. A spilled finding keeps no file
// for its shadow copy.
class FindingsSpill : NonCopyable {
 public:
  static constexpr uint64_t SPILLED_BYTES_LIMIT = uint64_t{64} << 20;
  static constexpr size_t SPILLS_LIMIT = 16;

  // A new, empty spill; null, with an ERROR line, when it cannot be made or
  // SPILLS_LIMIT spills are open.
  static std::unique_ptr<FindingsSpill> create();
  ~FindingsSpill();

  // Adds `finding` at the end; false (nothing added) when the spills would pass
  // SPILLED_BYTES_LIMIT or the write failed (logged).
  bool append(const DispatchedFinding& finding);
  // Up to `count` findings from where the last read ended, in the order they
  // were added; fewer at the end, and none once a read failed (logged).
  std::vector<DispatchedFinding> readNext(size_t count);
  // Findings added, and not read yet.
  size_t unread() const { return added_ - read_; }

 private:
  explicit FindingsSpill(int fd) : fd_(fd) {}

  int fd_;
  uint64_t size_ = 0;
  uint64_t readOffset_ = 0;
  size_t added_ = 0;
  size_t read_ = 0;
};

}  // namespace qvp
