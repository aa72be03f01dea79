#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "src/dlp/cap/extract/DataFilter.h"

namespace cf {

// The pseudo MIME type of clipboard text, which is always UTF-8.
extern const char CLIPBOARD_MIME_TYPE[];

// The filter that turns plain text into UTF-8: pass-through for a first chunk that
// is valid UTF-8 (and always for clipboard text); otherwise chosen by the charset
// detected in it: pass-through for UTF-8 and ASCII, a UTF-16 converter for either
// byte order, or a conversion from any other charset. Null for content not typed
// "text/plain" or clipboard text, and when no charset is detected with enough
// confidence.
std::unique_ptr<DataFilter> tryMakeTextEncodingFilter(const char* data, size_t len, const char* mime,
                                                      const FilterSettings& settings);

// The filter that turns text of any other type into UTF-8, as
// tryMakeTextEncodingFilter turns plain text: for content typed as anything but
// "application/octet-stream" whose first chunk is UTF-8 text, or that libmagic's
// check of text encodings calls text (source code, CSV, JSON, scripts...), so
// that its non-ASCII letters reach the detectors as they are. Null for anything
// else, and when no charset is detected with enough confidence.
std::unique_ptr<DataFilter> tryMakeTextFilterOfAnyType(const char* data, size_t len, const std::string& mime,
                                                       const FilterSettings& settings);

// The filter that turns text in `charset` (a name as the charset detector or a
// document gives it) into UTF-8: pass-through for UTF-8 and ASCII, a UTF-16
// converter (the byte order of plain "UTF-16" from the mark that begins `data`),
// or a conversion through iconv.
std::unique_ptr<DataFilter> makeCharsetDecoder(const std::string& charset, const char* data, size_t len,
                                               const FilterSettings& settings);

// "UTF-8" or "UTF8" in any letter case.
bool isUtf8Name(const std::string& charset);

}  // namespace cf
