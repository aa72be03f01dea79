#include "src/dlp/cap/extract/MultipartMessageFilter.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "src/dlp/cap/extract/MailContent.h"
#include "src/dlp/cap/extract/MultiPartParseUtils.h"
#include "src/dlp/cap/extract/Rfc822HeaderFields.h"

namespace cf {

namespace {

rfc822::StringRange rangeOf(const std::string& text) { return {text.data(), text.data() + text.size()}; }

// How many bytes of a line end begin `text`: 1 for a lone LF, 2 for CR LF, 0 for
// none, and -1 while a lone CR leaves it open.
int lineEndAtStart(const std::string& text) {
  if (text.empty()) return -1;
  if (text[0] == '\n') return 1;
  if (text[0] != '\r') return 0;
  if (text.size() < 2) return -1;
  return text[1] == '\n' ? 2 : 0;
}

// A Content-Type of the "text" family, whatever its parameters.
bool hasTextType(const std::string& contentType) {
  static const char TEXT[] = "text/";
  size_t start = 0;
  while (start < contentType.size() && (contentType[start] == ' ' || contentType[start] == '\t')) ++start;
  if (contentType.size() - start < sizeof(TEXT) - 1) return false;
  for (size_t i = 0; i < sizeof(TEXT) - 1; ++i) {
    if (std::tolower(static_cast<unsigned char>(contentType[start + i])) != TEXT[i]) return false;
  }
  return true;
}

}  // namespace

int MultipartMessageFilter::update(const char*& cursor, const char* end, char* out, size_t outSize,
                                   FilterChainState& state) {
  if (cursor == nullptr || end == nullptr || cursor >= end) return 0;
  if (state_ == FAILED) return fail(cursor, end);
  // Every step may need room for output.
  if (outSize == 0) return 0;
  // Some steps only change the state; go on until one reads, writes or announces.
  for (;;) {
    const char* before = cursor;
    const int written = step(cursor, end, out, outSize, state);
    if (written != 0 || cursor != before || (state.flags & FilterChainState::CALL_FLAGS) != 0 || cursor >= end) {
      return written;
    }
  }
}

int MultipartMessageFilter::step(const char*& cursor, const char* end, char* out, size_t outSize,
                                 FilterChainState& state) {
  const size_t available = std::min(static_cast<size_t>(end - cursor), outSize);
  switch (state_) {
    case MESSAGE_HEADER: {
      const int found = MultiPartParseUtils::processHeaderBlockInput(buffer_, cursor, available, MESSAGE_HEADER_LIMIT);
      if (found == MultiPartParseUtils::LIMIT_EXCEEDED) return fail(cursor, end);
      if (found == MultiPartParseUtils::FOUND) {
        const std::string boundary = MultiPartParseUtils::delimitedFieldGetProperty(
            rfc822::getMessageHeaderField(rangeOf(buffer_), "Content-Type"), "boundary");
        boundary_ = "--" + boundary;
        state_ = boundary.empty() ? NO_BOUNDARY : PREAMBLE;
        buffer_.clear();
      }
      return 0;
    }
    case PREAMBLE: {
      const int found = MultiPartParseUtils::processInput(buffer_, cursor, available, boundary_.data(),
                                                          boundary_.size(), PREAMBLE_LIMIT);
      if (found == MultiPartParseUtils::LIMIT_EXCEEDED) return fail(cursor, end);
      if (found == MultiPartParseUtils::FOUND) {
        buffer_.clear();
        state_ = AFTER_DELIMITER;
      }
      return 0;
    }
    case AFTER_DELIMITER: {
      while (buffer_.size() < 2 && cursor < end) buffer_.push_back(*cursor++);
      const int lineEnd = lineEndAtStart(buffer_);
      if (lineEnd > 0) {
        // After a lone LF the second byte already belongs to the part.
        buffer_.erase(0, static_cast<size_t>(lineEnd));
        state_ = PART_START;
      } else if (buffer_.size() < 2) {
        return 0;
      } else if (buffer_[0] == '-' && buffer_[1] == '-') {
        // The closing delimiter; its own line end is not part of the epilogue.
        buffer_.clear();
        state_ = EPILOGUE;
        closingLineEnd_ = EXPECT_CR;
      } else {
        // Not a delimiter line after all: the bytes go on as body of the part.
        state_ = PART_BODY;
      }
      return 0;
    }
    case PART_START: {
      // A part that starts with its empty line has no header lines. Its first two
      // bytes may come in two calls; they are kept until both are known.
      while (buffer_.size() < 2 && cursor < end) buffer_.push_back(*cursor++);
      const int lineEnd = lineEndAtStart(buffer_);
      if (lineEnd < 0) return 0;
      if (lineEnd > 0) {
        // What follows a lone LF is the first byte of the body.
        buffer_.erase(0, static_cast<size_t>(lineEnd));
        partCalls_ = 0;
        partIsTextField_ = false;
        state_ = PART_BODY;
      } else {
        state_ = PART_HEADER;
      }
      return 0;
    }
    case PART_HEADER: {
      const int found = MultiPartParseUtils::processHeaderBlockInput(buffer_, cursor, available, PART_HEADER_LIMIT);
      if (found == MultiPartParseUtils::LIMIT_EXCEEDED) return fail(cursor, end);
      if (found == MultiPartParseUtils::FOUND) readPartHeader();
      return 0;
    }
    case NESTED_MULTIPART_HEADER: {
      // The block is one item with the body that follows: announced once, however
      // many calls it takes to hand it on.
      if (partCalls_ == 0) {
        state.flags |= FilterChainState::NEW_ITEM;
        partCalls_ = 1;
      }
      const int written = deliverBuffered(buffer_.size(), out, outSize);
      if (buffer_.empty()) state_ = PART_BODY;
      return written;
    }
    case PART_BODY:
      return readPartBody(cursor, end, out, outSize, state);
    case EPILOGUE:
      return passEpilogue(cursor, end, out, outSize);
    case NO_BOUNDARY:
      std::memcpy(out, cursor, available);
      cursor += available;
      return static_cast<int>(available);
    case FAILED:
    default:
      return fail(cursor, end);
  }
}

void MultipartMessageFilter::readPartHeader() {
  const rfc822::StringRange header = rangeOf(buffer_);
  const std::string disposition = rfc822::getMessageHeaderField(header, "Content-Disposition");
  partName_ = MultiPartParseUtils::delimitedFieldGetProperty(disposition, "filename");
  const std::string partType = rfc822::getMessageHeaderField(header, "Content-Type");
  partIsTextField_ = partName_.empty() && (partType.empty() || hasTextType(partType));
  if (partName_.empty()) partName_ = MultiPartParseUtils::delimitedFieldGetProperty(disposition, "name");
  partEncoding_ = rfc822::getMessageHeaderField(header, "Content-Transfer-Encoding");
  partCalls_ = 0;
  quotedPrintable_ = false;
  if (isRfc1341InternetMessageContent(buffer_.data(), buffer_.size())) {
    state_ = NESTED_MULTIPART_HEADER;
  } else {
    buffer_.clear();
    state_ = PART_BODY;
  }
}

int MultipartMessageFilter::readPartBody(const char*& cursor, const char* end, char* out, size_t outSize,
                                         FilterChainState& state) {
  if (partCalls_ == 0) announcePart(state);
  ++partCalls_;
  if (bodyEndFound_) return deliverBodyEnd(out, outSize);

  // Besides a delimiter's beginning, the line end that may precede it is held
  // back, so that it is dropped with the delimiter whatever the chunking. A
  // buffer too small for that holds back the delimiter's length only.
  const size_t delimiterLength = boundary_.size();
  const size_t heldBack = outSize > 2 ? delimiterLength + 2 : delimiterLength;
  // Input is taken so that the body before a delimiter found in it fits `out`.
  if (buffer_.size() >= outSize + delimiterLength) {
    return deliverBuffered(buffer_.size() > heldBack ? buffer_.size() - heldBack : 1, out, outSize);
  }
  const size_t room = outSize + delimiterLength - buffer_.size();
  const size_t taken = std::min({static_cast<size_t>(end - cursor), outSize, room});
  const size_t through =
      MultiPartParseUtils::findDelimiterEnd(buffer_, cursor, taken, boundary_.data(), delimiterLength);
  if (through == MultiPartParseUtils::NO_DELIMITER) {
    if (buffer_.size() + taken > PART_BODY_LIMIT) return fail(cursor, end);
    return deliverPassing(cursor, taken, heldBack, out, outSize);
  }
  buffer_.append(cursor, through);
  cursor += through;
  // The delimiter and the line end before it (CR LF or a lone LF) are no body.
  size_t body = buffer_.size() - delimiterLength;
  if (body >= 1 && buffer_[body - 1] == '\n') body -= body >= 2 && buffer_[body - 2] == '\r' ? 2 : 1;
  buffer_.resize(body);
  bodyEndFound_ = true;
  return deliverBodyEnd(out, outSize);
}

int MultipartMessageFilter::deliverBodyEnd(char* out, size_t outSize) {
  // Decoding may give back held bytes besides the buffered ones, so the end of a
  // quoted-printable body can take one more call.
  int written = deliverBuffered(buffer_.size(), out, outSize);
  if (buffer_.empty() && quotedPrintable_) {
    written += static_cast<int>(decoder_.finish(out + written, outSize - static_cast<size_t>(written)));
  }
  if (buffer_.empty() && !decoder_.holding()) {
    bodyEndFound_ = false;
    state_ = AFTER_DELIMITER;
  }
  return written;
}

void MultipartMessageFilter::announcePart(FilterChainState& state) {
  setItemName(partName_);
  setItemIsTextField(partIsTextField_);
  state.flags |= FilterChainState::NEW_ITEM;
  if (partEncoding_ == "base64") {
    state.flags |= FilterChainState::BASE64_CONTENT;
    partEncoding_.clear();
  }
  // A part without header lines that follows is not encoded.
  quotedPrintable_ = QuotedPrintableDecoder::isQuotedPrintable(partEncoding_);
  if (quotedPrintable_) partEncoding_.clear();
  decoder_.reset();
}

int MultipartMessageFilter::passEpilogue(const char*& cursor, const char* end, char* out, size_t outSize) {
  size_t written = 0;
  if (closingLineEnd_ == EXPECT_CR) {
    closingLineEnd_ = NONE;
    if (*cursor == '\n') {
      ++cursor;
      return 0;
    }
    if (*cursor == '\r') {
      ++cursor;
      closingLineEnd_ = EXPECT_LF;
      if (cursor == end) return 0;
    }
  }
  if (closingLineEnd_ == EXPECT_LF) {
    closingLineEnd_ = NONE;
    if (*cursor == '\n') {
      ++cursor;
      return 0;
    }
    // A CR on its own belongs to the epilogue.
    out[written++] = '\r';
  }
  const size_t count = std::min(static_cast<size_t>(end - cursor), outSize - written);
  std::memcpy(out + written, cursor, count);
  cursor += count;
  return static_cast<int>(written + count);
}

int MultipartMessageFilter::deliverPassing(const char*& cursor, size_t taken, size_t heldBack, char* out,
                                           size_t outSize) {
  // The body goes on as the buffered bytes followed by the input taken; all but
  // the last `heldBack` of them are handed on, straight from where they lie, and
  // only what stays is buffered.
  const char* const input = cursor;
  cursor += taken;
  const size_t total = buffer_.size() + taken;
  if (total <= heldBack) {
    buffer_.append(input, taken);
    return 0;
  }
  const size_t count = total - heldBack;
  const size_t fromBuffer = std::min(count, buffer_.size());
  size_t bufferUsed = 0;
  size_t inputUsed = 0;
  size_t written = 0;
  if (quotedPrintable_) {
    const char* at = buffer_.data();
    written = decoder_.decode(at, at + fromBuffer, out, outSize);
    bufferUsed = static_cast<size_t>(at - buffer_.data());
    if (bufferUsed == fromBuffer && count > fromBuffer) {
      const char* next = input;
      written += decoder_.decode(next, input + (count - fromBuffer), out + written, outSize - written);
      inputUsed = static_cast<size_t>(next - input);
    }
  } else {
    written = std::min(count, outSize);
    bufferUsed = std::min(written, buffer_.size());
    inputUsed = written - bufferUsed;
    std::memcpy(out, buffer_.data(), bufferUsed);
    std::memcpy(out + bufferUsed, input, inputUsed);
  }
  buffer_.erase(0, bufferUsed);
  buffer_.append(input + inputUsed, taken - inputUsed);
  return static_cast<int>(written);
}

int MultipartMessageFilter::deliverBuffered(size_t count, char* out, size_t outSize) {
  if (quotedPrintable_) {
    const char* cursor = buffer_.data();
    const size_t written = decoder_.decode(cursor, cursor + std::min(count, buffer_.size()), out, outSize);
    buffer_.erase(0, static_cast<size_t>(cursor - buffer_.data()));
    return static_cast<int>(written);
  }
  const size_t written = std::min({count, buffer_.size(), outSize});
  std::memcpy(out, buffer_.data(), written);
  buffer_.erase(0, written);
  return static_cast<int>(written);
}

int MultipartMessageFilter::fail(const char*& cursor, const char* end) {
  state_ = FAILED;
  cursor = end;
  return -1;
}

int MultipartMessageFilter::finalUpdate(char* out, size_t outSize, FilterChainState& state) {
  // A message cut short leaves the end of its last part held back for a
  // delimiter that never came: it is body all the same.
  if (!buffer_.empty() && outSize > 0) {
    if (state_ == NESTED_MULTIPART_HEADER) {
      const char* none = nullptr;
      return step(none, none, out, outSize, state);
    }
    if (state_ == PART_BODY) {
      if (partCalls_++ == 0) announcePart(state);
      return deliverBodyEnd(out, outSize);
    }
  }
  // What a quoted-printable body held back for the rest of an escape.
  if (state_ == PART_BODY && decoder_.holding() && outSize > 0) return deliverBodyEnd(out, outSize);
  reset();
  return 0;
}

void MultipartMessageFilter::reset() {
  state_ = MESSAGE_HEADER;
  partCalls_ = 0;
  closingLineEnd_ = NONE;
  bodyEndFound_ = false;
  quotedPrintable_ = false;
  decoder_.reset();
  buffer_.clear();
  boundary_.clear();
  partName_.clear();
  partEncoding_.clear();
  partIsTextField_ = false;
}

}  // namespace cf
