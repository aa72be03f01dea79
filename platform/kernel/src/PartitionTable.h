#pragma once
// The stand-in's partition table, in the first 2048 bytes of a partitioned
// medium: the magic "QVPPARTS", a 32-bit little-endian count at byte 8, then from
// byte 16 one 128-byte entry per partition: base and size (64-bit little-endian),
// the content hint (56 bytes) and the name (56 bytes), both NUL-padded.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvp_kernel_platform {
namespace detail {

const size_t kPartitionTableSize = 2048;

struct PartitionEntry {
  uint64_t base = 0;
  uint64_t size = 0;
  std::string contentHint;
  std::string name;
};

// False when the entries do not fit (15 at most, texts of 55 characters at most).
bool encodePartitionTable(const std::vector<PartitionEntry>& entries, uint8_t* table);
// False when the bytes hold no table.
bool decodePartitionTable(const uint8_t* table, std::vector<PartitionEntry>* entries);

}  // namespace detail
}  // namespace qvp_kernel_platform
