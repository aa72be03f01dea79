#pragma once

#include <cstddef>
#include <memory>

#include "src/dlp/cap/extract/DataFilter.h"

namespace cf {

// The pseudo MIME type of clipboard text, which is always UTF-8.
extern const char CLIPBOARD_MIME_TYPE[];

// The filter that turns plain text into UTF-8, chosen by the charset detected in its
// first chunk: pass-through for UTF-8 and ASCII (and always for clipboard text), a
// UTF-16 converter for either byte order, or a conversion from any other charset.
// Null for content not typed "text/plain" or clipboard text, and when no charset is
// detected with enough confidence.
std::unique_ptr<DataFilter> tryMakeTextEncodingFilter(const char* data, size_t len, const char* mime,
                                                      const FilterSettings& settings);

}  // namespace cf
