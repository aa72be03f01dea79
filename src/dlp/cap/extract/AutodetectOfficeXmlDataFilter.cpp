#include "src/dlp/cap/extract/AutodetectOfficeXmlDataFilter.h"

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace cf {

namespace {

const char WORDPROCESSINGML_NAMESPACE[] = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
const char SPREADSHEETML_NAMESPACE[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const char OPENDOCUMENT_OFFICE_NAMESPACE[] = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";

// Shared-string indexes longer than this are left as written.
constexpr size_t MAX_INDEX_DIGITS = 7;

bool isOneOf(std::string_view name, std::initializer_list<const char*> names) {
  for (const char* candidate : names) {
    if (name == candidate) return true;
  }
  return false;
}

}  // namespace

AutodetectOfficeXmlDataFilter::AutodetectOfficeXmlDataFilter(const FilterSettings& settings, DataFilter* parent)
    : XmlDataFilter(settings), parent_(parent) {
  decodesCharset_ = true;
}

void AutodetectOfficeXmlDataFilter::startElement(const char* outStart, size_t outSize, char*& outCursor,
                                                 FilterChainState& /*state*/, bool selfClosing) {
  std::string value;
  const std::string_view name = localNameView(tagName_);
  if (!wordDocument_) {
    // The root element and its namespace tell the kind; the same root name in
    // another namespace is just XML.
    if ((tagName_ == "w:document" || tagName_ == "w:hdr") && getAttributeValue("xmlns:w", value) &&
        value == WORDPROCESSINGML_NAMESPACE) {
      wordDocument_ = true;
    } else if (tagName_ == "office:document-content" && getAttributeValue("xmlns:office", value) &&
               value == OPENDOCUMENT_OFFICE_NAMESPACE) {
      wordDocument_ = true;
    }
  } else {
    if (tagName_ == "w:p") {
      // An empty paragraph still ends a line; an open one ends it at its end tag.
      if (selfClosing) addSeparator(outStart, outSize, outCursor, '\n');
      return;
    }
    // Text drawn along a path lives in an attribute, not in the element's text.
    if (name == "textpath" && getAttributeValue("string", value) && !value.empty()) {
      addSeparator(outStart, outSize, outCursor, '\n');
      writeText(outStart, outSize, outCursor, value);
      addSeparator(outStart, outSize, outCursor, '\n');
    }
  }

  if (!spreadsheet_) {
    if ((tagName_ == "worksheet" || tagName_ == "comments") && getAttributeValue("xmlns", value) &&
        value == SPREADSHEETML_NAMESPACE) {
      spreadsheet_ = true;
    }
  } else if (name == "c" && getAttributeValue("t", value) && value == "s") {
    sharedStringCell_ = true;
  }

  if (wordDocument_) {
    if (getAttributeValue("xml:space", value) && value == "preserve") preserveSpace_ = true;
    if (isOneOf(name, {"p", "cr", "tr", "br", "tab"})) {
      addSeparator(outStart, outSize, outCursor, ' ');
      return;
    }
    if (!spreadsheet_) return;
  } else if (!spreadsheet_) {
    // Generic XML and HTML: every start tag separates words.
    addSeparator(outStart, outSize, outCursor, ' ');
    return;
  }

  if (name == "row") {
    addSeparator(outStart, outSize, outCursor, '\n');
  } else if (name == "c") {
    addSeparator(outStart, outSize, outCursor, '\t');
  }
}

void AutodetectOfficeXmlDataFilter::endElement(const char* outStart, size_t outSize, char*& outCursor,
                                               FilterChainState& /*state*/) {
  const std::string_view name = localNameView(tagName_);
  if (name == "t" && preserveSpace_) {
    // A run written with its spaces kept usually ends at a word boundary.
    addSeparator(outStart, outSize, outCursor, ' ');
    preserveSpace_ = false;
    return;
  }
  if (wordDocument_ && name == "p") {
    addSeparator(outStart, outSize, outCursor, '\n');
    return;
  }
  if (!spreadsheet_ || !sharedStringCell_ || name != "c") return;
  sharedStringCell_ = false;
  // The cell's value is the index of its string in the package's shared-string
  // table. Only digits written in this call can be replaced: earlier output is gone.
  char* first = outCursor;
  while (first > outStart && outCursor - first <= static_cast<std::ptrdiff_t>(MAX_INDEX_DIGITS) && first[-1] >= '0' &&
         first[-1] <= '9') {
    --first;
  }
  const size_t digits = static_cast<size_t>(outCursor - first);
  if (digits == 0 || digits > MAX_INDEX_DIGITS || parent_ == nullptr) return;
  size_t index = 0;
  for (const char* p = first; p < outCursor; ++p) index = index * 10 + static_cast<size_t>(*p - '0');
  const std::string text = parent_->stringTableLookup(index, std::string());
  outCursor = first;
  writeText(outStart, outSize, outCursor, text);
}

}  // namespace cf
