#pragma once

#include <cstddef>

namespace cf {

// The length of the well-formed UTF-8 sequence (no overlong forms, surrogates or
// code points above U+10FFFF) that begins at `bytes`, whose first byte is at
// least 0x80 and of which `available` bytes are there; 0 when none begins there.
// A sequence the end cuts short counts by its whole length when what is there
// begins it well.
size_t wellFormedUtf8Length(const unsigned char* bytes, size_t available);

// The bytes of `data` that begin no well-formed UTF-8 sequence, counted up to
// `stopAfter`. Control characters count as UTF-8.
size_t countStrayUtf8Bytes(const char* data, size_t length, size_t stopAfter);

// UTF-8 text but for a few stray bytes (a damaged byte, a byte of another
// charset pasted in): no more stray bytes than well-formed sequences beyond
// ASCII. Text in a legacy charset has almost no such sequences.
bool isMostlyUtf8(const char* data, size_t length);

}  // namespace cf
