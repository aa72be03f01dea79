#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qvp {
namespace str {

// UTF-8 to wide characters (one code point per wchar_t). Bytes that do not form a
// valid sequence (stray continuation bytes, truncated or overlong sequences,
// surrogates, code points past U+10FFFF) are skipped one byte at a time.
std::wstring utf8ToWide(const char* text, size_t length);
std::wstring utf8ToWide(const std::string& text);

// Writes the UTF-8 bytes of `codePoint` (1 to 4) to `out` and returns their
// count; 0, writing nothing, for a value that is no Unicode scalar (a surrogate,
// or past U+10FFFF).
size_t encodeUtf8(uint32_t codePoint, char* out);

// Wide characters to UTF-8. Values that are no Unicode scalar (surrogates, past
// U+10FFFF, negative) are skipped.
std::string wideToUtf8(const std::wstring& text);

}  // namespace str
}  // namespace qvp
