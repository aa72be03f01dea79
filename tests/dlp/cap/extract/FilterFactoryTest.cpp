#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "src/dlp/cap/extract/AutodetectOfficeXmlDataFilter.h"
#include "src/dlp/cap/extract/Base64Filter.h"
#include "src/dlp/cap/extract/EmailMessageFilter.h"
#include "src/dlp/cap/extract/FilterFactory.h"
#include "src/dlp/cap/extract/GzipFilter.h"
#include "src/dlp/cap/extract/IdFilter.h"
#include "src/dlp/cap/extract/MultipartMessageFilter.h"
#include "src/dlp/cap/extract/NullFilter.h"
#include "src/dlp/cap/extract/OleDocDataFilter.h"
#include "src/dlp/cap/extract/PdfDataFilter.h"
#include "src/dlp/cap/extract/RarDataFilter.h"
#include "src/dlp/cap/extract/StringsFilter.h"
#include "src/dlp/cap/extract/TarFilter.h"
#include "src/dlp/cap/extract/TextEncodingConversionFilter.h"
#include "src/dlp/cap/extract/XmlTextPartFilters.h"
#include "src/dlp/cap/extract/ZipDataFilter.h"
#include "tests/dlp/cap/extract/CompoundFileWriter.h"
#include "support/FilterTestSupport.h"
#include "tests/dlp/cap/extract/catdoc/LegacyOfficeStreams.h"

namespace {

// A container that reads every item it produces with the null filter.
class ChoosingFilter : public cf::IdFilter {
 public:
  ChoosingFilter() : cf::IdFilter(cf::FilterSettings{}) {}
  std::unique_ptr<cf::DataFilter> makeChildFilter(const char*, size_t len, const std::string& mime,
                                                  const std::string& itemName, const cf::FilterSettings&,
                                                  const cf::FilterChainState*) override {
    lastItem = itemName;
    lastMime = mime;
    if (len == 0) return nullptr;
    return std::make_unique<cf::NullFilter>();
  }
  std::string lastItem;
  std::string lastMime;
};

template <typename Expected>
bool is(const std::unique_ptr<cf::DataFilter>& filter) {
  return dynamic_cast<Expected*>(filter.get()) != nullptr;
}

std::string tarHeader() {
  std::string block(512, '\0');
  block.replace(0, 5, "a.txt");
  block.replace(124, 11, "00000000005");
  block[156] = '0';
  block.replace(257, 8, std::string("ustar  \0", 8));
  block.replace(148, 8, "        ");
  unsigned sum = 0;
  for (unsigned char c : block) sum += c;
  char field[8];
  std::snprintf(field, sizeof(field), "%06o", sum);
  block.replace(148, 7, field, 7);
  return block;
}

TEST(FilterFactory, TheParentChoosesFirst) {
  ChoosingFilter parent;
  cf::FilterChainState state;
  state.flags = cf::FilterChainState::BASE64_CONTENT;
  const std::string data = "Plain text that would be passed through.";
  auto filter = cf::createFilterForContent(data.data(), data.size(), "text/plain", "pkg.zip//word/document.xml",
                                           &parent, cf::FilterSettings{}, &state);
  EXPECT_TRUE(is<cf::NullFilter>(filter));
  EXPECT_EQ(parent.lastItem, "pkg.zip//word/document.xml");
  EXPECT_EQ(parent.lastMime, "text/plain");
  // When the parent has no wish the rules decide.
  filter = cf::createFilterForContent(data.data(), 0, "", "x", &parent, cf::FilterSettings{}, &state);
  EXPECT_TRUE(is<cf::Base64Filter>(filter));
}

TEST(FilterFactory, ChoosesByStateLengthAndContent) {
  const std::string gzip("\x1F\x8B\x08\0\0\0\0\0\0\x03\x03\0\0\0\0\0\0\0\0\0", 20);
  const std::string tar = tarHeader();
  cf::FilterChainState base64;
  base64.flags = cf::FilterChainState::BASE64_CONTENT;
  cf::FilterChainState plain;

  const std::string zip = std::string("PK\x03\x04\x14\0\0\0\0\0", 10) + std::string(20, '\0') + "a.txt";
  const std::string markup = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><p>Some text</p></root>";
  const std::string html = "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>Pasted text</p></body></html>";
  const std::string exchange =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
      "<s:Body><m:GetItemResponse xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\" "
      "xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\"><m:ResponseMessages>"
      "<m:GetItemResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError</m:ResponseCode><m:Items>"
      "<t:Message><t:MimeContent CharacterSet=\"UTF-8\">" +
      std::string(400, 'A') + "</t:MimeContent></t:Message></m:Items></m:GetItemResponseMessage>"
      "</m:ResponseMessages></m:GetItemResponse></s:Body></s:Envelope>";

  const std::string rar4("Rar!\x1A\x07\x00\xCF\x90", 9);
  const std::string rar5("Rar!\x1A\x07\x01\x00\x33", 9);
  const std::string multipart =
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n\r\nBody\r\n--b1--\r\n";
  const std::string message =
      "From: ann@example.com\r\nTo: bob@example.com\r\nSubject: Order\r\n\r\nPlease charge the card.\r\n";
  const std::string inlineFile =
      "From: ann@example.com\r\nTo: bob@example.com\r\nContent-Transfer-Encoding: base64\r\n"
      "Content-Disposition: inline; filename=\"card.txt\"\r\n\r\nNDExMSAxMTExIDExMTEgMTExMQ==\r\n";

  const std::string rtf = "{\\rtf1\\ansi\\deff0 {\\fonttbl {\\f0 Arial;}} Plain text.}";
  std::string ole2(std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(1700, '\0'));
  std::string ole2WithClass = ole2;
  ole2WithClass[12] = '\x01';
  std::string visio = ole2.substr(0, 1691);
  visio.replace(1664, sizeof(cf::VISIO_DOC_MAGIC), cf::VISIO_DOC_MAGIC, sizeof(cf::VISIO_DOC_MAGIC));
  const std::string visioTooShort = visio.substr(0, 1690);

  enum Kind {
    NONE, BASE64, PASS_THROUGH, DECODED, GZIP, TAR, STRINGS, ZIP, MARKUP, EXCHANGE, NOT_MARKUP, PDF, RAR, MULTIPART,
    MAIL, INLINE_MAIL, WORD, RTF, EXCEL, VISIO, BY_DIRECTORY
  };
  const struct {
    std::string data;
    std::string mime;
    const cf::FilterChainState* state;
    Kind expected;
    const char* message;
  } cases[] = {
      {"ab", "text/plain", &base64, BASE64, "the Base64 flag wins whatever the length"},
      {"abc", "text/plain", &plain, NONE, "fewer than 4 bytes get no filter"},
      {"abc", "text/plain", nullptr, NONE, "also at the top level"},
      {"Plain ASCII text.", "text/plain", nullptr, PASS_THROUGH, "text in a detected charset"},
      {gzip, "application/gzip", nullptr, GZIP, "gzip"},
      {tar, "application/x-tar", nullptr, TAR, "tar"},
      {tar, "", nullptr, TAR, "tar without a MIME type"},
      {std::string("\x01\x02\x03\x04\x05", 5), "application/octet-stream", nullptr, STRINGS, "anything else"},
      {"Plain ASCII text.", "", nullptr, STRINGS, "text without a MIME type"},
      {zip, "application/zip", nullptr, ZIP, "a ZIP local file header"},
      {zip, "", nullptr, ZIP, "a ZIP archive without a MIME type"},
      {zip, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", nullptr, ZIP,
       "a workbook not whole in its first bytes: no shared strings"},
      {zip, "text/plain", &plain, ZIP, "a ZIP item"},
      {markup, "application/xml", nullptr, MARKUP, "XML"},
      {exchange, "application/xml", nullptr, EXCHANGE, "an Exchange GetItem response"},
      {html, "text/x-qvpclipboard", nullptr, NOT_MARKUP, "clipboard text that starts with a tag"},
      {zip, "application/pdf", nullptr, PDF, "the PDF type comes before the ZIP signature"},
      {"%PDF-1.4\n", "application/pdf", &plain, PDF, "a PDF item"},
      {"%PDF-1.4\n", "application/octet-stream", nullptr, STRINGS, "PDF bytes without the PDF type"},
      {rar4.substr(0, 8), "application/octet-stream", nullptr, STRINGS, "a RAR signature needs one more byte"},
      {rar4, "application/octet-stream", nullptr, RAR, "a RAR 1.5 to 4 archive"},
      {rar5, "", nullptr, RAR, "a RAR 5 archive"},
      {multipart, "message/rfc822", nullptr, MULTIPART, "a multipart message"},
      {multipart, "text/plain", nullptr, MULTIPART, "a multipart message comes before text"},
      {message, "message/rfc822", nullptr, MAIL, "a single-part message"},
      {message, "text/plain", nullptr, PASS_THROUGH, "a message typed as text is read as text"},
      {inlineFile, "message/rfc822", nullptr, INLINE_MAIL, "a message that carries one inline file"},
      {rtf, "text/rtf", nullptr, RTF, "an RTF document"},
      {rtf, "text/plain", nullptr, PASS_THROUGH, "RTF typed as text is read as text"},
      {rtf.substr(0, 16), "text/rtf", nullptr, PASS_THROUGH, "the legacy rules need 17 bytes: text then"},
      {"name,card\nAnna M\xC3\xBCller,4111111111111111\n", "text/csv", nullptr, PASS_THROUGH,
       "UTF-8 text of another type is read as text"},
      {"int main(void) { return 0; }\n", "text/x-c", &plain, PASS_THROUGH, "also as an item"},
      {"name,card\nAnna M\xFCller,4111111111111111\n", "text/csv", nullptr, DECODED,
       "text of another type in a legacy charset is decoded as plain text is"},
      {"Plain ASCII\x01 text.", "text/x-c", nullptr, STRINGS, "as does text with other control characters"},
      {ole2, "application/msword", nullptr, WORD, "a Word document"},
      {ole2, "application/x-hwp", &plain, WORD, "an HWP document"},
      {ole2, "application/vnd.ms-excel", nullptr, EXCEL, "an Excel workbook"},
      {ole2, "application/vnd.ms-powerpoint", nullptr, BY_DIRECTORY, "a presentation: its directory decides"},
      {ole2, "application/x-ole-storage", nullptr, BY_DIRECTORY, "a compound file of another kind"},
      {ole2, "application/octet-stream", nullptr, BY_DIRECTORY, "a compound file whose directory lies further"},
      {ole2, "", &plain, BY_DIRECTORY, "a compound-file item of no type"},
      {ole2WithClass, "application/msword", nullptr, STRINGS, "a class identifier that is not zero"},
      {visio, "application/vnd.visio", nullptr, VISIO, "a Visio drawing, whatever its type"},
      {visioTooShort, "application/msword", nullptr, WORD, "the Visio name needs 1,691 bytes"},
  };
  for (const auto& c : cases) {
    auto filter = cf::createFilterForContent(c.data.data(), c.data.size(), c.mime, "", nullptr,
                                             cf::FilterSettings(cf::FilterSettings::EXTRACT_METADATA), c.state);
    switch (c.expected) {
      case NONE:
        EXPECT_EQ(filter, nullptr) << c.message;
        break;
      case BASE64:
        EXPECT_TRUE(is<cf::Base64Filter>(filter)) << c.message;
        break;
      case PASS_THROUGH:
        EXPECT_TRUE(is<cf::IdFilter>(filter)) << c.message;
        break;
      case GZIP:
        EXPECT_TRUE(is<cf::GzipFilter>(filter)) << c.message;
        break;
      case TAR:
        EXPECT_TRUE(is<cf::TarFilter>(filter)) << c.message;
        break;
      case STRINGS:
        EXPECT_TRUE(is<cf::StringsFilter>(filter)) << c.message;
        break;
      case DECODED:
        EXPECT_TRUE(is<cf::TextEncodingConversionFilter>(filter)) << c.message;
        break;
      case ZIP:
        ASSERT_TRUE(is<cf::ZipDataFilter>(filter)) << c.message;
        EXPECT_TRUE(filter->stringTable().empty()) << c.message;
        break;
      case MARKUP:
        EXPECT_TRUE(is<cf::AutodetectOfficeXmlDataFilter>(filter)) << c.message;
        break;
      case EXCHANGE:
        EXPECT_TRUE(is<cf::EmailContentStringsFilter>(filter)) << c.message;
        break;
      case NOT_MARKUP:
        EXPECT_FALSE(is<cf::AutodetectOfficeXmlDataFilter>(filter)) << c.message;
        break;
      case PDF:
        EXPECT_TRUE(is<cf::PdfDataFilter>(filter)) << c.message;
        break;
      case RAR:
        EXPECT_TRUE(is<cf::RarDataFilter>(filter)) << c.message;
        break;
      case MULTIPART:
        EXPECT_TRUE(is<cf::MultipartMessageFilter>(filter)) << c.message;
        break;
      case MAIL:
      case INLINE_MAIL: {
        ASSERT_TRUE(is<cf::EmailMessageFilter>(filter)) << c.message;
        // The item is named by the inline file, and only a message that is not
        // one file skips the file-type check.
        const cf::FilterSettings wanted(cf::FilterSettings::EXTRACT_METADATA);
        EXPECT_EQ(filter->settings(),
                  c.expected == MAIL ? wanted.with(cf::FilterSettings::SKIP_FILE_TYPE_CHECK) : wanted)
            << c.message;
        char out[256];
        cf::FilterChainState state;
        const char* cursor = c.data.data();
        filter->update(cursor, c.data.data() + c.data.size(), out, sizeof(out), state);
        EXPECT_EQ(filter->itemName(), c.expected == MAIL ? "" : "\"card.txt\"") << c.message;
        break;
      }
      case WORD:
      case RTF:
      case EXCEL:
      case VISIO:
      case BY_DIRECTORY: {
        const auto* office = dynamic_cast<const cf::OleDocDataFilter*>(filter.get());
        ASSERT_NE(office, nullptr) << c.message;
        const cf::OleDocFilterMode wanted = c.expected == WORD    ? cf::OleDocFilterMode::WORD
                                            : c.expected == RTF   ? cf::OleDocFilterMode::RTF
                                            : c.expected == EXCEL ? cf::OleDocFilterMode::EXCEL
                                            : c.expected == VISIO ? cf::OleDocFilterMode::VISIO
                                                                  : cf::OleDocFilterMode::BY_DIRECTORY;
        EXPECT_EQ(office->mode(), wanted) << c.message;
        break;
      }
    }
    if (filter && c.expected != PASS_THROUGH && c.expected != NOT_MARKUP && c.expected != MAIL) {
      EXPECT_EQ(filter->settings(), cf::FilterSettings(cf::FilterSettings::EXTRACT_METADATA)) << c.message;
    }
  }
}

// A workbook stream with one sheet whose cell A1 holds `value` as a number: a
// binary double, which printable strings never show.
std::string numberWorkbookStream(double value) {
  using legacy_office_test::biff::record;
  using legacy_office_test::le16;
  std::string number(sizeof(value), '\0');
  std::memcpy(&number[0], &value, sizeof(value));
  return record(0x0809, le16(0x0600) + le16(0x0005) + std::string(12, '\0')) + record(0x000A, "") +
         record(0x0809, le16(0x0600) + le16(0x0010) + std::string(12, '\0')) +
         record(0x0203, legacy_office_test::biff::cellHeader(0, 0) + number) + record(0x000A, "");
}

TEST(FilterFactory, CompoundFileOfNoKnownTypeIsReadByItsDirectory) {
  // The type check saw only the first bytes; the whole file shows a workbook, a
  // Word document or neither.
  qvp_test::CompoundFileWriter workbook;
  workbook.addStream("Workbook", numberWorkbookStream(371449635398431.0));
  qvp_test::CompoundFileWriter document;
  document.addStream("WordDocument", legacy_office_test::wordStream("Card 371449635398431\r"));
  qvp_test::CompoundFileWriter other;
  other.addStream("Contents", "Account 371449635398431 of the plan");
  const struct {
    const char* name;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"workbook", workbook.build(), "371449635398431"},
      {"Word document", document.build(), "Card 371449635398431\n"},
      {"another compound file", other.build(), "Account 371449635398431 of the plan\n"},
  };
  for (const auto& c : cases) {
    for (const char* mime : {"application/octet-stream", "application/x-ole-storage"}) {
      auto filter = cf::createFilterForContent(c.bytes.data(), c.bytes.size(), mime, "", nullptr,
                                               cf::FilterSettings{}, nullptr);
      ASSERT_NE(filter, nullptr) << c.name;
      const filter_test::FilterRun run = filter_test::runFilter(*filter, c.bytes, 4096);
      EXPECT_EQ(run.failures, 0) << c.name;
      EXPECT_NE(run.output.find(c.text), std::string::npos) << c.name << " " << mime << ": " << run.output;
    }
  }
}

TEST(FilterFactory, TheDefaultFilterIsPrintableStrings) {
  const cf::FilterSettings settings(cf::FilterSettings::SKIP_FILE_TYPE_CHECK);
  auto filter = cf::makeDefaultFilter(settings);
  EXPECT_TRUE(is<cf::StringsFilter>(filter));
  EXPECT_EQ(filter->settings(), settings);
}

}  // namespace
