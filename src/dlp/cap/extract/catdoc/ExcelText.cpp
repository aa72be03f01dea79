#include "src/dlp/cap/extract/catdoc/ExcelText.h"

#include <locale.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "src/dlp/cap/extract/catdoc/CodePages.h"
#include "src/dlp/cap/extract/catdoc/OleReader.h"

namespace {

constexpr int RECORD_CONTINUE = 0x003C;
constexpr int RECORD_SST = 0x00FC;
constexpr int RECORD_EOF = 0x000A;
constexpr size_t MAX_UNIQUE_STRINGS = 1000000;
constexpr double DATE_SHIFT_1900 = 25569.0;
constexpr double DATE_SHIFT_1904 = 24107.0;
constexpr double SECONDS_PER_DAY = 86400.0;
// Far beyond any date a sheet holds, and well inside what time_t and gmtime_r take.
constexpr double MAX_DATE_SECONDS = 1e15;
constexpr int GROWTH = 16;

// The strftime formats of Excel's built-in date and time number formats.
struct DateFormat {
  int index;
  const char* format;
};
constexpr DateFormat DATE_FORMATS[BUILT_IN_DATE_FORMAT_COUNT] = {
    {14, "%m-%d-%y"}, {15, "%d-%b-%y"},       {16, "%d-%b"},    {17, "%b-%d"},
    {18, "%I:%M %p"}, {19, "%I:%M:%S %p"},    {20, "%H:%M"},    {21, "%H:%M:%S"},
    {22, "%m-%d-%y %H:%M"}, {45, "%M:%S"}, {46, "%H:%M:%S"}, {47, "%M:%S"},
};

// Position of a built-in date format in DATE_FORMATS, or -1.
int dateFormatSlot(int formatIndex) {
  for (int i = 0; i < BUILT_IN_DATE_FORMAT_COUNT; ++i) {
    if (DATE_FORMATS[i].index == formatIndex) return i;
  }
  return -1;
}

// Numbers and dates are written and read the same way whatever locale the process
// runs in: "%.15g" with a '.', English month names and AM/PM.
locale_t cLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

class CLocaleScope {
 public:
  CLocaleScope() : previous_(cLocale() != static_cast<locale_t>(0) ? uselocale(cLocale()) : nullptr) {}
  ~CLocaleScope() {
    if (previous_ != static_cast<locale_t>(0)) uselocale(previous_);
  }
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

 private:
  locale_t previous_;
};

double getdouble(const unsigned char* buffer, size_t offset) {
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = bits << 8 | buffer[offset + i];
  double value;
  memcpy(&value, &bits, sizeof(value));
  return value;
}

bool isOptionByte(unsigned char byte) { return (byte & ~0x0Du) == 0; }

// A malloc'd text that grows as bytes are appended; `failed` once an allocation failed.
struct GrowingText {
  char* data = nullptr;
  size_t length = 0;
  size_t capacity = 0;
  bool failed = false;

  bool reserve(size_t wanted) {
    if (failed) return false;
    if (wanted <= capacity) return true;
    size_t next = capacity == 0 ? 64 : capacity * 2;
    if (next < wanted) next = wanted;
    char* grown = static_cast<char*>(realloc(data, next));
    if (grown == nullptr) {
      failed = true;
      return false;
    }
    data = grown;
    capacity = next;
    return true;
  }
  bool append(const char* bytes, size_t count) {
    if (!reserve(length + count + 1)) return false;
    memcpy(data + length, bytes, count);
    length += count;
    data[length] = '\0';
    return true;
  }
  // The text, handed over to the caller; null when an allocation failed.
  char* release() {
    if (failed || !reserve(length + 1)) {
      free(data);
      data = nullptr;
      return nullptr;
    }
    data[length] = '\0';
    char* text = data;
    data = nullptr;
    return text;
  }
  ~GrowingText() { free(data); }
};

void freeSharedStrings(_OleDocState* state) {
  for (size_t i = 0; i < state->sharedStringCount; ++i) free(state->sharedStrings[i]);
  free(state->sharedStrings);
  state->sharedStrings = nullptr;
  state->sharedStringCount = 0;
}

void freeSstData(_OleDocState* state) {
  free(state->sstData);
  state->sstData = nullptr;
  state->sstDataLength = 0;
  free(state->sstContinueOffsets);
  state->sstContinueOffsets = nullptr;
  state->sstContinueCount = 0;
}

// Appends a CONTINUE record to the shared-string data, remembering where it starts.
bool appendSstContinue(const unsigned char* data, int length, _OleDocState* state) {
  if (state->sstData == nullptr) return true;
  const size_t count = static_cast<size_t>(length);
  unsigned char* grown = static_cast<unsigned char*>(realloc(state->sstData, state->sstDataLength + count + 1));
  if (grown == nullptr) return false;
  state->sstData = grown;
  // Offsets grow in blocks of 16 so that long tables do not reallocate for every record.
  if (state->sstContinueCount % GROWTH == 0) {
    size_t* offsets = static_cast<size_t*>(
        realloc(state->sstContinueOffsets, (state->sstContinueCount + GROWTH) * sizeof(size_t)));
    if (offsets == nullptr) return false;
    state->sstContinueOffsets = offsets;
  }
  state->sstContinueOffsets[state->sstContinueCount++] = state->sstDataLength;
  memcpy(state->sstData + state->sstDataLength, data, count);
  state->sstDataLength += count;
  state->sstData[state->sstDataLength] = 0;
  return true;
}

// Reads the shared-string table collected from the SST record and its CONTINUE
// records; false when it is malformed or memory runs out.
bool parseSst(_OleDocState* state) {
  freeSharedStrings(state);
  const unsigned char* data = state->sstData;
  const size_t length = state->sstDataLength;
  if (data == nullptr || length < 12 || getulong(data, 0) == 0) return false;
  const size_t unique = getulong(data, 4);
  if (unique > MAX_UNIQUE_STRINGS) return false;
  // Each string takes at least 2 bytes, so the data bounds the array as well.
  size_t slots = (length - 8) / 2 + 1;
  if (slots > unique) slots = unique;
  if (slots > 0) {
    state->sharedStrings = static_cast<char**>(calloc(slots, sizeof(char*)));
    if (state->sharedStrings == nullptr) return false;
  }
  const unsigned char* cursor = data + 8;
  const unsigned char* end = data + length;
  while (state->sharedStringCount < slots && cursor < end) {
    char* text = copy_unicode_string(&cursor, 1, data, end, state);
    if (text == nullptr) return false;
    state->sharedStrings[state->sharedStringCount++] = text;
  }
  return true;
}

// Puts `text` (owned) into a cell, replacing what it held; false when out of memory.
bool setCell(int row, int column, char* text, _OleDocState* state) {
  if (text == nullptr) return false;
  char** cell = xls_allocate_cell(row, column, state);
  if (cell == nullptr) {
    free(text);
    return false;
  }
  free(*cell);
  *cell = text;
  return true;
}

bool setNumberCell(int row, int column, double value, int xfIndex, _OleDocState* state) {
  return setCell(row, column, strdup(number2string(value, xfIndex, state)), state);
}

// Creates an empty cell (keeping text it already has); false when out of memory.
bool touchCell(int row, int column, _OleDocState* state) { return xls_allocate_cell(row, column, state) != nullptr; }

// Result of a FORMULA record whose value is not a number.
int formulaRecord(const unsigned char* data, int length, _OleDocState* state) {
  state->pendingFormulaCell = nullptr;
  if (length < 14) return 1;
  const int row = getshort(data, 0);
  const int column = getshort(data, 2);
  if (column >= XLS_MAX_COLUMNS) return 1;
  if (data[12] != 0xFF || data[13] != 0xFF) {
    return setNumberCell(row, column, getdouble(data, 6), getshort(data, 4), state) ? 1 : 0;
  }
  switch (data[6]) {
    case 0: {  // the text follows in a STRING record
      char** cell = xls_allocate_cell(row, column, state);
      if (cell == nullptr) return 0;
      state->pendingFormulaCell = cell;
      return 1;
    }
    case 1:  // a boolean, in the third byte of the result
      return setCell(row, column, strdup(data[8] != 0 ? "1" : "0"), state) ? 1 : 0;
    case 2:
      return setCell(row, column, strdup("ERROR"), state) ? 1 : 0;
    case 3:  // an empty text
      return touchCell(row, column, state) ? 1 : 0;
    default:
      return 0;
  }
}

int mulrkRecord(const unsigned char* data, int length, _OleDocState* state) {
  if (length < 6) return 1;
  const int row = getshort(data, 0);
  const int first = getshort(data, 2);
  const int last = getshort(data, static_cast<size_t>(length) - 2);
  if (last < first) return 1;
  int items = last - first + 1;
  if (items > (length - 6) / 6) items = (length - 6) / 6;
  for (int i = 0; i < items; ++i) {
    const int column = first + i;
    if (column >= XLS_MAX_COLUMNS) break;
    const size_t offset = 4 + 6 * static_cast<size_t>(i);
    if (!setNumberCell(row, column, rk_to_double(getulong(data, offset + 2)), getshort(data, offset), state)) {
      return 0;
    }
  }
  return 1;
}

int labelSstRecord(const unsigned char* data, int length, _OleDocState* state) {
  if (length < 10) return 1;
  const int row = getshort(data, 0);
  const int column = getshort(data, 2);
  if (column >= XLS_MAX_COLUMNS) return 1;
  const size_t index = getulong(data, 6);
  if (state->sharedStrings == nullptr || index >= state->sharedStringCount) return 0;
  char** cell = xls_allocate_cell(row, column, state);
  if (cell == nullptr || *cell != nullptr) return 0;
  *cell = strdup(state->sharedStrings[index]);
  return *cell != nullptr ? 1 : 0;
}

int codepageRecord(const unsigned char* data, int length, _OleDocState* state) {
  if (length < 2) return 1;
  const int codepage = getshort(data, 0);
  if (codepage == state->codepage) return 1;
  state->codepage = codepage;
  if (codepage != 1200) {
    char buffer[32];
    const char* name = charset_from_codepage(static_cast<unsigned>(codepage), buffer);
    if (name != nullptr) state->charTable = get_charset(name);
  }
  return 1;
}

int xfRecord(const unsigned char* data, int length, _OleDocState* state) {
  int format = 0;
  if (state->biffVersion == 4) {
    if (length >= 2) format = data[1];
  } else if (length >= 4) {
    format = getshort(data, 2);
  }
  if (state->formatCount == state->formatCapacity) {
    int* grown = static_cast<int*>(realloc(state->formatTable, (state->formatCapacity + GROWTH) * sizeof(int)));
    if (grown == nullptr) return 0;
    state->formatTable = grown;
    state->formatCapacity += GROWTH;
  }
  state->formatTable[state->formatCount++] = format;
  return 1;
}

// Appends a cell as the sheet prints it: numbers as they are, other text in double
// quotes with its quotes doubled.
bool appendCell(GrowingText& line, const char* text) {
  const char* end = nullptr;
  strtod(text, const_cast<char**>(&end));
  if (*end == '\0') return line.append(text, strlen(text));
  if (!line.append("\"", 1)) return false;
  for (const char* quote; (quote = strchr(text, '"')) != nullptr; text = quote + 1) {
    if (!line.append(text, static_cast<size_t>(quote - text + 1)) || !line.append("\"", 1)) return false;
  }
  return line.append(text, strlen(text)) && line.append("\"", 1);
}

void emit(const char* text, int length, _OleDocState* state) {
  if (state->textOut != nullptr && length > 0) state->textOut(text, length, state);
}

// Reads exactly `count` bytes; false at the stream's end.
bool readBytes(unsigned char* buffer, size_t count, void* stream, _OleDocState* state) {
  return state->read(buffer, 1, count, stream) == count;
}

}  // namespace

double rk_to_double(uint32_t rk) {
  double value;
  if ((rk & 0x02) != 0) {
    value = static_cast<double>(static_cast<int32_t>(rk & ~0x03u) / 4);
  } else {
    const uint64_t bits = static_cast<uint64_t>(rk & ~0x03u) << 32;
    memcpy(&value, &bits, sizeof(value));
  }
  if ((rk & 0x01) != 0) value /= 100;
  return value;
}

char* number2string(double value, int xfIndex, _OleDocState* state) {
  char* text = state->numberText;
  CLocaleScope cLocaleScope;
  if (xfIndex >= 0 && xfIndex < state->formatCount) {
    const int slot = dateFormatSlot(state->formatTable[xfIndex]);
    if (slot >= 0 && state->dateFormatRedefined[slot] == 0) {
      text[0] = '\0';
      const double seconds = rint((value - state->dateShift) * SECONDS_PER_DAY);
      if (std::isfinite(seconds) && std::fabs(seconds) < MAX_DATE_SECONDS) {
        const time_t time = static_cast<time_t>(seconds);
        struct tm parts;
        if (gmtime_r(&time, &parts) != nullptr &&
            strftime(text, NUMBER_TEXT_SIZE, DATE_FORMATS[slot].format, &parts) == 0) {
          text[0] = '\0';
        }
      }
      return text;
    }
  }
  snprintf(text, NUMBER_TEXT_SIZE, "%.15g", value);
  return text;
}

char* copy_unicode_string(const unsigned char** cursor, int sstMode, const unsigned char* start,
                          const unsigned char* end, _OleDocState* state) {
  const unsigned char* p = *cursor;
  if (p >= end) return nullptr;
  const size_t available = static_cast<size_t>(end - p);
  size_t count;
  unsigned char options;
  if (available >= 3 && isOptionByte(p[2])) {
    count = getshort(p, 0);
    options = p[2];
    p += 3;
  } else if (available >= 2 && isOptionByte(p[1])) {
    count = p[0];
    options = p[1];
    p += 2;
  } else {
    return nullptr;
  }
  uint64_t runs = 0;
  uint64_t extension = 0;
  if ((options & 0x08) != 0) {
    if (end - p < 2) return nullptr;
    runs = getshort(p, 0);
    p += 2;
  }
  if ((options & 0x04) != 0) {
    if (end - p < 4) return nullptr;
    extension = getulong(p, 0);
    p += 4;
  }
  bool wide = (options & 0x01) != 0;

  // Continuation offsets at or after the first character, in ascending order.
  const size_t* nextContinue = nullptr;
  const size_t* lastContinue = nullptr;
  if (sstMode && state->sstContinueOffsets != nullptr) {
    const size_t position = static_cast<size_t>(p - start);
    size_t low = 0;
    size_t high = state->sstContinueCount;
    while (low < high) {
      const size_t middle = low + (high - low) / 2;
      if (state->sstContinueOffsets[middle] < position) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    nextContinue = state->sstContinueOffsets + low;
    lastContinue = state->sstContinueOffsets + state->sstContinueCount;
  }

  const uint16_t* table = state->charTable != nullptr ? state->charTable : cs_cp1252;
  GrowingText text;
  if (!text.reserve(1)) return nullptr;
  text.data[0] = '\0';
  for (size_t i = 0; i < count; ++i) {
    if (nextContinue != nullptr) {
      const size_t position = static_cast<size_t>(p - start);
      while (nextContinue < lastContinue && *nextContinue < position) ++nextContinue;
      if (nextContinue < lastContinue && *nextContinue == position && p < end && (*p == 0 || *p == 1)) {
        wide = *p == 1;
        ++p;
      }
    }
    int codePoint;
    if (wide) {
      if (end - p < 2) break;
      codePoint = getshort(p, 0);
      p += 2;
    } else {
      if (end - p < 1) break;
      codePoint = state->codepage == 1200 ? *p : to_unicode(table, *p);
      ++p;
    }
    size_t length = 0;
    const char* utf8 = convert_char(codePoint, state, &length);
    if (!text.append(utf8, length)) return nullptr;
  }
  const uint64_t trailer = runs * 4 + extension;
  if (trailer > static_cast<uint64_t>(end - p)) return nullptr;
  p += trailer;
  char* result = text.release();
  if (result != nullptr) *cursor = p;
  return result;
}

char** xls_allocate_cell(int row, int column, _OleDocState* state) {
  if (row < 0 || column < 0 || column >= XLS_MAX_COLUMNS) return nullptr;
  if (row >= state->rowCapacity) {
    const int capacity = (row / GROWTH + 1) * GROWTH;
    XlsRow* rows = static_cast<XlsRow*>(realloc(state->rows, static_cast<size_t>(capacity) * sizeof(XlsRow)));
    if (rows == nullptr) return nullptr;
    for (int i = state->rowCapacity; i < capacity; ++i) {
      rows[i].last = -1;
      rows[i].capacity = 0;
      rows[i].cells = nullptr;
    }
    state->rows = rows;
    state->rowCapacity = capacity;
  }
  if (row >= state->rowCount) state->rowCount = row + 1;
  XlsRow& line = state->rows[row];
  if (column >= line.capacity) {
    const int capacity = (column / GROWTH + 1) * GROWTH;
    // A formula cell waiting for its text may live in the array that moves.
    char** const old = line.cells;
    const bool pendingHere = state->pendingFormulaCell != nullptr && old != nullptr &&
                             state->pendingFormulaCell >= old && state->pendingFormulaCell < old + line.capacity;
    const ptrdiff_t pendingIndex = pendingHere ? state->pendingFormulaCell - old : 0;
    char** cells = static_cast<char**>(realloc(old, static_cast<size_t>(capacity) * sizeof(char*)));
    if (cells == nullptr) return nullptr;
    for (int i = line.capacity; i < capacity; ++i) cells[i] = nullptr;
    line.cells = cells;
    line.capacity = capacity;
    if (pendingHere) state->pendingFormulaCell = cells + pendingIndex;
  }
  if (column > line.last) line.last = column;
  return &line.cells[column];
}

void print_sheet(_OleDocState* state) {
  CLocaleScope cLocaleScope;
  GrowingText line;
  for (int row = 0; row < state->rowCount; ++row) {
    const XlsRow& cells = state->rows[row];
    line.length = 0;
    for (int column = 0; column <= cells.last; ++column) {
      if (column > 0) line.append(&state->cellSeparator, 1);
      if (cells.cells[column] != nullptr) appendCell(line, cells.cells[column]);
    }
    if (line.failed) return;
    if (line.length > 0) {
      line.append("\n", 1);
      emit(line.data, static_cast<int>(line.length), state);
    }
  }
  emit(state->sheetSeparator, static_cast<int>(strlen(state->sheetSeparator)), state);
}

void free_sheet(_OleDocState* state) {
  for (int row = 0; row < state->rowCount; ++row) {
    for (int column = 0; column <= state->rows[row].last; ++column) free(state->rows[row].cells[column]);
    free(state->rows[row].cells);
  }
  free(state->rows);
  state->rows = nullptr;
  state->rowCount = 0;
  state->rowCapacity = 0;
  state->pendingFormulaCell = nullptr;
}

int xls_process_item(int type, int length, unsigned char* data, _OleDocState* state) {
  if (type == RECORD_CONTINUE) {
    if (state->previousRecordType == RECORD_SST) return appendSstContinue(data, length, state) ? 1 : 0;
    return 1;
  }
  if (state->previousRecordType == RECORD_SST) {
    const bool parsed = parseSst(state);
    freeSstData(state);
    if (!parsed) return 0;
  }
  state->previousRecordType = type;

  switch (type) {
    case 0x0003: {  // NUMBER of BIFF2: three attribute bytes, the XF in the first
      if (length < 15) return 1;
      const int column = getshort(data, 2);
      if (column >= XLS_MAX_COLUMNS) return 1;
      return setNumberCell(getshort(data, 0), column, getdouble(data, 7), data[4] & 0x3F, state) ? 1 : 0;
    }
    case 0x0103:
    case 0x0203:
    case 0x0303: {  // NUMBER
      if (length < 14) return 1;
      const int column = getshort(data, 2);
      if (column >= XLS_MAX_COLUMNS) return 1;
      return setNumberCell(getshort(data, 0), column, getdouble(data, 6), getshort(data, 4), state) ? 1 : 0;
    }
    case 0x027E: {  // RK
      if (length < 10) return 1;
      const int column = getshort(data, 2);
      if (column >= XLS_MAX_COLUMNS) return 1;
      return setNumberCell(getshort(data, 0), column, rk_to_double(getulong(data, 6)), getshort(data, 4), state)
                 ? 1
                 : 0;
    }
    case 0x00BD:  // MULRK
      return mulrkRecord(data, length, state);
    case 0x0202: {  // INTEGER
      if (length < 9) return 1;
      const int column = getshort(data, 2);
      if (column >= XLS_MAX_COLUMNS) return 1;
      char number[8];
      snprintf(number, sizeof(number), "%u", static_cast<unsigned>(getshort(data, 7)));
      return setCell(getshort(data, 0), column, strdup(number), state) ? 1 : 0;
    }
    case 0x0006:  // FORMULA
      return formulaRecord(data, length, state);
    case 0x0207: {  // STRING, the text result of the formula before it
      if (state->pendingFormulaCell == nullptr) return 1;
      const unsigned char* cursor = data;
      char* text = copy_unicode_string(&cursor, 0, data, data + length, state);
      if (text == nullptr) return 0;
      free(*state->pendingFormulaCell);
      *state->pendingFormulaCell = text;
      state->pendingFormulaCell = nullptr;
      return 1;
    }
    case 0x0204: {  // LABEL
      if (length < 6) return 1;
      const int column = getshort(data, 2);
      if (column >= XLS_MAX_COLUMNS) return 1;
      const unsigned char* cursor = data + 6;
      char* text = copy_unicode_string(&cursor, 0, data, data + length, state);
      if (text == nullptr) return 0;
      return setCell(getshort(data, 0), column, text, state) ? 1 : 0;
    }
    case 0x00FD:  // LABELSST
      return labelSstRecord(data, length, state);
    case RECORD_SST: {
      freeSstData(state);
      freeSharedStrings(state);
      state->sstData = static_cast<unsigned char*>(malloc(static_cast<size_t>(length) + 1));
      if (state->sstData == nullptr) return 0;
      if (length > 0) memcpy(state->sstData, data, static_cast<size_t>(length));
      state->sstData[length] = 0;
      state->sstDataLength = static_cast<size_t>(length);
      return 1;
    }
    case 0x0201: {  // BLANK
      if (length < 4) return 1;
      const int column = getshort(data, 2);
      if (column >= XLS_MAX_COLUMNS) return 1;
      return touchCell(getshort(data, 0), column, state) ? 1 : 0;
    }
    case 0x00BE: {  // MULBLANK
      if (length < 6) return 1;
      const int column = getshort(data, static_cast<size_t>(length) - 2);
      if (column >= XLS_MAX_COLUMNS) return 1;
      return touchCell(getshort(data, 0), column, state) ? 1 : 0;
    }
    case 0x0042:  // CODEPAGE
      return codepageRecord(data, length, state);
    case 0x0022:  // DATEMODE
      if (length >= 2 && getshort(data, 0) == 1) state->dateShift = DATE_SHIFT_1904;
      return 1;
    case 0x041E: {  // FORMAT
      if (length < 2) return 1;
      const int slot = dateFormatSlot(getshort(data, 0));
      if (slot >= 0) state->dateFormatRedefined[slot] = 1;
      return 1;
    }
    case 0x0043:
    case 0x00E0:
    case 0x0443:  // XF
      return xfRecord(data, length, state);
    case 0x0009:
    case 0x0209:
    case 0x0409:
    case 0x0809:
    case RECORD_EOF:  // BOF, EOF
      if (state->rowCount > 0) {
        print_sheet(state);
        free_sheet(state);
      }
      return 1;
    case 0x002F:  // FILEPASS: the rest is encrypted
      return 0;
    default:
      return 1;
  }
}

void do_table(void* stream, _OleDocState* state) {
  if (state->read == nullptr) return;
  // A state may read more than one workbook: nothing of an earlier one carries over.
  state->dateShift = DATE_SHIFT_1900;
  memset(state->dateFormatRedefined, 0, sizeof(state->dateFormatRedefined));
  state->formatCount = 0;
  state->previousRecordType = 0;
  free_sheet(state);
  freeSstData(state);
  freeSharedStrings(state);

  unsigned char* const record = state->record;
  // The first BOF record; anything before it is stepped over 126 bytes at a time.
  int type;
  int length;
  for (;;) {
    if (!readBytes(record, 4, stream, state)) return;
    type = getshort(record, 0);
    length = getshort(record, 2);
    if (type == 0x0009 || type == 0x0209 || type == 0x0409 || type == 0x0809) break;
    if (state->seek == nullptr || state->seek(stream, 126, SEEK_CUR) != 0) return;
  }
  // BIFF2 writes 4 bytes of BOF data, BIFF3 and BIFF4 6, BIFF5 8 and BIFF8 16.
  if (length != 4 && length != 6 && length != 8 && length != 16) return;
  state->biffVersion = type == 0x0009 ? 2 : type == 0x0209 ? 3 : type == 0x0409 ? 4 : 7;
  if (!readBytes(record, static_cast<size_t>(length), stream, state)) return;
  if (type == 0x0809 && getshort(record, 0) >= 0x0600) state->biffVersion = 8;

  for (;;) {
    unsigned char header[4];
    if (!readBytes(header, 4, stream, state)) {
      // The stream ends without an EOF record: the last sheet is still printed.
      record[0] = 0;
      xls_process_item(RECORD_EOF, 0, record, state);
      break;
    }
    type = getshort(header, 0);
    length = getshort(header, 2);
    if (length >= static_cast<int>(XLS_RECORD_BUFFER_SIZE)) break;
    if (length > 0) {
      const size_t got = state->read(record, 1, static_cast<size_t>(length), stream);
      if (got == 0) {
        record[0] = 0;
        xls_process_item(RECORD_EOF, 0, record, state);
        break;
      }
      length = static_cast<int>(got);
    }
    record[length] = 0;
    if (xls_process_item(type, length, record, state) == 0) break;
  }
  free_sheet(state);
  freeSstData(state);
}
