#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "src/dlp/cap/extract/DataFilter.h"

namespace cf {

// The filter of last resort: printable strings of any content.
std::unique_ptr<DataFilter> makeDefaultFilter(const FilterSettings& settings);

// Chooses the filter for new content from the parent filter's wish, the chain
// state, the content's MIME type and its first bytes (`data`, `len`). `itemName` is
// the item path joined with "//"; `parent` and `state` are null for the top level.
// Null when no filter applies (content shorter than 4 bytes, for instance).
std::unique_ptr<DataFilter> createFilterForContent(const char* data, size_t len, const std::string& mime,
                                                   const std::string& itemName, DataFilter* parent,
                                                   const FilterSettings& settings, const FilterChainState* state);

}  // namespace cf
