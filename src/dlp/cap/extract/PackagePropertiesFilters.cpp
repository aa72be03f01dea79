#include "src/dlp/cap/extract/PackagePropertiesFilters.h"

namespace cf {

namespace {

bool hasRoom(const char* outStart, size_t outSize, const char* outCursor) { return outCursor < outStart + outSize; }

void writeNewline(const char* outStart, size_t outSize, char*& outCursor) {
  if (hasRoom(outStart, outSize, outCursor)) *outCursor++ = '\n';
}

// An element written as <name/> or <name a="b"/> has no end tag: its line ends at
// once, or the next property would run on in the same line.
bool isEmptyElement(const std::string& tag, bool selfClosing) {
  return selfClosing || (!tag.empty() && tag.back() == '/');
}

std::string withoutTrailingSlash(const std::string& tag) {
  return !tag.empty() && tag.back() == '/' ? tag.substr(0, tag.size() - 1) : tag;
}

}  // namespace

// Core properties: one line per element of coreProperties, under the element's
// prefixed name (dc:title = ...).

OpenXmlPackageCorePropertiesFilter::OpenXmlPackageCorePropertiesFilter(const FilterSettings& settings)
    : XmlDataFilter(settings) {}

void OpenXmlPackageCorePropertiesFilter::startElement(const char* outStart, size_t outSize, char*& outCursor,
                                                      FilterChainState& state, bool selfClosing) {
  if (!inside_) {
    inside_ = opens(tagName_) && localName(tagName_) == "coreProperties";
    return;
  }
  state.flags |= FilterChainState::METADATA_OUTPUT;
  if (!hasRoom(outStart, outSize, outCursor)) return;
  startLine(outStart, outSize, outCursor);
  writeText(outStart, outSize, outCursor, withoutTrailingSlash(tagName_));
  writeText(outStart, outSize, outCursor, " = ");
  if (isEmptyElement(tagName_, selfClosing)) writeNewline(outStart, outSize, outCursor);
}

void OpenXmlPackageCorePropertiesFilter::endElement(const char* outStart, size_t outSize, char*& outCursor,
                                                    FilterChainState&) {
  if (!inside_) return;
  writeNewline(outStart, outSize, outCursor);
  if (localName(tagName_) == "coreProperties") inside_ = false;
}

// Extended properties: one line per child of Properties; the elements nested in a
// property (the vectors of HeadingPairs and TitlesOfParts) only start new lines.

OpenXmlOfficeExtendedPropertiesFilter::OpenXmlOfficeExtendedPropertiesFilter(const FilterSettings& settings)
    : XmlDataFilter(settings) {}

void OpenXmlOfficeExtendedPropertiesFilter::startElement(const char* outStart, size_t outSize, char*& outCursor,
                                                         FilterChainState& state, bool selfClosing) {
  if (!inside_) {
    inside_ = opens(tagName_) && localName(tagName_) == "Properties";
    return;
  }
  state.flags |= FilterChainState::METADATA_OUTPUT;
  if (!hasRoom(outStart, outSize, outCursor)) return;
  startLine(outStart, outSize, outCursor);
  if (!openProperty_.empty()) return;
  const bool empty = isEmptyElement(tagName_, selfClosing);
  openProperty_ = empty ? std::string() : tagName_;
  writeText(outStart, outSize, outCursor, withoutTrailingSlash(tagName_));
  writeText(outStart, outSize, outCursor, " = ");
  if (empty) writeNewline(outStart, outSize, outCursor);
}

void OpenXmlOfficeExtendedPropertiesFilter::endElement(const char*, size_t, char*&, FilterChainState&) {
  if (inside_ && localName(tagName_) == "Properties") inside_ = false;
  if (!tagName_.empty() && tagName_.compare(1, std::string::npos, openProperty_) == 0) openProperty_.clear();
}

// Custom properties: each property element under its name attribute; the value
// element inside gives the text.

OpenXmlOfficeCustomProperties::OpenXmlOfficeCustomProperties(const FilterSettings& settings)
    : XmlDataFilter(settings) {}

void OpenXmlOfficeCustomProperties::startElement(const char* outStart, size_t outSize, char*& outCursor,
                                                 FilterChainState& state, bool) {
  const bool opening = opens(tagName_);
  if (!inside_) {
    inside_ = opening && localName(tagName_) == "Properties";
    return;
  }
  std::string name;
  if (!opening || localName(tagName_) != "property" || !getAttributeValue("name", name) || name.empty()) return;
  state.flags |= FilterChainState::METADATA_OUTPUT;
  if (!hasRoom(outStart, outSize, outCursor)) return;
  startLine(outStart, outSize, outCursor);
  writeText(outStart, outSize, outCursor, name);
  writeText(outStart, outSize, outCursor, " = ");
}

void OpenXmlOfficeCustomProperties::endElement(const char*, size_t, char*&, FilterChainState&) {
  if (localName(tagName_) == "Properties") inside_ = false;
}

// OpenDocument meta.xml: one line per element of office:meta, user-defined
// properties under the name the user gave them.

OpenDocumentFormatMetadata::OpenDocumentFormatMetadata(const FilterSettings& settings) : XmlDataFilter(settings) {}

void OpenDocumentFormatMetadata::startElement(const char* outStart, size_t outSize, char*& outCursor,
                                              FilterChainState& state, bool selfClosing) {
  const bool opening = opens(tagName_);
  if (!inside_) {
    inside_ = opening && localName(tagName_) == "meta";
    return;
  }
  std::string name = withoutTrailingSlash(tagName_);
  std::string userName;
  if (opening && localName(tagName_) == "user-defined" && getAttributeValue("meta:name", userName) &&
      !userName.empty()) {
    name = userName;
  }
  state.flags |= FilterChainState::METADATA_OUTPUT;
  if (!hasRoom(outStart, outSize, outCursor)) return;
  startLine(outStart, outSize, outCursor);
  writeText(outStart, outSize, outCursor, name);
  writeText(outStart, outSize, outCursor, " = ");
  if (isEmptyElement(tagName_, selfClosing)) writeNewline(outStart, outSize, outCursor);
}

void OpenDocumentFormatMetadata::endElement(const char* outStart, size_t outSize, char*& outCursor,
                                            FilterChainState&) {
  if (!inside_) return;
  writeNewline(outStart, outSize, outCursor);
  if (localName(tagName_) == "meta") inside_ = false;
}

}  // namespace cf
