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

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// What may part the groups of a number as people write one: a single blank or hyphen.
bool isGroupSeparator(char c) { return c == ' ' || c == '-'; }

// The first byte of the run of digits, parted by single blanks or hyphens, that
// holds the separator at `position`.
int numberRunStart(const char* line, int position) {
  int start = position;
  while (start > 0) {
    const char before = line[start - 1];
    if (isDigit(before) || (isGroupSeparator(before) && start > 1 && isDigit(line[start - 2]) &&
                            isDigit(line[start]))) {
      --start;
    } else {
      break;
    }
  }
  return start;
}

// The position just past the run that holds `position`: past its last digit.
int numberRunEnd(const char* line, int length, int position) {
  int end = position;
  while (end < length) {
    const char c = line[end];
    if (isDigit(c) || (isGroupSeparator(c) && end > 0 && isDigit(line[end - 1]) && end + 1 < length &&
                       isDigit(line[end + 1]))) {
      ++end;
    } else {
      break;
    }
  }
  return end;
}

// Breaks the line at its last blank or tab within the width, or else cuts it at
// the width, moved back so that no UTF-8 character is split. A number written in
// groups (a card number, an account number) is not cut in two: the line breaks at
// the last blank before it instead, or, when nothing but the number comes before
// it, at the first blank after it. False when the line must grow before it can be
// broken so; the line buffer's own bound cuts a number that never ends.
bool wrapLine(_OleDocState* state) {
  const char* line = state->outputLine;
  const int length = state->outputLineLength;
  for (int position = kLineWidth; position > 0; --position) {
    if (!isBlank(line[position])) continue;
    if (line[position] != ' ' || !isDigit(line[position - 1])) {
      breakLine(position, position + 1, state);
      return true;
    }
    // Whether a digit follows the blank is not known yet.
    if (position + 1 >= length) return false;
    if (!isDigit(line[position + 1])) {
      breakLine(position, position + 1, state);
      return true;
    }
    const int start = numberRunStart(line, position);
    for (int before = start - 1; before > 0; --before) {
      if (isBlank(line[before])) {
        breakLine(before, before + 1, state);
        return true;
      }
    }
    const int end = numberRunEnd(line, length, position);
    // A separator at the very end may still be followed by a digit of the run.
    if (end >= length || (end + 1 == length && isGroupSeparator(line[end]))) return false;
    for (int after = end; after < length; ++after) {
      if (isBlank(line[after])) {
        breakLine(after, after + 1, state);
        return true;
      }
    }
    return false;
  }
  int cut = kLineWidth;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  if (cut == 0) cut = kLineWidth;
  breakLine(cut, cut, state);
  return true;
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
  while (state->outputLineLength > kLineWidth && wrapLine(state)) {
  }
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
