#pragma once
// Text of a PowerPoint binary presentation's "PowerPoint Document" stream.

#include "src/dlp/cap/extract/catdoc/OleDocState.h"

// Writes the text atoms of the stream, one line each and a form feed between
// slides, through the state's text output.
void do_ppt(void* stream, _OleDocState* state);
