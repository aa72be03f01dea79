#pragma once

#include <cstddef>
#include <string>

namespace qvp {
namespace base64 {

// `out` is replaced by the Base64 text (standard alphabet, '=' padding) of the
// bytes. With `newlines` a line feed follows every 64 characters and ends the text;
// without, the text is one line with no line feed at all. `out` stays empty when
// the encoder cannot be set up.
void encode(const void* data, size_t length, std::string& out, bool newlines);

// `out` is replaced by the bytes of the Base64 text: one line without line feeds
// when `newlines` is false, lines of Base64 when it is true. Decoding stops at the
// first text that cannot be decoded.
void decode(const char* text, size_t length, std::string& out, bool newlines);

}  // namespace base64
}  // namespace qvp
