#include "src/dlp/cap/extract/catdoc/ParagraphOutput.h"

#include <cstring>

#include "src/dlp/cap/extract/catdoc/CodePages.h"
#include "src/dlp/cap/extract/catdoc/OleDocState.h"

namespace {

// Output lines are wrapped once they reach this many bytes plus one.
constexpr int kLineWidth = 80;

// The line being collected: it starts at the state's moving start within the
// output buffer, so a wrap hands its first part on without shifting the rest.
char* lineOf(_OleDocState* state) { return state->outputBuffer + state->outputLineStart; }

void emit(const char* text, int length, _OleDocState* state) {
  if (state->textOut != nullptr) state->textOut(text, length, state);
}

// Moves the line back to the start of the buffer when `extra` more bytes and the
// two line ends a finished paragraph may add would not fit behind it.
void makeRoom(size_t extra, _OleDocState* state) {
  const size_t end = static_cast<size_t>(state->outputLineStart + state->outputLineLength);
  if (end + extra + 2 <= OUTPUT_BUFFER_SIZE) return;
  std::memmove(state->outputBuffer, lineOf(state), static_cast<size_t>(state->outputLineLength));
  state->outputLineStart = 0;
}

// Outputs the first `length` bytes of the line followed by a line end, and keeps
// the bytes from `restStart` on as the start of the next line. The line end is
// written where the piece ends, over the blank that is dropped there, or over the
// first byte of the next line only while the piece is handed on; the buffer keeps
// room for it past the line.
void breakLine(int length, int restStart, _OleDocState* state) {
  char* line = lineOf(state);
  const char kept = line[length];
  line[length] = '\n';
  emit(line, length + 1, state);
  line[length] = kept;
  state->outputLineLength -= restStart;
  state->outputLineStart = state->outputLineLength == 0 ? 0 : state->outputLineStart + restStart;
}

// Ends the line with the line end it holds, and an empty line when the state asks
// for one, and hands it on.
void endParagraph(_OleDocState* state) {
  char* line = lineOf(state);
  int length = state->outputLineLength;
  if (state->blankLineAfterParagraph) line[length++] = '\n';
  emit(line, length, state);
  state->outputLineStart = 0;
  state->outputLineLength = 0;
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
  const char* line = lineOf(state);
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
  // More bytes than a line holds are no character.
  if (length >= OUTPUT_LINE_SIZE) return;
  // Wrapping keeps the line far below its bound; the check guards the bound anyway.
  if (state->outputLineLength + static_cast<int>(length) >= static_cast<int>(OUTPUT_LINE_SIZE)) {
    breakLine(state->outputLineLength, state->outputLineLength, state);
  }
  makeRoom(length, state);
  std::memcpy(lineOf(state) + state->outputLineLength, bytes, length);
  state->outputLineLength += static_cast<int>(length);
  if (std::memchr(bytes, '\n', length) != nullptr) {
    endParagraph(state);
    return;
  }
  while (state->outputLineLength > kLineWidth && wrapLine(state)) {
  }
}

void output_paragraph(const uint16_t* paragraph, _OleDocState* state) {
  for (const uint16_t* codePoint = paragraph; *codePoint != 0; ++codePoint) {
    const uint16_t code = *codePoint;
    // Plain ASCII, the bulk of most text, is its own UTF-8 byte; line ends and the
    // layout codes go the general way.
    if (code < 0x80 && code != '\n' && code != 0x1C && code != 0x1E) {
      if (state->outputLineLength + 1 >= static_cast<int>(OUTPUT_LINE_SIZE)) {
        breakLine(state->outputLineLength, state->outputLineLength, state);
      }
      makeRoom(1, state);
      lineOf(state)[state->outputLineLength++] = static_cast<char>(code);
      while (state->outputLineLength > kLineWidth && wrapLine(state)) {
      }
      continue;
    }
    size_t length = 0;
    const char* bytes = convert_char(code, state, &length);
    output_utf8_character(bytes, length, state);
  }
}

void flush_output_line(_OleDocState* state) {
  if (state->outputLineLength <= 0) return;
  breakLine(state->outputLineLength, state->outputLineLength, state);
}
