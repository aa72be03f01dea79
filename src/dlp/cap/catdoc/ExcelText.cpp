#include "src/dlp/cap/catdoc/ExcelText.h"

#include <cstdlib>

void do_table(void*, _OleDocState*) {}

void free_sheet(_OleDocState* state) {
  for (int row = 0; row < state->rowCount; ++row) {
    for (int column = 0; column <= state->rows[row].last; ++column) free(state->rows[row].cells[column]);
    free(state->rows[row].cells);
  }
  free(state->rows);
  state->rows = nullptr;
  state->rowCount = 0;
  state->rowCapacity = 0;
}
