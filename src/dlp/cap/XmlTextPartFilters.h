#pragma once

#include "src/dlp/cap/XmlDataFilter.h"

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

 protected:
  void endElement(const char* outStart, size_t outSize, char*& outCursor, FilterChainState& state) override;

 private:
  char delimiter_;
};

// An Exchange Web Services response: only the Base64 text of each MimeContent
// element comes out, each announced as a new Base64 item (the message inside).
class EmailContentStringsFilter : public XmlDataFilter {
 public:
  explicit EmailContentStringsFilter(const FilterSettings& settings);

 protected:
  void startElement(const char* outStart, size_t outSize, char*& outCursor, FilterChainState& state,
                    bool selfClosing) override;
  void endElement(const char* outStart, size_t outSize, char*& outCursor, FilterChainState& state) override;

 private:
  bool inMimeContent_ = false;
};

}  // namespace cf
