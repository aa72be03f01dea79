#pragma once

#include <bitset>
#include <string>
#include <vector>

namespace cf {

// Byte values, one bit each.
using ByteSet = std::bitset<256>;

// What every match of an expression reads first, byte by byte: entry i holds each
// byte that can stand i bytes after the place where the match attempt began (the
// place the library reports unless \K moves it). The sets may hold more than the
// expression can match, never less, so a place whose bytes fall outside them
// cannot begin a match. Read from the expression's text (compiled with
// `options`, which must hold no more than multi-line, a newline convention and
// dot-all); the library itself answers which bytes each single-byte item matches.
// Empty when nothing is known: the expression can match without reading a byte,
// begins with something of unknown width, or uses syntax whose effect on where a
// match starts the reading does not follow (\G, backtracking verbs, leading
// (*...) settings, recursion, conditions, \Q, extended mode).
// At most 16 entries.
std::vector<ByteSet> regexLeadingBytes(const std::string& expression, int options);

}  // namespace cf
