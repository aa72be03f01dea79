#pragma once
// The working data of the legacy Office extractor: one heap object per document,
// so documents are read on any number of threads at once. The core functions are
// plain functions that take this state; nothing of theirs is global and mutable.

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct _OleDocState;
struct _oleEntry;

// The four stream functions through which the format parsers read: either a plain
// file (`stream` is a FILE*) or one stream of a compound file (an _oleEntry*).
using OleReadFunction = size_t (*)(void* buffer, size_t size, size_t count, void* stream);
using OleEofFunction = int (*)(void* stream);
using OleSeekFunction = int (*)(void* stream, long offset, int whence);
using OleTellFunction = long (*)(void* stream);

// Reads one character of Word text at `*position` (advancing it) before `end`.
using WordCharReader = int (*)(void* stream, long* position, long end, _OleDocState* state);

// Receives produced UTF-8 text: `length` bytes, or up to the NUL when it is -1.
using TextOutFunction = int (*)(const char* text, int length, _OleDocState* state);

constexpr size_t PARAGRAPH_BUFFER_UNITS = 262144;
constexpr size_t WORD_BLOCK_SIZE = 256;
constexpr size_t XLS_RECORD_BUFFER_SIZE = 18000;
constexpr size_t NUMBER_TEXT_SIZE = 128;
constexpr size_t CONVERSION_BUFFER_SIZE = 16;
// The longest output line is one byte less.
constexpr size_t OUTPUT_LINE_SIZE = 512;
// The line moves forward through a buffer of this size as it wraps.
constexpr size_t OUTPUT_BUFFER_SIZE = 8192;
constexpr int BUILT_IN_DATE_FORMAT_COUNT = 12;

// One row of the sheet being collected: the cells of columns 0 to `last`, each a
// heap UTF-8 text or null for an empty cell.
struct XlsRow {
  int last = -1;
  int capacity = 0;
  char** cells = nullptr;
};

// One directory entry of a compound file, made by ole_readdir.
struct _oleEntry {
  FILE* file = nullptr;
  char name[33] = {};
  int64_t startSector = 0;
  int64_t length = 0;
  int64_t position = 0;
  int64_t filePosition = 0;
  int32_t type = 0;
  int64_t blockCount = 0;
  int64_t* blocks = nullptr;
  int32_t isBigBlock = 0;
  _OleDocState* state = nullptr;
};

struct _OleDocState {
  // Compound-file tables.
  uint32_t sectorSize = 0;
  uint32_t miniSectorSize = 0;
  unsigned char* fat = nullptr;
  int32_t fatSectorCount = 0;
  uint32_t miniStreamCapacity = 0;
  int32_t miniFatStart = 0;
  uint32_t miniFatSectorsRead = 0;
  unsigned char* miniFat = nullptr;
  _oleEntry* rootEntry = nullptr;
  uint32_t directoryCursor = 0;
  uint32_t directorySectorsRead = 0;
  uint32_t directoryEntryCount = 0;
  int32_t directoryStart = 0;
  unsigned char* directory = nullptr;
  int64_t fileLength = 0;

  // Stream functions, character reader and text output.
  OleReadFunction read = nullptr;
  OleEofFunction eof = nullptr;
  OleSeekFunction seek = nullptr;
  OleTellFunction tell = nullptr;
  WordCharReader getUnicodeChar = nullptr;
  TextOutFunction textOut = nullptr;
  void* user = nullptr;

  // Paragraph being collected (Word, RTF), and the last block of Word text.
  uint16_t paragraph[PARAGRAPH_BUFFER_UNITS] = {};
  unsigned char wordBlock[WORD_BLOCK_SIZE] = {};
  int32_t wordBlockIsUtf16 = 0;
  int32_t wordBlockLength = 0;  // bytes of wordBlock that the stream delivered

  // Excel workbook.
  unsigned char record[XLS_RECORD_BUFFER_SIZE] = {};
  int* formatTable = nullptr;  // number-format index of every XF record
  int formatCount = 0;
  int formatCapacity = 0;
  double dateShift = 0;
  char dateFormatRedefined[BUILT_IN_DATE_FORMAT_COUNT] = {};
  int biffVersion = 0;
  unsigned char* sstData = nullptr;  // the SST record and its CONTINUE records
  size_t sstDataLength = 0;
  size_t* sstContinueOffsets = nullptr;
  size_t sstContinueCount = 0;
  char** sharedStrings = nullptr;
  size_t sharedStringCount = 0;
  int codepage = 0;
  int previousRecordType = 0;
  char** pendingFormulaCell = nullptr;
  XlsRow* rows = nullptr;
  int rowCount = 0;  // rows 0 to rowCount - 1 exist
  int rowCapacity = 0;
  char cellSeparator = ',';
  const char* sheetSeparator = "\f";
  char numberText[NUMBER_TEXT_SIZE] = {};

  // Character conversion and output.
  const uint16_t* charTable = nullptr;  // 256 code points of the current code page
  char conversionBuffer[CONVERSION_BUFFER_SIZE] = {};
  char* codepageName = nullptr;
  // The output line: `outputLineLength` bytes from `outputLineStart` on. A wrap
  // hands on the line's first part and moves the start past it.
  char outputBuffer[OUTPUT_BUFFER_SIZE] = {};
  int32_t blankLineAfterParagraph = 0;
  int32_t outputLineStart = 0;
  int32_t outputLineLength = 0;

  // PowerPoint.
  int32_t slideState = 0;
  unsigned char pptBuffer[2] = {};
};

// A new state (null when out of memory) with the 1900 date system, code page 1252,
// ',' and "\f" as separators, the plain file functions, `textOut` and `user`, and
// an empty line after every paragraph.
_OleDocState* catdoc_state_create(TextOutFunction textOut, void* user);
// Frees the compound-file tables, the workbook's tables and sheet, and the state.
void catdoc_state_destroy(_OleDocState* state);
void catdoc_state_set_text_out_function(_OleDocState* state, TextOutFunction textOut, void* user);
