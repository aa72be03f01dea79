#pragma once

#include "src/dlp/cap/extract/DataFilter.h"

namespace cf {

// Passes its input on unchanged (text that is already UTF-8).
class IdFilter : public DataFilter {
 public:
  explicit IdFilter(const FilterSettings& settings) : DataFilter(settings) {}

  int update(const char*& cursor, const char* end, char* out, size_t outSize, FilterChainState& state) override;
  int finalUpdate(char* out, size_t outSize, FilterChainState& state) override;
};

}  // namespace cf
