#pragma once
// Character sets of the legacy Office extractor: three built-in single-byte code
// pages, code-page names, and conversion of code points and byte strings to UTF-8.

#include <cstddef>
#include <cstdint>
#include <string>

struct _OleDocState;

// 256 code points per table, indexed by byte; undefined bytes map to 0.
extern const uint16_t cs_cp1252[256];
extern const uint16_t cs_cp1251[256];
extern const uint16_t cs_cp1250[256];

// The table for a code-page name: cp1251, cp1250 (also "8859-2"), else cp1252.
const uint16_t* get_charset(const char* name);
uint16_t to_unicode(const uint16_t* table, unsigned char byte);
// The name of a numeric code page, formatted into `buffer` (at least 12 bytes)
// below 10000; null for an unknown code page of 10000 and above.
const char* charset_from_codepage(unsigned codepage, char* buffer);
// UTF-8 of one code point in the state's conversion buffer; layout codes 0x1C
// (tab), 0x1E (line end) and 0xAD (soft hyphen, nothing) are translated.
const char* convert_char(int codePoint, _OleDocState* state);
// The same, with the number of bytes of the UTF-8 in `*length`, so that callers
// append it without measuring it.
const char* convert_char(int codePoint, _OleDocState* state, size_t* length);
// UTF-8 of one 16-bit code point into `out` (at least 4 bytes, NUL-terminated);
// the number of bytes written.
int unicode_to_utf8(unsigned codePoint, char* out);

namespace catdoc {
namespace cputil {
// `data` in `codepage` as UTF-8. Code pages other than 1200, 65001 and 1250 to 1252
// are read as 1252 unless `strict`, which gives the empty string for them.
std::string string_data_to_utf8(const char* data, size_t length, unsigned codepage, bool strict);
}  // namespace cputil
}  // namespace catdoc
