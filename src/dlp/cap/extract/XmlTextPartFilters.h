#pragma once

#include "src/dlp/cap/extract/XmlDataFilter.h"

namespace cf {

// The shared strings of a spreadsheet package, one per line.
class OpenXmlOfficeSharedStringsFilter : public XmlDataFilter {
 public:
  explicit OpenXmlOfficeSharedStringsFilter(const FilterSettings& settings);

 protected:
  void startElement(const char* outStart, size_t outSize, char*& outCursor, FilterChainState& state,
                    bool selfClosing) override;
  void endElement(const char* outStart, size_t outSize, char*& outCursor, FilterChainState& state) override;

 private:
  bool inside_ = false;
};

// Writes `delimiter` after every element, so the texts of charts and drawings
// come out one per line.
class XmlDelimitedTextFilter : public XmlDataFilter {
 public:
  XmlDelimitedTextFilter(const FilterSettings& settings, char delimiter);

  // The tokenizer's update; remembers the last byte written for the next call.
  int update(const char*& cursor, const char* end, char* out, size_t outSize, FilterChainState& state) override;

 protected:
  void endElement(const char* outStart, size_t outSize, char*& outCursor, FilterChainState& state) override;

 private:
  char delimiter_;
  // The last byte written by an earlier call, 0 before anything was written.
  char lastWritten_ = 0;
};

// An Exchange Web Services response: only the Base64 text of each MimeContent
// element comes out, each announced as a new Base64 item (the message inside).
class EmailContentStringsFilter : public XmlDataFilter {
 public:
  explicit EmailContentStringsFilter(const FilterSettings& settings);

  // The tokenizer's update over windows that hold either one run of text or one
  // tag, so that no call writes the end of one message and announces the next.
  int update(const char*& cursor, const char* end, char* out, size_t outSize, FilterChainState& state) override;

 protected:
  void startElement(const char* outStart, size_t outSize, char*& outCursor, FilterChainState& state,
                    bool selfClosing) override;
  void endElement(const char* outStart, size_t outSize, char*& outCursor, FilterChainState& state) override;

 private:
  bool inMimeContent_ = false;
};

}  // namespace cf
