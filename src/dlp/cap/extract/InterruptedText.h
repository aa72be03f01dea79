#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "src/dlp/cap/extract/DataFilter.h"

namespace cf {

// UTF-16 text without a byte-order mark: the zero bytes of Latin-script UTF-16
// and units that are all characters of text. The converter, or null.
std::unique_ptr<DataFilter> tryMakeUtf16FilterByZeros(const char* data, size_t len, const FilterSettings& settings);

// For text interrupted by a few control bytes or runs of zero bytes: the charset
// its 8-bit bytes are in, empty when they are UTF-8 (or there are none). Nothing
// for content that is not such text.
std::optional<std::string> charsetOfInterruptedText(const char* data, size_t len);

}  // namespace cf
