#pragma once

#include <cstddef>
#include <string>

namespace qvp {
namespace str {

// A set of characters given as a C string: a character is in the set when the
// string contains it. The terminating NUL is never a member; a null string is the
// empty set. Converts implicitly so callers may pass the characters directly.
class IsOneOf {
 public:
  IsOneOf(const char* characters);
  bool operator()(char c) const;

 private:
  std::string characters_;
};

// Whether `text` holds `prefix` from position `at` on.
bool startsWith(const std::string& text, const char* prefix, size_t at = 0);
// Whether the C string `text` begins with `prefix`; a null text begins with nothing.
bool startsWith(const char* text, const char* prefix);
// Whether `text` ends with `suffix`.
bool endsWith(const std::string& text, const std::string& suffix);

// Removes, in place, the characters of `set` from the end and then from the start.
void trimString(std::string& text, IsOneOf set);

// `text` with the letters A to Z lower-cased; every other byte, UTF-8 sequences
// included, stays.
std::string asciiLowerCase(std::string text);

// Inserts `fill` at the front until `text` has `width` characters; longer text is
// left as it is.
void leftPadString(std::string& text, size_t width, char fill);

// `out` becomes two lower-case hexadecimal digits per byte of `data`.
void hexEncode(const unsigned char* data, size_t length, std::string& out);

// `out` becomes one byte per pair of hexadecimal digits (either case). Returns
// false for an odd length, whose last digit is then ignored.
bool hexDecode(const std::string& hex, std::string& out);
// `out` becomes exactly `bytes` bytes written in `hex` as hexadecimal digits (either
// case); false, with `out` empty, when the text has another length or another character.
bool hexDecodeExactly(const std::string& hex, size_t bytes, std::string& out);

// True when the bytes are well-formed UTF-8 made of printable characters, tab, line
// feed and carriage return. A null `data` is not text; an empty one is.
bool isUTF8(const char* data, size_t length);
// The length (1 to 4) of the well-formed UTF-8 character that begins at `data`,
// of which `available` bytes are there; 0 when none begins there whole.
size_t utf8CharacterLength(const char* data, size_t available);
// `text` with each byte that isUTF8 refuses written as "\xNN" (two lowercase
// hexadecimal digits) in its place: a field keeps every character it can, so
// what precedes or follows a stray byte (an id, the rest of a serial) survives.
std::string utf8Escaped(const std::string& text);

// True when the bytes are UTF-8 text: well-formed UTF-8 (strictly: no overlong
// forms, surrogates or code points above U+10FFFF) whose only control characters
// are those of text (bell, backspace, tab, line feed, vertical tab, form feed,
// carriage return, escape). A sequence that the end cuts short counts when what
// is there begins it well: the bytes may be the first part of a longer text. A
// null `data` is not text; an empty one is.
bool isUtf8Text(const char* data, size_t length);
// True for the bytes that UTF-8 text as isUtf8Text takes it never holds: the
// other control characters and the bytes no UTF-8 sequence has.
bool neverInUtf8Text(unsigned char byte);

// 1 when `text` matches `pattern` as a whole ('*' any run, '?' one character,
// case-sensitive), else 0. A null pattern or text matches nothing.
int wildcmp(const char* pattern, const char* text);

// Overwrites `count` characters of `buffer` from `start` with `fill`; a `count` of 0,
// or one that would pass `length`, overwrites to the end. Nothing happens when
// `buffer` is null or `start` is not below `length`.
void maskArray(char* buffer, size_t length, char fill, size_t start, size_t count);

// Replaces every occurrence of `from` in `text` with `to`, left to right, going on
// after each inserted `to`; the number of replacements. An empty `from` replaces
// nothing.
int replaceAll(std::string& text, const std::string& from, const std::string& to);

}  // namespace str
}  // namespace qvp
