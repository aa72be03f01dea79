#pragma once
// Text of an RTF document.

#include <cstdio>

#include "src/dlp/cap/extract/catdoc/OleDocState.h"

// Reads the whole file from its start and outputs its visible text in paragraphs
// through the state's text output, in the state's code page until the document
// names its own. 0 on success, 1 without a file or state or when out of memory.
int parse_rtf(FILE* file, _OleDocState* state);
