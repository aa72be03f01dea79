#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace qvp {

// A request too long to hold in memory, read from the file it was spooled to:
// pieces at a time, never the whole. The descriptor is borrowed and read with
// positioned reads only, so the object may be read from while the file's owner
// keeps it.
class SpooledRequest {
 public:
  static constexpr uint64_t NOT_FOUND = UINT64_MAX;
  // The reads a spool is consumed in, as a file is read for a scan: large
  // enough that what a search keeps between two reads costs nothing.
  static constexpr size_t READ_SIZE = size_t{256} << 10;

  SpooledRequest(int fd, uint64_t size) : fd_(fd), size_(size) {}

  uint64_t size() const { return size_; }

  // Up to `count` bytes from `offset` (fewer at the end); false on a read error.
  bool read(uint64_t offset, size_t count, std::string& bytes) const;

  // Hands the bytes of [offset, offset + length) to `piece` in reads of at most
  // `pieceSize` bytes, each with its offset from `offset`; stops early when
  // `piece` answers false. False on a read error.
  bool forEachPiece(uint64_t offset, uint64_t length, size_t pieceSize,
                    const std::function<bool(const char* data, size_t count, uint64_t pieceOffset)>& piece) const;

  // The offset (from `offset`) of the first `needle` within [offset, offset +
  // length), or NOT_FOUND; with `stopAtNul` the search ends at the first NUL
  // byte. `failed` is set on a read error.
  uint64_t find(uint64_t offset, uint64_t length, const std::string& needle, bool stopAtNul, bool& failed) const;

 private:
  int fd_;
  uint64_t size_;
};

}  // namespace qvp
