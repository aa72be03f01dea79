#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "src/dlp/cap/extract/DataFilter.h"

namespace cf {

// The charset a markup document names for itself in its first bytes: the
// encoding of an XML declaration or the charset of an HTML meta element (or of
// any "charset=" before them), letter case ignored. Empty when none is named.
std::string declaredMarkupCharset(const char* data, size_t len);

// The byte order of UTF-16 text without a byte-order mark, told by its zero
// bytes: text of Latin letters has one in every other byte. "UTF-16LE",
// "UTF-16BE", or empty when the bytes do not show that pattern.
std::string utf16ByteOrderByZeros(const char* data, size_t len);

// The filter that turns the text of a markup document that begins with `data`
// into UTF-8, or null when its bytes are UTF-8 already. A byte-order mark, then
// the zero bytes of UTF-16, then the declared charset decide; without a
// declaration the text is read as plain text is: UTF-8 when it is valid UTF-8,
// otherwise the detected charset, or Windows-1252 when none is detected. A
// declared charset is believed only when it reads the declaration's own ASCII
// as ASCII (so a document cannot garble its text by naming EBCDIC or UTF-16 in
// ASCII letters), and not over text that is valid UTF-8 beyond ASCII, the most
// common mislabelling.
std::unique_ptr<DataFilter> makeMarkupDecoder(const char* data, size_t len, const FilterSettings& settings);

// True when `charset` converts ASCII text to the same text.
bool readsAsciiAsAscii(const std::string& charset);

}  // namespace cf
