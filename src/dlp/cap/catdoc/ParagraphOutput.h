#pragma once

#include <cstdint>

struct _OleDocState;

// Appends a 0-terminated paragraph of code points to the state's output line and
// hands finished lines, wrapped at 80 columns without splitting a UTF-8
// character, to the state's text output.
void output_paragraph(const uint16_t* paragraph, _OleDocState* state);

// Hands a line left without a line end, followed by one, to the text output, so the
// end of a text never stays behind in the line buffer.
void flush_output_line(_OleDocState* state);
