#pragma once

#include <string>

namespace qvp {

// Removes HTTP chunked transfer coding from `body` when the whole body is chunked
// from its first byte to its last: size lines of 1 to 16 hexadecimal digits,
// optionally followed by a ';' extension, each ending in CR LF; each chunk exactly
// its size followed by CR LF; a last chunk of size 0 with CR LF CR LF and nothing
// after it. True when the coding was removed; any other body is left exactly as
// it is (false), so a body that only looks chunked in places keeps every byte.
bool removeChunkedTransferCoding(std::string& body);

}  // namespace qvp
