#include "src/dlp/cap/OfficeXmlParts.h"

#include <cstring>

namespace cf {

namespace {

struct PackagePart {
  const char* name;
  // The name is a prefix of a longer part name ("xl/worksheets/sheet" of "xl/worksheets/sheet1.xml").
  bool prefix;
};

constexpr PackagePart PACKAGE_PARTS[] = {
    {"[Content_Types].xml", false},
    {"word/document.xml", false},
    {"xl/workbook.xml", false},
    {"xl/worksheets/sheet", true},
    {"xl/comments", true},
    {"ppt/presentation.xml", false},
    {"ppt/revisionInfo.xml", false},
    {"ppt/slides/slide", true},
    {"ppt/slideLayouts/slideLayout", true},
    {"ppt/slideMasters/slideMaster", true},
    {"xl/printerSettings/printerSettings", true},
    {"xl/queryTables/queryTable", true},
    {"xl/worksheets/_rels/sheet", true},
    {"xl/_rels/workbook.xml", true},
    {"_rels/.rels", false},
};

constexpr const char* FIXED_XML_PARTS[] = {
    "docProps/core.xml",
    "docProps/app.xml",
    "xl/sharedStrings.xml",
    "ppt/_rels/presentation.xml.rels",
    "ppt/_rels/viewProps.xml.rels",
    "ppt/commentAuthors.xml",
    "word/endnotes.xml",
    "word/comments.xml",
    "word/numbering.xml",
    "word/footnotes.xml",
    "word/fontTable.xml",
    "word/customizations.xml",
    "word/commentsExtended.xml",
    "word/glossary/settings.xml",
    "word/glossary/document.xml",
    "word/webextensions/taskpanes.xml",
    "word/glossary/_rels/document.xml.rels",
    "word/webextensions/_rels/taskpanes.xml.rels",
    "word/_rels/customizations.xml.rels",
    "word/_rels/numbering.xml.rels",
    "word/_rels/fontTable.xml.rels",
    "word/_rels/footnotes.xml.rels",
    "word/_rels/document.xml.rels",
    "word/_rels/settings.xml.rels",
};

// A numbered part: the prefix, a digit 1 to 9, anything, the suffix, and a whole
// length within [minLength, maxLength].
struct NumberedPart {
  const char* prefix;
  const char* suffix;
  size_t minLength;
  size_t maxLength;
};

constexpr NumberedPart NUMBERED_XML_PARTS[] = {
    {"customXml/item", ".xml", 19, 22},
    {"customXml/itemProps", ".xml", 24, 27},
    {"customXml/_rels/item", ".xml.rels", 30, 33},
    {"xl/theme/theme", ".xml", 19, 22},
    {"xl/externalLinks/externalLink", ".xml", 34, 38},
    {"xl/externalLinks/_rels/externalLink", ".xml.rels", 45, 48},
    {"xl/drawings/drawing", ".xml", 24, 27},
    {"xl/drawings/_rels/drawing", ".xml.rels", 35, 38},
    {"xl/drawings/_rels/vmlDrawing", ".vml.rels", 38, 41},
    {"xl/ctrlProps/ctrlProp", ".xml", 26, 30},
    {"xl/activeX/activeX", ".xml", 23, 26},
    {"xl/activeX/_rels/activeX", ".xml.rels", 34, 37},
    {"xl/tables/table", ".xml", 20, 24},
    {"xl/charts/chart", ".xml", 20, 24},
    {"xl/charts/_rels/chart", ".xml.rels", 31, 34},
    {"ppt/ink/ink", ".xml", 16, 19},
    {"ppt/tags/tag", ".xml", 17, 20},
    {"ppt/comments/comment", ".xml", 25, 28},
    {"ppt/embeddings/oleObject", ".bin", 29, 32},
    {"ppt/slides/_rels/slide", ".xml.rels", 32, 36},
    {"ppt/changesInfos/changesInfo", ".xml", 33, 36},
    {"ppt/slideLayouts/_rels/slideLayout", ".xml.rels", 44, 48},
    {"ppt/slideMasters/_rels/slideMaster", ".xml.rels", 44, 47},
    {"ppt/handoutMasters/handoutMaster", ".xml", 37, 40},
    {"ppt/handoutMasters/_rels/handoutMaster", ".xml.rels", 48, 51},
    {"ppt/drawings/_rels/vmlDrawing", ".vml.rels", 39, 42},
    {"ppt/activeX/activeX", ".xml", 24, 27},
    {"ppt/activeX/_rels/activeX", ".xml.rels", 35, 38},
    {"ppt/charts/colors", ".xml", 22, 25},
    {"ppt/charts/_rels/chart", ".xml.rels", 32, 35},
    {"ppt/diagrams/data", ".xml", 22, 25},
    {"ppt/diagrams/layout", ".xml", 24, 27},
    {"ppt/diagrams/colors", ".xml", 24, 27},
    {"ppt/diagrams/drawing", ".xml", 25, 28},
    {"ppt/diagrams/quickStyle", ".xml", 28, 31},
    {"ppt/diagrams/_rels/data", ".xml.rels", 33, 37},
};

// No internal part name is shorter or longer.
constexpr size_t MIN_PART_NAME = 16;
constexpr size_t MAX_PART_NAME = 51;

bool isNumberedPart(const char* name, size_t length, const NumberedPart& part) {
  if (length < part.minLength || length > part.maxLength) return false;
  const size_t prefixLength = std::strlen(part.prefix);
  const size_t suffixLength = std::strlen(part.suffix);
  if (length <= prefixLength || length < suffixLength) return false;
  if (std::strncmp(name, part.prefix, prefixLength) != 0) return false;
  if (name[prefixLength] < '1' || name[prefixLength] > '9') return false;
  return std::memcmp(name + length - suffixLength, part.suffix, suffixLength) == 0;
}

}  // namespace

bool isOfficePackagePart(const std::string& leafName) {
  for (const PackagePart& part : PACKAGE_PARTS) {
    if (part.prefix) {
      const size_t length = std::strlen(part.name);
      if (leafName.size() > length && leafName.compare(0, length, part.name) == 0) return true;
    } else if (leafName == part.name) {
      return true;
    }
  }
  return false;
}

bool isOfficeXmlFile(const char* name, size_t length, const std::string& mimeType,
                     const std::string& originalMimeType) {
  if (length < MIN_PART_NAME || length > MAX_PART_NAME) return false;
  // Only parts inside a container that is not itself XML are exempt.
  if (mimeType != "application/xml" || originalMimeType == "application/xml") return false;
  for (const char* fixed : FIXED_XML_PARTS) {
    if (std::strlen(fixed) == length && std::memcmp(fixed, name, length) == 0) return true;
  }
  for (const NumberedPart& part : NUMBERED_XML_PARTS) {
    if (isNumberedPart(name, length, part)) return true;
  }
  return false;
}

}  // namespace cf
