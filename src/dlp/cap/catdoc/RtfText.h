#pragma once
// Text of an RTF document.

#include <cstdio>

#include "src/dlp/cap/catdoc/OleDocState.h"

// Reads the whole file and outputs its visible text in paragraphs through the
// state's text output. 0 on success, 1 when out of memory.
int parse_rtf(FILE* file, _OleDocState* state);
