#pragma once
// Text of a Word binary document's "WordDocument" stream.

#include <cstddef>

#include "src/dlp/cap/extract/catdoc/OleDocState.h"

// Results of parse_word_header besides 0.
constexpr int WORD_ENCRYPTED = 69;
constexpr int WORD_TEXT_MISSING = 70;

// What the character readers return when the stream has no more bytes; the
// position then stays where it is.
constexpr int WORD_NO_CHARACTER = 0xFFFF;

// `header` holds the first `bytesRead` bytes of the stream (at least 128); `offset`
// is minus the bytes already read from `stream`. Chooses the character reader (when
// the state has none yet), skips to the first text character and outputs the text.
// 0, or WORD_ENCRYPTED, or WORD_TEXT_MISSING when the stream ends before the text.
int parse_word_header(const unsigned char* header, void* stream, long offset, long bytesRead, _OleDocState* state);

// Word 97 and later: the next code point at `*position` (counted from the first
// text character), read in 256-byte blocks that are each either UTF-16 or 8-bit
// text in the state's code page. Advances by 2 or 1.
int get_word8_char(void* stream, long* position, long end, _OleDocState* state);

// Earlier Word: the code point of the next byte in the state's code page,
// advancing by 1; WORD_NO_CHARACTER without advancing when no byte can be read.
int get_8bit_char(void* stream, long* position, long end, _OleDocState* state);

// Cuts `length` bytes of text into paragraphs through the state's character reader
// and hands them to output_paragraph. Returns 0.
int process_file(void* stream, long length, _OleDocState* state);
