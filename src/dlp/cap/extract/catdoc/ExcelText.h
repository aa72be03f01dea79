#pragma once
// Text of an Excel binary workbook (BIFF2 to BIFF8) as comma-separated sheets.

#include <cstdint>

#include "src/dlp/cap/extract/catdoc/OleDocState.h"

// Columns a BIFF sheet can hold; cells beyond them are not kept, so that a crafted
// record cannot make every row as wide as a 16-bit column number allows.
constexpr int XLS_MAX_COLUMNS = 256;

// Reads the workbook stream through the state's stream functions and prints its sheets.
void do_table(void* stream, _OleDocState* state);
// Handles one record of `length` bytes (NUL-terminated in `data`): 1 to go on,
// 0 when the workbook ends here.
int xls_process_item(int type, int length, unsigned char* data, _OleDocState* state);
// The text of a number (a date or time when its XF has a built-in date format) in
// the state's number-text buffer.
char* number2string(double value, int xfIndex, _OleDocState* state);
// Reads the string at `*cursor` (before `end`) into a new UTF-8 text and moves the
// cursor past it; null when the bytes are not a string. In SST mode the remembered
// continuation offsets (counted from `start`) may switch the character width.
char* copy_unicode_string(const unsigned char** cursor, int sstMode, const unsigned char* start,
                          const unsigned char* end, _OleDocState* state);
// The slot of a cell, growing the sheet as needed; null when out of memory or when
// the column is beyond XLS_MAX_COLUMNS.
char** xls_allocate_cell(int row, int column, _OleDocState* state);
// Prints the sheet through the text output.
void print_sheet(_OleDocState* state);
// Frees the sheet being collected.
void free_sheet(_OleDocState* state);
// The value of a BIFF RK number.
double rk_to_double(uint32_t rk);
