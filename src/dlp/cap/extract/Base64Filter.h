#pragma once

#include <cstdint>

#include "src/dlp/cap/extract/DataFilter.h"

namespace cf {

// Decodes Base64 content (RFC 4648 alphabet; line breaks are skipped) and announces
// the decoded bytes as a new, unnamed item so the chain chooses a filter for them.
// A pad character ends the content; any byte outside the alphabet ends decoding,
// and the next call then fails.
class Base64Filter : public DataFilter {
 public:
  explicit Base64Filter(const FilterSettings& settings) : DataFilter(settings) {}

  int update(const char*& cursor, const char* end, char* out, size_t outSize, FilterChainState& state) override;
  int finalUpdate(char* out, size_t outSize, FilterChainState& state) override;

 private:
  enum Status : uint32_t { NOT_STARTED = 0, DECODING = 1, FINISHED = 2 };

  // Writes the 3 bytes of the current group, first character in the highest bits.
  void decodeGroup(unsigned char* bytes) const;

  uint32_t status_ = NOT_STARTED;
  unsigned char group_[4] = {0, 0, 0, 0};
  uint64_t position_ = 0;
};

}  // namespace cf
