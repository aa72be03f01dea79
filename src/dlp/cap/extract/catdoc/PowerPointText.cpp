#include "src/dlp/cap/extract/catdoc/PowerPointText.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "src/dlp/cap/extract/catdoc/CodePages.h"
#include "src/dlp/cap/extract/catdoc/OleReader.h"

namespace {

constexpr size_t RECORD_HEADER_SIZE = 8;

// Record types of the presentation's record tree.
enum PptRecordType : uint16_t {
  DOCUMENT = 1000,
  SLIDE_BASE = 1004,
  SLIDE = 1006,
  NOTES = 1008,
  END_DOCUMENT = 1002,
  SLIDE_PERSIST_ATOM = 1011,
  MAIN_MASTER = 1016,
  LIST = 2000,
  TEXT_CHARS_ATOM = 4000,
  TEXT_BYTES_ATOM = 4008,
  CSTRING = 4026,
  HEADERS_FOOTERS = 4057,
  SLIDE_LIST_WITH_TEXT = 4080,
  PROG_TAGS = 5000,
  BINARY_TAG_DATA = 5002,
};

// Slide state: nothing seen yet, a slide begun without text, text written on the
// current slide, the last slide closed.
constexpr int32_t SLIDE_NONE = 0;
constexpr int32_t SLIDE_BEGUN = 1;
constexpr int32_t SLIDE_HAS_TEXT = 2;
constexpr int32_t SLIDE_CLOSED = 3;

// Text atoms are read in pieces of this many bytes, so that a crafted length
// never asks for more memory than this.
constexpr size_t TEXT_CHUNK_SIZE = 4096;
// Produced UTF-8 is handed over in blocks; one unit adds at most 3 bytes.
constexpr size_t OUTPUT_BLOCK_SIZE = 16384;

// Collects UTF-8 and hands it to the state's text output in blocks.
class TextSink {
 public:
  explicit TextSink(_OleDocState* state) : state_(state) {}
  ~TextSink() { flush(); }
  TextSink(const TextSink&) = delete;
  TextSink& operator=(const TextSink&) = delete;

  void append(const char* text) {
    const size_t length = strlen(text);
    if (used_ + length > sizeof(buffer_)) flush();
    memcpy(buffer_ + used_, text, length);
    used_ += length;
  }
  void flush() {
    if (used_ > 0 && state_->textOut != nullptr) state_->textOut(buffer_, static_cast<int>(used_), state_);
    used_ = 0;
  }

 private:
  _OleDocState* state_;
  char buffer_[OUTPUT_BLOCK_SIZE];
  size_t used_ = 0;
};

void closeLastSlide(_OleDocState* state, TextSink& sink) {
  if (state->slideState == SLIDE_HAS_TEXT) {
    sink.append("\f");
    state->slideState = SLIDE_CLOSED;
  }
}

void beginText(_OleDocState* state, TextSink& sink) {
  if (state->slideState == SLIDE_BEGUN) sink.append("\f");
  state->slideState = SLIDE_HAS_TEXT;
}

// Writes one code point of a text atom; a carriage return ends the line.
void writeUnit(unsigned unit, _OleDocState* state, TextSink& sink) {
  if (unit == 13) {
    sink.append("\n");
  } else {
    sink.append(convert_char(static_cast<int>(unit), state));
  }
}

// Reads `length` bytes of text, `unitSize` bytes per character. False when the
// stream ended inside the atom.
bool writeTextAtom(void* stream, uint32_t length, size_t unitSize, _OleDocState* state, TextSink& sink) {
  beginText(state, sink);
  unsigned char chunk[TEXT_CHUNK_SIZE];
  uint64_t remaining = unitSize == 2 ? length & ~1u : length;
  bool complete = true;
  while (remaining > 0) {
    const size_t wanted = remaining < sizeof(chunk) ? static_cast<size_t>(remaining) : sizeof(chunk);
    const size_t got = state->read(chunk, 1, wanted, stream);
    const size_t usable = got - got % unitSize;
    if (unitSize == 2) {
      for (size_t i = 0; i < usable; i += 2) writeUnit(getshort(chunk, i), state, sink);
    } else {
      for (size_t i = 0; i < usable; ++i) writeUnit(chunk[i], state, sink);
    }
    if (got < wanted) {
      complete = false;
      break;
    }
    remaining -= got;
  }
  // The odd last byte of a UTF-16 atom belongs to no character.
  if (complete && unitSize == 2 && (length & 1u) != 0) complete = state->seek(stream, 1, SEEK_CUR) == 0;
  sink.append("\n");
  return complete;
}

// Passes over a record's contents. False when the stream cannot go that far.
bool skipRecord(void* stream, uint32_t length, _OleDocState* state) {
  if (length == 0) return true;
  return state->seek(stream, static_cast<long>(length), SEEK_CUR) == 0;
}

}  // namespace

void do_ppt(void* stream, _OleDocState* state) {
  if (state == nullptr || state->read == nullptr || state->seek == nullptr) return;
  TextSink sink(state);
  unsigned char header[RECORD_HEADER_SIZE];
  // Every record consumes its 8-byte header, so the walk always ends with the stream.
  for (;;) {
    if (state->read(header, 1, RECORD_HEADER_SIZE, stream) < RECORD_HEADER_SIZE) break;
    const uint16_t type = getshort(header, 2);
    const uint32_t length = getulong(header, 4);
    bool more = true;
    switch (type) {
      case DOCUMENT:
      case SLIDE_BASE:
      case SLIDE:
      case NOTES:
      case MAIN_MASTER:
      case LIST:
      case HEADERS_FOOTERS:
      case SLIDE_LIST_WITH_TEXT:
        // Containers: their children follow as the next records.
        break;
      case END_DOCUMENT:
        closeLastSlide(state, sink);
        more = skipRecord(stream, length, state);
        break;
      case SLIDE_PERSIST_ATOM:
        if (state->slideState != SLIDE_NONE) state->slideState = SLIDE_BEGUN;
        more = skipRecord(stream, length, state);
        break;
      case TEXT_CHARS_ATOM:
      case CSTRING:
        more = writeTextAtom(stream, length, 2, state, sink);
        break;
      case TEXT_BYTES_ATOM:
        more = writeTextAtom(stream, length, 1, state, sink);
        break;
      case PROG_TAGS:
      case BINARY_TAG_DATA:
      default:
        more = skipRecord(stream, length, state);
        break;
    }
    if (!more) break;
  }
  // The stream has ended (possibly inside a record): the last slide is closed.
  closeLastSlide(state, sink);
}
