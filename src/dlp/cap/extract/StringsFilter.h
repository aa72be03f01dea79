#pragma once

#include "src/dlp/cap/extract/DataFilter.h"

namespace cf {

// Keeps runs of at least 4 printable ASCII characters (and white space) of any
// content, each followed by a line feed, and drops everything else, so identifiers
// inside unknown binary files still reach the detectors. A single zero byte after a
// printable one does not end a run, so UTF-16LE text of ASCII characters reads as
// text.
class StringsFilter : public DataFilter {
 public:
  explicit StringsFilter(const FilterSettings& settings) : DataFilter(settings) {}

  int update(const char*& cursor, const char* end, char* out, size_t outSize, FilterChainState& state) override;
  int finalUpdate(char* out, size_t outSize, FilterChainState& state) override;
};

}  // namespace cf
