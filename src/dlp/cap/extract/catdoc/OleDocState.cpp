#include "src/dlp/cap/extract/catdoc/OleDocState.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "src/dlp/cap/extract/catdoc/CodePages.h"
#include "src/dlp/cap/extract/catdoc/ExcelText.h"
#include "src/dlp/cap/extract/catdoc/OleReader.h"

_OleDocState* catdoc_state_create(TextOutFunction textOut, void* user) {
  _OleDocState* state = new (std::nothrow) _OleDocState();
  if (state == nullptr) return nullptr;
  state->dateShift = 25569.0;
  state->codepage = 1252;
  state->cellSeparator = ',';
  state->sheetSeparator = "\f";
  set_std_func(state);
  state->textOut = textOut;
  state->user = user;
  state->blankLineAfterParagraph = 1;
  state->codepageName = strdup("cp1252");
  state->charTable = get_charset("cp1252");
  if (state->codepageName == nullptr) {
    delete state;
    return nullptr;
  }
  return state;
}

void catdoc_state_destroy(_OleDocState* state) {
  if (state == nullptr) return;
  ole_finish(state);
  free(state->formatTable);
  free(state->sstData);
  free(state->sstContinueOffsets);
  free_sheet(state);
  for (size_t i = 0; i < state->sharedStringCount; ++i) free(state->sharedStrings[i]);
  free(state->sharedStrings);
  free(state->codepageName);
  delete state;
}

void catdoc_state_set_text_out_function(_OleDocState* state, TextOutFunction textOut, void* user) {
  if (state == nullptr) return;
  state->textOut = textOut;
  state->user = user;
}
