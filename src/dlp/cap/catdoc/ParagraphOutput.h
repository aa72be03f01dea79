#pragma once

#include <cstdint>

struct _OleDocState;

// Appends a 0-terminated paragraph of code points to the state's output line and
// hands finished lines, wrapped at 80 columns without splitting a UTF-8
// character, to the state's text output.
void output_paragraph(const uint16_t* paragraph, _OleDocState* state);
