#include "src/dlp/cap/extract/FilterFactory.h"

#include <cstring>

#include "src/dlp/cap/extract/AutodetectOfficeXmlDataFilter.h"
#include "src/dlp/cap/extract/Base64Filter.h"
#include "src/dlp/cap/extract/EmailMessageFilter.h"
#include "src/dlp/cap/extract/GzipFilter.h"
#include "src/dlp/cap/extract/InterruptedText.h"
#include "src/dlp/cap/extract/MailContent.h"
#include "src/dlp/cap/extract/MultipartMessageFilter.h"
#include "src/dlp/cap/extract/OleDocDataFilter.h"
#include "src/dlp/cap/extract/PdfDataFilter.h"
#include "src/dlp/cap/extract/RarDataFilter.h"
#include "src/dlp/cap/extract/StringsFilter.h"
#include "src/dlp/cap/extract/TarFilter.h"
#include "src/dlp/cap/extract/TextEncodingFilter.h"
#include "src/dlp/cap/extract/XlsxSharedStrings.h"
#include "src/dlp/cap/extract/XmlDataFilter.h"
#include "src/dlp/cap/extract/XmlTextPartFilters.h"
#include "src/dlp/cap/extract/ZipDataFilter.h"

namespace cf {

namespace {

// A ZIP local file header.
const char ZIP_MAGIC[] = "PK\x03\x04";
// Clipboard text, which may look like markup but is read as text.
const char CLIPBOARD_MIME[] = "text/x-qvpclipboard";
const char XLSX_MIME[] = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
const char XLS_MIME[] = "application/vnd.ms-excel";
const char PDF_MIME[] = "application/pdf";
// The RAR 5 signature; RAR 1.5 to 4 archives begin with RAR_MAGIC.
const char RAR5_MAGIC[8] = {'R', 'a', 'r', '!', '\x1A', '\x07', '\x01', '\x00'};
const char RTF_MIME[] = "text/rtf";
const char WORD_MIME[] = "application/msword";
const char HWP_MIME[] = "application/x-hwp";
// An RTF document: "{\rtf1\".
const char RTF_MAGIC[] = "{\\rtf1\\";
// The compound-file signature and the 8 zero bytes of its class identifier.
const char OLE2_MAGIC[16] = {'\xD0', '\xCF', '\x11', '\xE0', '\xA1', '\xB1', '\x1A', '\xE1'};
// Where Visio writes the name of its drawing stream: the second directory entry of
// a compound file laid out the usual way.
constexpr size_t VISIO_NAME_OFFSET = 1664;
// The legacy Office rules read the first 17 bytes.
constexpr size_t MIN_LEGACY_OFFICE_LENGTH = 17;
// A RAR signature and at least one more byte.
constexpr size_t MIN_RAR_LENGTH = 9;

// A legacy Office or RTF document, read by the extractor of its kind; a compound
// file of any other type is read by what its directory holds (a PowerPoint or other
// compound file as printable strings).
std::unique_ptr<DataFilter> makeLegacyOfficeFilter(const char* data, size_t len, const std::string& mime,
                                                   const std::string& itemName, const FilterSettings& settings) {
  if (mime == RTF_MIME && std::memcmp(data, RTF_MAGIC, sizeof(RTF_MAGIC) - 1) == 0) {
    return std::make_unique<OleDocDataFilter>(settings, OleDocFilterMode::RTF, itemName);
  }
  if (std::memcmp(data, OLE2_MAGIC, sizeof(OLE2_MAGIC)) != 0) return nullptr;
  if (len >= VISIO_NAME_OFFSET + sizeof(VISIO_DOC_MAGIC) + 1 &&
      std::memcmp(data + VISIO_NAME_OFFSET, VISIO_DOC_MAGIC, sizeof(VISIO_DOC_MAGIC)) == 0) {
    return std::make_unique<OleDocDataFilter>(settings, OleDocFilterMode::VISIO, itemName);
  }
  if (mime == WORD_MIME || mime == HWP_MIME) {
    return std::make_unique<OleDocDataFilter>(settings, OleDocFilterMode::WORD, itemName);
  }
  if (mime == XLS_MIME) return std::make_unique<OleDocDataFilter>(settings, OleDocFilterMode::EXCEL, itemName);
  // The type check reads only the first bytes, and a large document keeps its
  // directory beyond them: the directory, read once the whole file is there, decides.
  return std::make_unique<OleDocDataFilter>(settings, OleDocFilterMode::BY_DIRECTORY, itemName);
}

bool isRarArchive(const char* data, size_t len) {
  if (len < MIN_RAR_LENGTH) return false;
  return std::memcmp(data, RAR_MAGIC, sizeof(RAR_MAGIC)) == 0 ||
         std::memcmp(data, RAR5_MAGIC, sizeof(RAR5_MAGIC)) == 0;
}

}  // namespace

std::unique_ptr<DataFilter> makeDefaultFilter(const FilterSettings& settings) {
  return std::make_unique<StringsFilter>(settings);
}

// The first rule that applies decides: the parent's wish, Base64 items, too short
// content, PDF documents by their type, ZIP archives (workbooks with their shared
// strings), RAR archives, markup, RTF and legacy Office documents, multipart
// messages, plain text, gzip, tar, single e-mail messages, text of other types,
// printable strings.
std::unique_ptr<DataFilter> createFilterForContent(const char* data, size_t len, const std::string& mime,
                                                   const std::string& itemName, DataFilter* parent,
                                                   const FilterSettings& settings, const FilterChainState* state) {
  if (parent != nullptr) {
    std::unique_ptr<DataFilter> chosen = parent->makeChildFilter(data, len, mime, itemName, settings, state);
    if (chosen) return chosen;
  }
  if (state != nullptr && state->base64Content()) return std::make_unique<Base64Filter>(settings);
  if (len < 4) return nullptr;

  if (mime == PDF_MIME) return std::make_unique<PdfDataFilter>(settings, itemName);
  if (std::memcmp(data, ZIP_MAGIC, 4) == 0) {
    auto zip = std::make_unique<ZipDataFilter>(settings);
    // Worksheet cells refer to shared strings by index; the table is there when the
    // whole workbook is in these first bytes.
    if (mime == XLSX_MIME || mime == XLS_MIME) {
      bool dropped = false;
      zip->setStringTable(extractXlsxSharedStringTable(data, len, settings.limits(), dropped));
      if (dropped) zip->noteSkippedContent("the shared-string table is too large to hold; its cells show no strings");
    }
    return zip;
  }
  if (isRarArchive(data, len)) return std::make_unique<RarDataFilter>(settings, itemName);
  if (mime != CLIPBOARD_MIME && isSgmlContent(data, len, mime.c_str())) {
    if (isValidHttpsMailContent(data, len)) return std::make_unique<EmailContentStringsFilter>(settings);
    return std::make_unique<AutodetectOfficeXmlDataFilter>(settings, parent);
  }
  if (len >= MIN_LEGACY_OFFICE_LENGTH) {
    if (std::unique_ptr<DataFilter> office = makeLegacyOfficeFilter(data, len, mime, itemName, settings)) {
      return office;
    }
  }
  if (isRfc1341InternetMessageContent(data, len)) return std::make_unique<MultipartMessageFilter>(settings);

  // UTF-16 without a byte-order mark is typed as data and no charset detector
  // names it; its zero bytes tell it.
  if (mime != CLIPBOARD_MIME) {
    if (std::unique_ptr<DataFilter> utf16 = tryMakeUtf16FilterByZeros(data, len, settings)) return utf16;
  }
  if (std::unique_ptr<DataFilter> text = tryMakeTextEncodingFilter(data, len, mime.c_str(), settings)) return text;
  if (isGzipCompressedContent(data, len, mime.c_str())) return std::make_unique<GzipFilter>(settings);
  if (isTarArchive(data, len, mime.c_str())) return std::make_unique<TarFilter>(settings);
  if (hasEmailHeaders(data, len)) {
    // A message that carries one inline file is checked as that file; any other
    // message is not a file of a type that policy could block.
    std::string inlineFileName;
    if (isBase64InlinedEmailFile(data, len, inlineFileName)) {
      return std::make_unique<EmailMessageFilter>(settings, inlineFileName);
    }
    return std::make_unique<EmailMessageFilter>(settings.with(FilterSettings::SKIP_FILE_TYPE_CHECK), inlineFileName);
  }
  // Text of other types is decoded as plain text is rather than read as
  // printable ASCII runs, which would drop every accented letter.
  if (std::unique_ptr<DataFilter> text = tryMakeTextFilterOfAnyType(data, len, mime, settings)) return text;
  // Text that a control byte or a run of zero bytes made "data" still has its
  // letters read, in the charset detected on it.
  if (const std::optional<std::string> charset = charsetOfInterruptedText(data, len)) {
    return std::make_unique<StringsFilter>(settings, *charset);
  }
  return std::make_unique<StringsFilter>(settings);
}

}  // namespace cf
