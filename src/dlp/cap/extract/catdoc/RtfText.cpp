#include "src/dlp/cap/extract/catdoc/RtfText.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "src/dlp/cap/extract/catdoc/CodePages.h"
#include "src/dlp/cap/extract/catdoc/ParagraphOutput.h"
#include "src/util/WideText.h"

namespace {

// Two units of the buffer stay free for the line end and the terminating zero.
constexpr size_t kParagraphLimit = PARAGRAPH_BUFFER_UNITS - 2;
constexpr int kMaxWordLength = 32;
constexpr int kMaxParameterLength = 11;
constexpr int kFirstGroupCapacity = 20;
constexpr size_t kReadBlockSize = 65536;

constexpr uint16_t kSoftHyphen = 0x00AD;
constexpr uint16_t kNoBreakSpace = 0x00A0;
constexpr uint16_t kReplacement = 0xFFFD;

bool isHighSurrogate(long unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(long unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
bool isLetter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(int c) { return c >= '0' && c <= '9'; }

int hexValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Block-wise reading of the file with one character of push-back.
class RtfInput {
 public:
  RtfInput(FILE* file, unsigned char* buffer) : file_(file), buffer_(buffer) {}

  int get() {
    if (position_ < length_) return buffer_[position_++];
    length_ = std::fread(buffer_, 1, kReadBlockSize, file_);
    position_ = 0;
    if (length_ == 0) return EOF;
    return buffer_[position_++];
  }

  // Gives back the character that the last get() returned.
  void unget(int c) {
    if (c != EOF) --position_;
  }

  // Takes the plain text bytes that follow in the block: none of them opens or
  // closes a group, starts a control or ends a line.
  size_t takeText(const unsigned char** text) {
    const size_t start = position_;
    while (position_ < length_) {
      const unsigned char c = buffer_[position_];
      if (c == '{' || c == '}' || c == '\\' || c == '\n' || c == '\r') break;
      ++position_;
    }
    *text = buffer_ + start;
    return position_ - start;
  }

 private:
  FILE* file_;
  unsigned char* buffer_;
  size_t position_ = 0;
  size_t length_ = 0;
};

// The paragraph being collected in the state's buffer. Code points above U+FFFF,
// which the buffer holds as a surrogate pair, are written as one UTF-8 character.
class RtfParagraph {
 public:
  explicit RtfParagraph(_OleDocState* state) : state_(state) {}

  bool empty() const { return count_ == 0 && pendingHigh_ == 0; }

  // Code point 0 would end the paragraph early on output, so it is not stored.
  void add(uint16_t code) {
    if (pendingHigh_ == 0 && code != 0 && count_ < kParagraphLimit) {
      state_->paragraph[count_++] = code;
      return;
    }
    if (pendingHigh_ != 0) {
      pendingHigh_ = 0;
      store(kReplacement);
    }
    if (code != 0) store(code);
  }

  // Bytes of text through the code page's table.
  void addBytes(const unsigned char* bytes, size_t length, const uint16_t* table) {
    uint16_t* units = state_->paragraph;
    size_t count = count_;
    for (size_t i = 0; i < length; ++i) {
      const uint16_t code = table[bytes[i]];
      if (pendingHigh_ != 0 || code == 0 || count >= kParagraphLimit) {
        count_ = count;
        add(code);
        count = count_;
        continue;
      }
      units[count++] = code;
    }
    count_ = count;
  }

  // A code point of a Unicode escape: a high surrogate waits for its low half.
  void addUnicode(long code) {
    if (isHighSurrogate(code)) {
      add(0);
      pendingHigh_ = static_cast<uint16_t>(code);
    } else if (isLowSurrogate(code)) {
      if (pendingHigh_ == 0) {
        add(kReplacement);
        return;
      }
      if (count_ + 2 > kParagraphLimit) output();
      state_->paragraph[count_++] = pendingHigh_;
      state_->paragraph[count_++] = static_cast<uint16_t>(code);
      pendingHigh_ = 0;
    } else {
      add(static_cast<uint16_t>(code));
    }
  }

  // Ends the paragraph with a line end and outputs it.
  void finish() {
    add('\n');
    output();
  }

  // Outputs what is collected so far; a high surrogate still waiting stays.
  void output() {
    uint16_t* units = state_->paragraph;
    size_t start = 0;
    for (size_t i = 0; i + 1 < count_; ++i) {
      if (!isHighSurrogate(units[i]) || !isLowSurrogate(units[i + 1])) continue;
      const unsigned codePoint = 0x10000u + ((units[i] - 0xD800u) << 10) + (units[i + 1] - 0xDC00u);
      units[i] = 0;
      output_paragraph(units + start, state_);
      appendToLine(codePoint);
      start = i + 2;
      ++i;
    }
    units[count_] = 0;
    if (start < count_) output_paragraph(units + start, state_);
    count_ = 0;
  }

 private:
  void store(uint16_t code) {
    if (count_ >= kParagraphLimit) output();
    state_->paragraph[count_++] = code;
  }

  // Outputs a code point above U+FFFF, which the 16-bit paragraph cannot carry.
  void appendToLine(unsigned codePoint) {
    char bytes[4];
    output_utf8_character(bytes, qvp::str::encodeUtf8(codePoint, bytes), state_);
  }

  _OleDocState* state_;
  size_t count_ = 0;
  uint16_t pendingHigh_ = 0;
};

// Control words that turn into one character wherever they occur.
struct SpecialWord {
  const char* name;
  uint16_t code;
};
constexpr SpecialWord kSpecialWords[] = {
    {"tab", '\t'},        {"emdash", 0x2014},   {"endash", 0x2013},    {"emspace", ' '},
    {"enspace", ' '},     {"bullet", 0x2022},   {"lquote", 0x2018},    {"rquote", 0x2019},
    {"ldblquote", 0x201C}, {"rdblquote", 0x201D}, {"zwnj", 0xFEFF},
};

// Destinations that hold no document text.
constexpr const char* kSkippedDestinations[] = {
    "pict", "fonttbl", "info", "stylesheet", "colortbl", "listtable", "listoverridetable", "rsidtbl", "generator",
    "datafield",
};

class RtfParser {
 public:
  RtfParser(FILE* file, unsigned char* readBuffer, int* groups, _OleDocState* state)
      : input_(file, readBuffer), groups_(groups), state_(state), paragraph_(state) {}

  ~RtfParser() { std::free(groups_); }

  // Reads on until `enough()` holds between two characters or the file ends: 0
  // when the whole file was read (its last text output), 2 when `enough()` stopped
  // it, 1 when the group table cannot grow.
  template <typename Enough>
  int run(Enough enough) {
    for (;;) {
      if (enough()) return 2;
      const int c = input_.get();
      if (c == EOF) break;
      switch (c) {
        case '{':
          fallbackToSkip_ = 0;
          if (!openGroup()) return 1;
          break;
        case '}':
          fallbackToSkip_ = 0;
          closeGroup();
          break;
        case '\\':
          control();
          break;
        case '\n':
        case '\r':
          break;
        default:
          if (fallbackToSkip_ > 0) {
            --fallbackToSkip_;
          } else if (skipLevel_ == 0) {
            paragraph_.add(state_->charTable[c]);
            const unsigned char* text = nullptr;
            const size_t length = input_.takeText(&text);
            paragraph_.addBytes(text, length, state_->charTable);
          }
          break;
      }
    }
    if (!paragraph_.empty()) paragraph_.finish();
    flush_output_line(state_);
    return 0;
  }

 private:
  bool openGroup() {
    ++level_;
    if (level_ >= groupCapacity_) {
      // Doubled, so that a file of a million nested groups costs a few dozen
      // reallocations rather than one every few groups.
      if (groupCapacity_ > std::numeric_limits<int>::max() / 2) return false;
      int* grown = static_cast<int*>(std::realloc(groups_, sizeof(int) * static_cast<size_t>(groupCapacity_) * 2));
      if (grown == nullptr) return false;
      groups_ = grown;
      groupCapacity_ *= 2;
    }
    groups_[level_] = groups_[level_ - 1];
    if (paragraphLevel_ != 0) paragraph_.add(' ');
    return true;
  }

  void closeGroup() {
    if (level_ > 0) --level_;
    if (level_ < paragraphLevel_) paragraphLevel_ = 0;
    if (level_ < skipLevel_) skipLevel_ = 0;
  }

  void skipGroup() {
    if (skipLevel_ == 0) skipLevel_ = level_;
  }

  // A backslash was read: a control word, a hexadecimal escape or a control symbol.
  void control() {
    const int c = input_.get();
    if (c == EOF) return;
    if (isLetter(c)) {
      controlWord(c);
      return;
    }
    if (c == '\'') {
      const int value = hexEscape();
      if (fallbackToSkip_ > 0) {
        --fallbackToSkip_;
      } else if (skipLevel_ == 0) {
        paragraph_.add(state_->charTable[value]);
      }
      return;
    }
    if (fallbackToSkip_ > 0) {
      --fallbackToSkip_;
      return;
    }
    switch (c) {
      case '*':
        skipGroup();
        break;
      case '-':
        paragraph_.add(kSoftHyphen);
        break;
      case '~':
        paragraph_.add(kNoBreakSpace);
        break;
      case '\n':
      case '\r':
        paragraph_.finish();
        break;
      case '\\':
      case '{':
      case '}':
        // Escaped characters of the document's own text.
        if (skipLevel_ == 0) paragraph_.add(static_cast<uint16_t>(c));
        break;
      default:
        break;
    }
  }

  int hexEscape() {
    int value = 0;
    for (int i = 0; i < 2; ++i) {
      const int c = input_.get();
      const int digit = hexValue(c);
      if (digit < 0) {
        input_.unget(c);
        break;
      }
      value = value * 16 + digit;
    }
    return value;
  }

  void controlWord(int first) {
    char name[kMaxWordLength + 1];
    int length = 0;
    int c = first;
    while (length < kMaxWordLength && isLetter(c)) {
      name[length++] = static_cast<char>(c);
      c = input_.get();
    }
    name[length] = '\0';
    long parameter = 0;
    if (c == '-' || isDigit(c)) {
      char digits[kMaxParameterLength + 1];
      int count = 0;
      while (count < kMaxParameterLength && (c == '-' || isDigit(c))) {
        digits[count++] = static_cast<char>(c);
        c = input_.get();
      }
      digits[count] = '\0';
      parameter = std::strtol(digits, nullptr, 10);
    }
    if (c != ' ' && c != '\t') input_.unget(c);
    if (fallbackToSkip_ > 0) {
      --fallbackToSkip_;
      return;
    }
    applyWord(name, parameter);
  }

  void applyWord(const char* name, long parameter) {
    if (name[0] == 'u' && name[1] == '\0') {
      unicodeEscape(parameter);
      return;
    }
    if (std::strcmp(name, "par") == 0) {
      paragraph_.finish();
      paragraphLevel_ = level_;
      return;
    }
    for (const SpecialWord& word : kSpecialWords) {
      if (name[0] == word.name[0] && std::strcmp(name, word.name) == 0) {
        paragraph_.add(word.code);
        return;
      }
    }
    if (std::strcmp(name, "uc") == 0) {
      groups_[level_] = parameter < 0 ? 0 : static_cast<int>(parameter > 0xFFFF ? 0xFFFF : parameter);
      return;
    }
    if (std::strcmp(name, "ansicpg") == 0) {
      setCodePage(parameter);
      return;
    }
    for (const char* destination : kSkippedDestinations) {
      if (name[0] == destination[0] && std::strcmp(name, destination) == 0) {
        skipGroup();
        return;
      }
    }
  }

  // RTF writes code points above 32767 as negative 16-bit numbers.
  void unicodeEscape(long parameter) {
    const long code = parameter < 0 ? parameter + 65536 : parameter;
    if (skipLevel_ == 0 && code > 0 && code <= 0xFFFF) paragraph_.addUnicode(code);
    fallbackToSkip_ = groups_[level_];
  }

  void setCodePage(long parameter) {
    char buffer[16];
    const char* name = charset_from_codepage(static_cast<unsigned>(parameter), buffer);
    if (name == nullptr) return;
    state_->charTable = get_charset(name);
    char* copy = strdup(name);
    if (copy == nullptr) return;
    std::free(state_->codepageName);
    state_->codepageName = copy;
  }

  RtfInput input_;
  int* groups_;
  int groupCapacity_ = kFirstGroupCapacity;
  _OleDocState* state_;
  RtfParagraph paragraph_;
  int level_ = 0;
  int skipLevel_ = 0;
  int paragraphLevel_ = 0;
  int fallbackToSkip_ = 0;
};

}  // namespace

struct RtfTextReader::Parts {
  std::unique_ptr<unsigned char, decltype(&std::free)> readBuffer{nullptr, &std::free};
  std::unique_ptr<RtfParser> parser;
};

RtfTextReader::RtfTextReader(FILE* file, _OleDocState* state) : parts_(std::make_unique<Parts>()) {
  if (file == nullptr || state == nullptr) return;
  std::rewind(file);
  if (state->charTable == nullptr) state->charTable = cs_cp1252;
  int* groups = static_cast<int*>(std::malloc(sizeof(int) * kFirstGroupCapacity));
  parts_->readBuffer.reset(static_cast<unsigned char*>(std::malloc(kReadBlockSize)));
  if (groups == nullptr || !parts_->readBuffer) {
    std::free(groups);
    return;
  }
  groups[0] = 1;
  parts_->parser = std::make_unique<RtfParser>(file, parts_->readBuffer.get(), groups, state);
}

RtfTextReader::~RtfTextReader() = default;

int RtfTextReader::readSome(const std::function<bool()>& enough) {
  if (!parts_->parser) return 1;
  if (finished_) return 0;
  const int result = parts_->parser->run(enough);
  if (result == 0) finished_ = true;
  return result == 1 ? 1 : (result == 2 ? 2 : 0);
}

int parse_rtf(FILE* file, _OleDocState* state) {
  if (file == nullptr || state == nullptr) return 1;
  RtfTextReader reader(file, state);
  return reader.readSome([] { return false; }) == 0 ? 0 : 1;
}
