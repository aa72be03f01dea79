#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "src/dlp/cap/AutodetectOfficeXmlDataFilter.h"
#include "src/dlp/cap/Base64Filter.h"
#include "src/dlp/cap/FilterFactory.h"
#include "src/dlp/cap/GzipFilter.h"
#include "src/dlp/cap/IdFilter.h"
#include "src/dlp/cap/NullFilter.h"
#include "src/dlp/cap/StringsFilter.h"
#include "src/dlp/cap/TarFilter.h"
#include "src/dlp/cap/XmlTextPartFilters.h"
#include "src/dlp/cap/ZipDataFilter.h"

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

  enum Kind { NONE, BASE64, PASS_THROUGH, GZIP, TAR, STRINGS, ZIP, MARKUP, EXCHANGE, NOT_MARKUP };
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
    }
    if (filter && c.expected != PASS_THROUGH && c.expected != NOT_MARKUP) {
      EXPECT_EQ(filter->settings(), cf::FilterSettings(cf::FilterSettings::EXTRACT_METADATA)) << c.message;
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
