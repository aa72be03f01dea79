#include "src/dlp/cap/FilterFactory.h"

#include <cstring>

#include "src/dlp/cap/AutodetectOfficeXmlDataFilter.h"
#include "src/dlp/cap/Base64Filter.h"
#include "src/dlp/cap/GzipFilter.h"
#include "src/dlp/cap/StringsFilter.h"
#include "src/dlp/cap/TarFilter.h"
#include "src/dlp/cap/TextEncodingFilter.h"
#include "src/dlp/cap/XlsxSharedStrings.h"
#include "src/dlp/cap/XmlDataFilter.h"
#include "src/dlp/cap/XmlTextPartFilters.h"
#include "src/dlp/cap/ZipDataFilter.h"

namespace cf {

namespace {

// A ZIP local file header.
const char ZIP_MAGIC[] = "PK\x03\x04";
// Clipboard text, which may look like markup but is read as text.
const char CLIPBOARD_MIME[] = "text/x-qvpclipboard";
const char XLSX_MIME[] = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
const char XLS_MIME[] = "application/vnd.ms-excel";

}  // namespace

std::unique_ptr<DataFilter> makeDefaultFilter(const FilterSettings& settings) {
  return std::make_unique<StringsFilter>(settings);
}

// The first rule that applies decides: the parent's wish, Base64 items, too short
// content, ZIP archives (workbooks with their shared strings), markup, text, gzip,
// tar, printable strings. Documents and archives whose readers sit between the
// length rule and the text rule (PDF before ZIP; RAR between ZIP and markup; OLE,
// RTF and multipart messages after markup) and e-mail messages (after tar) join
// this list in that order as their filters are added.
std::unique_ptr<DataFilter> createFilterForContent(const char* data, size_t len, const std::string& mime,
                                                   const std::string& itemName, DataFilter* parent,
                                                   const FilterSettings& settings, const FilterChainState* state) {
  if (parent != nullptr) {
    std::unique_ptr<DataFilter> chosen = parent->makeChildFilter(data, len, mime, itemName, settings, state);
    if (chosen) return chosen;
  }
  if (state != nullptr && state->base64Content()) return std::make_unique<Base64Filter>(settings);
  if (len < 4) return nullptr;

  if (std::memcmp(data, ZIP_MAGIC, 4) == 0) {
    auto zip = std::make_unique<ZipDataFilter>(settings);
    // Worksheet cells refer to shared strings by index; the table is there when the
    // whole workbook is in these first bytes.
    if (mime == XLSX_MIME || mime == XLS_MIME) zip->setStringTable(extractXlsxSharedStringTable(data, len));
    return zip;
  }
  if (mime != CLIPBOARD_MIME && isSgmlContent(data, len, mime.c_str())) {
    if (isValidHttpsMailContent(data, len)) return std::make_unique<EmailContentStringsFilter>(settings);
    return std::make_unique<AutodetectOfficeXmlDataFilter>(settings, parent);
  }

  if (std::unique_ptr<DataFilter> text = tryMakeTextEncodingFilter(data, len, mime.c_str(), settings)) return text;
  if (isGzipCompressedContent(data, len, mime.c_str())) return std::make_unique<GzipFilter>(settings);
  if (isTarArchive(data, len, mime.c_str())) return std::make_unique<TarFilter>(settings);
  return std::make_unique<StringsFilter>(settings);
}

}  // namespace cf
