#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "src/dlp/cap/extract/DataFilter.h"
#include "src/dlp/cap/extract/QuotedPrintableDecoder.h"

namespace cf {

// Splits a MIME multipart message into its parts: each part becomes a new item of
// the chain, named after the file name of its Content-Disposition, flagged as
// Base64 text when its transfer encoding is "base64" and decoded on the way when
// it is quoted-printable. Lines end with CR LF or with a lone LF. A part that is itself a
// multipart message is handed on with its header block, so that the next level
// splits it again. Text after the closing delimiter stays with the last part; a
// message without a boundary passes through whole.
class MultipartMessageFilter : public DataFilter {
 public:
  explicit MultipartMessageFilter(const FilterSettings& settings) : DataFilter(settings) {}

  int update(const char*& cursor, const char* end, char* out, size_t outSize, FilterChainState& state) override;
  // Hands on what the last part still held back when the message ended without
  // its delimiter, then starts over with a new message.
  int finalUpdate(char* out, size_t outSize, FilterChainState& state) override;

 private:
  enum State : int32_t {
    MESSAGE_HEADER = 0,
    PREAMBLE = 1,
    PART_START = 2,
    PART_HEADER = 3,
    NESTED_MULTIPART_HEADER = 4,
    PART_BODY = 5,
    AFTER_DELIMITER = 6,
    EPILOGUE = 7,
    NO_BOUNDARY = 8,
    FAILED = 9,
  };

  // Bytes accumulated while a delimiter is missing, by what is being searched.
  static constexpr size_t MESSAGE_HEADER_LIMIT = 32000;
  static constexpr size_t PREAMBLE_LIMIT = 600000;
  static constexpr size_t PART_HEADER_LIMIT = 600000;
  static constexpr size_t PART_BODY_LIMIT = 64 * 1024 * 1024;

  // One step of the state table over at most `outSize` bytes of input.
  int step(const char*& cursor, const char* end, char* out, size_t outSize, FilterChainState& state);
  int readPartBody(const char*& cursor, const char* end, char* out, size_t outSize, FilterChainState& state);
  // Hands on the buffered rest of a body whose delimiter was found, then reads
  // what follows the delimiter.
  int deliverBodyEnd(char* out, size_t outSize);
  int passEpilogue(const char*& cursor, const char* end, char* out, size_t outSize);
  void readPartHeader();
  // Names the part's item and announces it, as Base64 text when it is encoded so.
  void announcePart(FilterChainState& state);
  // Takes `taken` input bytes of a body that holds no delimiter and hands on all
  // but the last `heldBack` of the buffered bytes and those, as far as `out` has
  // room, decoded when the part is quoted-printable.
  int deliverPassing(const char*& cursor, size_t taken, size_t heldBack, char* out, size_t outSize);
  // Moves up to `count` buffered body bytes to `out`, decoded when the part is
  // quoted-printable.
  int deliverBuffered(size_t count, char* out, size_t outSize);
  int fail(const char*& cursor, const char* end);
  void reset();

  // Whether the line end after a closing delimiter is still to be skipped.
  enum ClosingLineEnd : int32_t { NONE = 0, EXPECT_CR = 1, EXPECT_LF = 2 };

  int32_t state_ = MESSAGE_HEADER;
  int32_t partCalls_ = 0;
  int32_t closingLineEnd_ = NONE;
  std::string buffer_;
  std::string boundary_;
  std::string partName_;
  std::string partEncoding_;
  // The buffer holds the end of the current body, its delimiter already dropped.
  bool bodyEndFound_ = false;
  bool quotedPrintable_ = false;
  // The part has no file name and a text type or none.
  bool partIsTextField_ = false;
  QuotedPrintableDecoder decoder_;
};

}  // namespace cf
