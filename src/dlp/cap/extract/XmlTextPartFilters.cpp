#include "src/dlp/cap/extract/XmlTextPartFilters.h"

#include <cstring>

#include "src/util/AsciiBytes.h"

namespace cf {

// Shared strings: each string item ends its line, so the table reader can split
// the output at the newlines; the runs inside an item join without a separator.

OpenXmlOfficeSharedStringsFilter::OpenXmlOfficeSharedStringsFilter(const FilterSettings& settings)
    : XmlDataFilter(settings) {}

void OpenXmlOfficeSharedStringsFilter::startElement(const char*, size_t, char*&, FilterChainState&, bool) {
  if (!inside_) inside_ = opens(tagName_) && localName(tagName_) == "sst";
}

void OpenXmlOfficeSharedStringsFilter::endElement(const char* outStart, size_t outSize, char*& outCursor,
                                                  FilterChainState&) {
  const std::string name = localName(tagName_);
  if (inside_ && name == "sst") {
    inside_ = false;
    return;
  }
  // An empty item still ends a line, so that the line numbers stay the indexes.
  if (name == "si" && outCursor < outStart + outSize) *outCursor++ = '\n';
}

// Delimited text: a delimiter after every element.

XmlDelimitedTextFilter::XmlDelimitedTextFilter(const FilterSettings& settings, char delimiter)
    : XmlDataFilter(settings), delimiter_(delimiter) {}

int XmlDelimitedTextFilter::update(const char*& cursor, const char* end, char* out, size_t outSize,
                                   FilterChainState& state) {
  const int written = XmlDataFilter::update(cursor, end, out, outSize, state);
  if (written > 0) lastWritten_ = out[written - 1];
  return written;
}

void XmlDelimitedTextFilter::endElement(const char* outStart, size_t outSize, char*& outCursor,
                                        FilterChainState&) {
  if (outCursor >= outStart + outSize) return;
  // A white-space delimiter collapses like the text's own white space: never twice
  // in a row and never before the first text. The byte before it may have been
  // written by the previous call: an end tag at the start of a call still parts the
  // text before it from the text after it.
  const char previous = outCursor > outStart ? outCursor[-1] : lastWritten_;
  if (qvp::isSpaceOrLineControl(delimiter_) && (previous == 0 || qvp::isSpaceOrLineControl(previous))) return;
  *outCursor++ = delimiter_;
}

// Exchange message content: the text of every element except MimeContent is
// switched off, and each MimeContent begins a new Base64 item, the message inside.

EmailContentStringsFilter::EmailContentStringsFilter(const FilterSettings& settings) : XmlDataFilter(settings) {}

int EmailContentStringsFilter::update(const char*& cursor, const char* end, char* out, size_t outSize,
                                      FilterChainState& state) {
  // A new item begins at the '>' of a start tag, and the flag covers the whole
  // call: a call that wrote one message's text and then reached the next
  // MimeContent would hand both messages over as one. So a call either writes a
  // run of text (up to the next '<') or reads up to one '>' and writes nothing
  // before it.
  const size_t length = static_cast<size_t>(end - cursor);
  const char* windowEnd = end;
  const bool inText = markupState_ != 1;
  if (inText && !suppressText_ && length > 0 && *cursor != '<') {
    const void* open = std::memchr(cursor, '<', length);
    if (open != nullptr) windowEnd = static_cast<const char*>(open);
  } else {
    const void* close = std::memchr(cursor, '>', length);
    if (close != nullptr) windowEnd = static_cast<const char*>(close) + 1;
  }
  return XmlDataFilter::update(cursor, windowEnd, out, outSize, state);
}

void EmailContentStringsFilter::startElement(const char*, size_t, char*&, FilterChainState& state, bool) {
  if (inMimeContent_) {
    state.flags |= FilterChainState::NEW_ITEM | FilterChainState::BASE64_CONTENT;
    return;
  }
  if (opens(tagName_) && localName(tagName_) == "MimeContent") {
    inMimeContent_ = true;
    suppressText_ = false;
    state.flags |= FilterChainState::NEW_ITEM | FilterChainState::BASE64_CONTENT;
    return;
  }
  suppressText_ = true;
}

void EmailContentStringsFilter::endElement(const char*, size_t, char*&, FilterChainState&) {
  if (localName(tagName_) == "MimeContent") inMimeContent_ = false;
}

}  // namespace cf
