#pragma once

#include "src/dlp/cap/extract/DataFilter.h"

namespace cf {

// Swallows its input: content that carries no user text (styles, themes, images).
// Its items skip the blocked-file-type check.
class NullFilter : public DataFilter {
 public:
  NullFilter() : DataFilter(FilterSettings(FilterSettings::SKIP_FILE_TYPE_CHECK)) {}

  int update(const char*& cursor, const char* end, char* out, size_t outSize, FilterChainState& state) override;
  int finalUpdate(char* out, size_t outSize, FilterChainState& state) override;
};

}  // namespace cf
