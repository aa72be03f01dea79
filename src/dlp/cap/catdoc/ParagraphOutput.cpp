#include "src/dlp/cap/catdoc/ParagraphOutput.h"

#include <cstring>

#include "src/dlp/cap/catdoc/CodePages.h"
#include "src/dlp/cap/catdoc/OleDocState.h"

namespace {

// Output lines are wrapped once they reach this many bytes plus one.
constexpr int kLineWidth = 80;

void emit(const char* text, _OleDocState* state) {
  if (state->textOut != nullptr) state->textOut(text, -1, state);
}

// Outputs the first `length` bytes of the line followed by a line end, and keeps
// the bytes from `restStart` on as the start of the next line.
void breakLine(int length, int restStart, _OleDocState* state) {
  char piece[OUTPUT_LINE_SIZE + 2];
  std::memcpy(piece, state->outputLine, static_cast<size_t>(length));
  piece[length] = '\n';
  piece[length + 1] = '\0';
  emit(piece, state);
  const int rest = state->outputLineLength - restStart;
  std::memmove(state->outputLine, state->outputLine + restStart, static_cast<size_t>(rest));
  state->outputLineLength = rest;
  state->outputLine[rest] = '\0';
}

// Breaks the line at its last blank or tab within the width, or else cuts it at
// the width, moved back so that no UTF-8 character is split.
void wrapLine(_OleDocState* state) {
  const char* line = state->outputLine;
  for (int position = kLineWidth; position > 0; --position) {
    if (line[position] == ' ' || line[position] == '\t') {
      breakLine(position, position + 1, state);
      return;
    }
  }
  int cut = kLineWidth;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  if (cut == 0) cut = kLineWidth;
  breakLine(cut, cut, state);
}

}  // namespace

void output_utf8_character(const char* bytes, size_t length, _OleDocState* state) {
  // Wrapping keeps the line far below the buffer; the check guards the bound anyway.
  if (state->outputLineLength + static_cast<int>(length) >= static_cast<int>(OUTPUT_LINE_SIZE)) {
    breakLine(state->outputLineLength, state->outputLineLength, state);
  }
  std::memcpy(state->outputLine + state->outputLineLength, bytes, length);
  state->outputLineLength += static_cast<int>(length);
  state->outputLine[state->outputLineLength] = '\0';
  if (std::memchr(bytes, '\n', length) != nullptr) {
    emit(state->outputLine, state);
    state->outputLineLength = 0;
    state->outputLine[0] = '\0';
    if (state->blankLineAfterParagraph) emit("\n", state);
    return;
  }
  while (state->outputLineLength > kLineWidth) wrapLine(state);
}

void output_paragraph(const uint16_t* paragraph, _OleDocState* state) {
  for (const uint16_t* codePoint = paragraph; *codePoint != 0; ++codePoint) {
    const char* bytes = convert_char(*codePoint, state);
    output_utf8_character(bytes, std::strlen(bytes), state);
  }
}

void flush_output_line(_OleDocState* state) {
  if (state->outputLineLength <= 0) return;
  breakLine(state->outputLineLength, state->outputLineLength, state);
}
