#pragma once

#include <cstdint>

namespace cf {

// Where a finding lies in the scanned buffer and in its source file.
struct ThreatLocation {
  const unsigned char* bufferStart;
  const unsigned char* bufferEnd;
  const unsigned char* matchStart;
  // Length of the matched text where the search context measures it; 0 otherwise.
  std::uint64_t matchLength;
  // Positions in the source file; -1 for none.
  std::int64_t filePosition1;
  std::int64_t filePosition2;
  std::int64_t filePosition3;
};

// The location of file-level threats and deferred reports: no buffer, no position.
inline constexpr ThreatLocation NullThreatLocation{nullptr, nullptr, nullptr, 0, -1, -1, -1};

}  // namespace cf
