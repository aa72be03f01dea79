#pragma once

#include "src/dlp/cap/extract/XmlDataFilter.h"

namespace cf {

// The filter of markup content: WordprocessingML documents and headers,
// SpreadsheetML worksheets and comments, OpenDocument content, and any other XML
// or HTML. The root element and its namespace tell the kind; separators keep the
// words of adjacent elements apart (paragraphs and rows end in newlines, cells
// are tabs, other elements spaces), and worksheet cells that hold a shared-string
// index show the string from `parent`'s table.
class AutodetectOfficeXmlDataFilter : public XmlDataFilter {
 public:
  // `parent` (may be null, not owned) supplies the string table.
  AutodetectOfficeXmlDataFilter(const FilterSettings& settings, DataFilter* parent);

 protected:
  void startElement(const char* outStart, size_t outSize, char*& outCursor, FilterChainState& state,
                    bool selfClosing) override;
  void endElement(const char* outStart, size_t outSize, char*& outCursor, FilterChainState& state) override;

 private:
  bool wordDocument_ = false;
  bool spreadsheet_ = false;
  bool sharedStringCell_ = false;
  bool preserveSpace_ = false;
  DataFilter* parent_;
};

}  // namespace cf
