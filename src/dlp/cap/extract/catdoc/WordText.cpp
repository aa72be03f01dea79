#include "src/dlp/cap/extract/catdoc/WordText.h"

#include "src/dlp/cap/extract/catdoc/CodePages.h"
#include "src/dlp/cap/extract/catdoc/OleReader.h"
#include "src/dlp/cap/extract/catdoc/ParagraphOutput.h"

namespace {

constexpr uint16_t kFlagEncrypted = 0x0100;
constexpr uint16_t kFlagWideCharacters = 0x1000;
constexpr size_t kFirstTextOffset = 24;
constexpr size_t kEndTextOffset = 28;
constexpr long kHeaderFieldsEnd = 32;

// Word's control characters inside the text.
constexpr int kFootnoteMark = 2;
constexpr int kPictureMark = 1;
constexpr int kCellMark = 7;
constexpr int kTab = 9;
constexpr int kLineBreak = 11;
constexpr int kPageBreak = 12;
constexpr int kParagraphMark = 13;
constexpr int kFieldStart = 19;
constexpr int kFieldSeparator = 20;
constexpr int kFieldEnd = 21;
constexpr int kNonBreakingHyphen = 30;
constexpr int kOptionalHyphen = 31;

// Codes stored in the paragraph that convert_char turns into layout.
constexpr uint16_t kCellEnd = 0x1C;
constexpr uint16_t kRowEnd = 0x1E;
constexpr uint16_t kSoftHyphen = 0xAD;
constexpr uint16_t kByteOrderMark = 0xFEFF;

const uint16_t* characterTable(const _OleDocState* state) {
  return state->charTable != nullptr ? state->charTable : cs_cp1252;
}

bool isAsciiPunctuation(unsigned char c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

// A block is UTF-16 when a blank, CR or punctuation byte at an even index is
// followed by a zero byte: in 8-bit text a zero byte does not occur.
bool looksLikeUtf16(const unsigned char* block, long usable) {
  for (long i = 0; i + 1 < usable; i += 2) {
    const unsigned char c = block[i];
    if ((c == '\r' || c == ' ' || isAsciiPunctuation(c)) && block[i + 1] == 0) return true;
  }
  return false;
}

// The paragraph being collected in the state's buffer.
class Paragraph {
 public:
  explicit Paragraph(_OleDocState* state) : state_(state) {}

  void store(uint16_t code) { state_->paragraph[count_++] = code; }
  void discard() { count_ = 0; }
  size_t count() const { return count_; }
  bool endsLine() const { return count_ > 0 && state_->paragraph[count_ - 1] == '\n'; }

  // Outputs a paragraph of at least two code points (a lone mark prints nothing)
  // and starts the next one.
  void finish() {
    if (count_ >= 2) {
      state_->paragraph[count_] = 0;
      output_paragraph(state_->paragraph, state_);
    }
    count_ = 0;
  }

 private:
  _OleDocState* state_;
  size_t count_ = 0;
};

// Stores the layout of one code point of Word text; `fieldMode` is on between a
// field's start and its separator.
void handleCode(int code, bool* fieldMode, Paragraph* paragraph) {
  if (code >= 32) {
    if (code != kByteOrderMark) paragraph->store(static_cast<uint16_t>(code));
    return;
  }
  switch (code) {
    case kParagraphMark:
    case kLineBreak:
      paragraph->store('\n');
      break;
    case kPageBreak:
    case kTab:
      paragraph->store(static_cast<uint16_t>(code));
      break;
    case kNonBreakingHyphen:
      paragraph->store('-');
      break;
    case kOptionalHyphen:
      paragraph->store(kSoftHyphen);
      break;
    case kFieldStart:
      paragraph->store(' ');
      *fieldMode = true;
      break;
    case kFieldSeparator:
      paragraph->store(' ');
      *fieldMode = false;
      break;
    case kFieldEnd:
      paragraph->store(' ');
      break;
    case kFootnoteMark:
      break;
    case kPictureMark:
      if (!*fieldMode) paragraph->discard();
      break;
    default:
      // Other control codes mark objects whose text is not plain text.
      paragraph->discard();
      break;
  }
}

// The Word 97 reader itself, inlined into the text loop; get_word8_char is the same
// behind a function pointer.
inline int readWord8Character(void* stream, long* position, long end, _OleDocState* state) {
  const long inBlock = *position % static_cast<long>(WORD_BLOCK_SIZE);
  if (inBlock == 0) {
    const size_t count = state->read(state->wordBlock, 1, WORD_BLOCK_SIZE, stream);
    for (size_t i = count; i < WORD_BLOCK_SIZE; ++i) state->wordBlock[i] = 0;
    state->wordBlockLength = static_cast<int32_t>(count);
    long usable = static_cast<long>(count);
    if (end - *position < usable) usable = end - *position;
    state->wordBlockIsUtf16 = looksLikeUtf16(state->wordBlock, usable) ? 1 : 0;
  }
  // Bytes past what the stream delivered are no text: the stream has ended.
  if (inBlock >= state->wordBlockLength) return WORD_NO_CHARACTER;
  if (state->wordBlockIsUtf16) {
    *position += 2;
    return state->wordBlock[inBlock] | state->wordBlock[inBlock + 1] << 8;
  }
  *position += 1;
  return to_unicode(characterTable(state), state->wordBlock[inBlock]);
}

// Cuts the text into paragraphs through `reader` and outputs them.
template <typename Reader>
void collectParagraphs(Reader reader, void* stream, long length, _OleDocState* state) {
  // Two codes may be stored in one step (a cell end and the character after it),
  // so collection stops while there is still room for both and the terminator.
  const size_t paragraphLimit = PARAGRAPH_BUFFER_UNITS - 2;
  long position = 0;
  bool ended = false;
  while (!ended) {
    Paragraph paragraph(state);
    bool tableMode = false;
    bool fieldMode = false;
    do {
      const long before = position;
      const int code = reader(stream, &position, length, state);
      if (position == before) {
        // The stream has no more characters.
        ended = true;
        break;
      }
      if (tableMode) {
        tableMode = false;
        if (code == kCellMark) {
          paragraph.store(kRowEnd);
        } else {
          paragraph.store(kCellEnd);
          handleCode(code, &fieldMode, &paragraph);
        }
      } else if (code == kCellMark) {
        tableMode = true;
      } else {
        handleCode(code, &fieldMode, &paragraph);
      }
      // The character that reaches the end of the text still belongs to it: it is
      // usually the last paragraph mark.
      if (position >= length) ended = true;
    } while (!ended && paragraph.count() < paragraphLimit && !paragraph.endsLine());
    paragraph.finish();
  }
}

}  // namespace

int parse_word_header(const unsigned char* header, void* stream, long offset, long bytesRead, _OleDocState* state) {
  if (header == nullptr || bytesRead < kHeaderFieldsEnd) return WORD_TEXT_MISSING;
  const uint16_t flags = getshort(header, 10);
  if (state->getUnicodeChar == nullptr) {
    state->getUnicodeChar = (flags & kFlagWideCharacters) != 0 ? get_word8_char : get_8bit_char;
  }
  if ((flags & kFlagEncrypted) != 0) return WORD_ENCRYPTED;
  const long textStart = getlong(header, kFirstTextOffset);
  const long textEnd = getlong(header, kEndTextOffset);
  long skip = textStart + offset;
  unsigned char discard[4096];
  while (skip > 0) {
    if (state->eof(stream)) return WORD_TEXT_MISSING;
    const size_t piece = skip < static_cast<long>(sizeof(discard)) ? static_cast<size_t>(skip) : sizeof(discard);
    if (state->read(discard, 1, piece, stream) != piece) return WORD_TEXT_MISSING;
    skip -= static_cast<long>(piece);
  }
  process_file(stream, textEnd - textStart, state);
  return 0;
}

int get_word8_char(void* stream, long* position, long end, _OleDocState* state) {
  return readWord8Character(stream, position, end, state);
}

int get_8bit_char(void* stream, long* position, long, _OleDocState* state) {
  unsigned char byte = 0;
  if (state->read(&byte, 1, 1, stream) != 1) return WORD_NO_CHARACTER;
  *position += 1;
  return to_unicode(characterTable(state), byte);
}

int process_file(void* stream, long length, _OleDocState* state) {
  if (length < 1 || state->eof(stream)) return 0;
  WordCharReader reader = state->getUnicodeChar != nullptr ? state->getUnicodeChar : get_8bit_char;
  if (reader == get_word8_char) {
    // A reader of its own type, so that the loop calls it inline.
    collectParagraphs([](void* input, long* position, long end, _OleDocState* document) {
      return readWord8Character(input, position, end, document);
    }, stream, length, state);
  } else {
    collectParagraphs(reader, stream, length, state);
  }
  flush_output_line(state);
  return 0;
}
