#pragma once
// Text of an Excel binary workbook (BIFF2 to BIFF8) as comma-separated sheets.

#include "src/dlp/cap/catdoc/OleDocState.h"

// Reads the workbook stream through the state's stream functions and prints its sheets.
void do_table(void* stream, _OleDocState* state);
// Frees the sheet being collected.
void free_sheet(_OleDocState* state);
