#pragma once

#include <cstddef>
#include <cstdint>

struct _OleDocState;

// Appends a 0-terminated paragraph of code points to the state's output line and
// hands finished lines, wrapped at 80 columns without splitting a UTF-8
// character, to the state's text output.
void output_paragraph(const uint16_t* paragraph, _OleDocState* state);

// Appends the `length` UTF-8 bytes of one character to the output line as
// output_paragraph does for each code point: a line end hands the line on, a long
// line is wrapped. For characters a 16-bit code point cannot carry.
void output_utf8_character(const char* bytes, size_t length, _OleDocState* state);

// Hands a line left without a line end, followed by one, to the text output, so the
// end of a text never stays behind in the line buffer.
void flush_output_line(_OleDocState* state);
