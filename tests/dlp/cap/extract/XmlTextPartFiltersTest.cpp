#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "src/dlp/cap/extract/FilterChain.h"
#include "src/dlp/cap/extract/XmlTextPartFilters.h"
#include "src/util/Base64.h"
#include "support/FilterTestSupport.h"

// XML parts read for their text: the shared strings of a workbook, charts and
// drawings one text per line, and the messages inside an Exchange response.

namespace {

using filter_test::CHUNK_SIZES;
using filter_test::FilterRun;
using filter_test::runFilter;

const cf::FilterSettings SETTINGS(cf::FilterSettings::EXTRACT_METADATA);

// The lines of `text` with their spaces removed: calls of a byte or a few drop the
// white space at their start, so only the bytes and the line breaks written by the
// hooks are the same at every chunk size.
std::vector<std::string> compactLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    line.erase(std::remove(line.begin(), line.end(), ' '), line.end());
    lines.push_back(line);
  }
  return lines;
}

// xl/sharedStrings.xml with a plain item, an empty item, rich runs, a phonetic run
// and a string that begins with spaces.
const char SHARED_STRINGS_XML[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"7\" uniqueCount=\"7\">"
    "<si><t>Name</t></si><si><t/></si><si><t>Total</t></si>"
    "<si><r><rPr><b/><sz val=\"11\"/><rFont val=\"Calibri\"/></rPr><t>Card</t></r>"
    "<r><rPr><sz val=\"11\"/></rPr><t xml:space=\"preserve\"> 4111 1111 1111 1111</t></r></si>"
    "<si><r><t>Ac</t></r><r><t>count</t></r></si>"
    "<si><t>\xE6\x9D\xB1\xE4\xBA\xAC</t><rPh sb=\"0\" eb=\"2\"><t>\xE3\x83\x88\xE3\x82\xA6\xE3\x82\xAD\xE3\x83\xA7"
    "\xE3\x82\xA6</t></rPh><phoneticPr fontId=\"1\"/></si>"
    "<si><t xml:space=\"preserve\">   lead</t></si></sst>";

const char SHARED_STRINGS_TEXT[] =
    "Name\n\nTotal\nCard 4111 1111 1111 1111\nAccount\n"
    "\xE6\x9D\xB1\xE4\xBA\xAC\xE3\x83\x88\xE3\x82\xA6\xE3\x82\xAD\xE3\x83\xA7\xE3\x82\xA6\nlead\n";

TEST(OpenXmlOfficeSharedStringsFilter, WritesOneLinePerItemAtAnyChunkSize) {
  for (size_t chunk : CHUNK_SIZES) {
    cf::OpenXmlOfficeSharedStringsFilter filter(SETTINGS);
    const FilterRun run = runFilter(filter, SHARED_STRINGS_XML, chunk);
    EXPECT_FALSE(run.stalled);
    EXPECT_TRUE(run.metadata.empty());
    EXPECT_EQ(compactLines(run.output), compactLines(SHARED_STRINGS_TEXT)) << "chunk " << chunk;
    if (chunk >= 4096) {
      EXPECT_EQ(run.output, SHARED_STRINGS_TEXT);
    }
  }
}

TEST(OpenXmlOfficeSharedStringsFilter, EndsItemsOnlyAndNothingAfterTheTable) {
  struct Case {
    const char* name;
    const char* part;
    const char* text;
  };
  const Case cases[] = {
      {"empty table", "<sst count=\"0\"></sst>", ""},
      {"items without a table root", "<si><t>a</t></si><si><t>b</t></si>", "a\nb\n"},
      {"elements around the items", "<sst><extLst><ext uri=\"x\"/></extLst><si><t>a</t></si></sst>", "a\n"},
      {"prefixed names", "<x:sst xmlns:x=\"s\"><x:si><x:t>a</x:t></x:si><x:si><x:t>b</x:t></x:si></x:sst>",
       "a\nb\n"},
      {"entities stay as written", "<sst><si><t>R&amp;D</t></si></sst>", "R&amp;D\n"},
      {"white space collapsed", "<sst><si><t>a  \n\t b</t></si></sst>", "a b\n"},
  };
  for (const Case& test : cases) {
    cf::OpenXmlOfficeSharedStringsFilter filter(SETTINGS);
    EXPECT_EQ(runFilter(filter, test.part, 65536).output, test.text) << test.name;
  }
}

TEST(OpenXmlOfficeSharedStringsFilter, DropsLeadingSpacesAtTheStartOfACall) {
  cf::OpenXmlOfficeSharedStringsFilter filter(SETTINGS);
  const FilterRun head = runFilter(filter, "<sst><si><t xml:space=\"preserve\">", 65536, 65536, false);
  EXPECT_TRUE(head.output.empty());
  const FilterRun tail = runFilter(filter, "  padded</t></si></sst>", 65536);
  EXPECT_EQ(tail.output, "padded\n");
}

TEST(OpenXmlOfficeSharedStringsFilter, KeepsToASmallOutput) {
  for (size_t outSize : {size_t{1}, size_t{3}, size_t{16}}) {
    cf::OpenXmlOfficeSharedStringsFilter filter(SETTINGS);
    const FilterRun run = runFilter(filter, "<sst><si><t>Name</t></si><si><t/></si><si><t>Total</t></si></sst>",
                                    65536, outSize);
    EXPECT_FALSE(run.stalled);
    EXPECT_EQ(run.output, "Name\n\nTotal\n") << "output " << outSize;
  }
}

// xl/charts/chart1.xml of a bar chart: a title, a series name, categories and
// values.
const char CHART_XML[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><c:roundedCorners val=\"0\"/>"
    "<c:chart><c:title><c:tx><c:rich><a:bodyPr/><a:p><a:r><a:t>Sales 2024</a:t></a:r></a:p></c:rich></c:tx>"
    "</c:title><c:plotArea><c:barChart><c:barDir val=\"col\"/><c:ser><c:idx val=\"0\"/><c:tx><c:strRef>"
    "<c:f>Sheet1!$B$1</c:f><c:strCache><c:ptCount val=\"1\"/><c:pt idx=\"0\"><c:v>Revenue</c:v></c:pt>"
    "</c:strCache></c:strRef></c:tx><c:cat><c:strRef><c:f>Sheet1!$A$2:$A$3</c:f><c:strCache>"
    "<c:pt idx=\"0\"><c:v>North</c:v></c:pt><c:pt idx=\"1\"><c:v>South</c:v></c:pt></c:strCache></c:strRef>"
    "</c:cat><c:val><c:numRef><c:numCache><c:formatCode>General</c:formatCode><c:pt idx=\"0\"><c:v>10</c:v>"
    "</c:pt><c:pt idx=\"1\"><c:v>20</c:v></c:pt></c:numCache></c:numRef></c:val></c:ser></c:barChart>"
    "</c:plotArea></c:chart></c:chartSpace>";

const char CHART_TEXT[] = "Sales 2024\nSheet1!$B$1\nRevenue\nSheet1!$A$2:$A$3\nNorth\nSouth\nGeneral\n10\n20\n";

TEST(XmlDelimitedTextFilter, WritesTheTextsOfAChartOnePerLine) {
  for (size_t chunk : CHUNK_SIZES) {
    cf::XmlDelimitedTextFilter filter(SETTINGS, '\n');
    const FilterRun run = runFilter(filter, CHART_XML, chunk);
    EXPECT_FALSE(run.stalled);
    EXPECT_EQ(compactLines(run.output), compactLines(CHART_TEXT)) << "chunk " << chunk;
    if (chunk >= 4096) {
      EXPECT_EQ(run.output, CHART_TEXT);
    }
  }
}

TEST(XmlDelimitedTextFilter, CollapsesWhiteSpaceDelimitersOnly) {
  struct Case {
    char delimiter;
    const char* text;
  };
  const Case cases[] = {
      {'\n', "x\ny\n"},
      {'\t', "x\ty\t"},
      {' ', "x y "},
      {'|', "|x|y||"},
  };
  for (const Case& test : cases) {
    cf::XmlDelimitedTextFilter filter(SETTINGS, test.delimiter);
    EXPECT_EQ(runFilter(filter, "<r><e></e><a>x</a><b>y</b></r>", 65536).output, test.text)
        << "delimiter " << static_cast<int>(test.delimiter);
  }
}

// An EWS GetItem response as Exchange sends it, with one Base64 .eml per message.
std::string message(const std::string& subject, const std::string& body) {
  return "From: ann@example.com\r\nTo: bob@example.com\r\nSubject: " + subject +
         "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\n" + body + "\r\n";
}

std::string encoded(const std::string& bytes) {
  std::string text;
  qvp::base64::encode(bytes.data(), bytes.size(), text, false);
  return text;
}

std::string itemXml(const std::string& mimeContent) {
  return "\r\n          <t:Message>\r\n            <t:MimeContent CharacterSet=\"UTF-8\">" + mimeContent +
         "</t:MimeContent>\r\n            <t:ItemId Id=\"AAMkAGI2\" ChangeKey=\"CQAAABYA\"/>\r\n"
         "            <t:Subject>Not scanned: subject 5500 0000 0000 0004</t:Subject>\r\n"
         "            <t:HasAttachments>false</t:HasAttachments>\r\n          </t:Message>";
}

std::string getItemResponse(const std::vector<std::string>& mimeContents) {
  std::string items;
  for (const std::string& content : mimeContents) items += itemXml(content);
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
         "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">\r\n  <s:Header>\r\n"
         "    <h:ServerVersionInfo MajorVersion=\"15\" MinorVersion=\"1\" MajorBuildNumber=\"2507\" "
         "MinorBuildNumber=\"6\" xmlns:h=\"http://schemas.microsoft.com/exchange/services/2006/types\" "
         "xmlns=\"http://schemas.microsoft.com/exchange/services/2006/types\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"/>\r\n  </s:Header>\r\n  <s:Body>\r\n"
         "    <m:GetItemResponse xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\" "
         "xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\">\r\n"
         "      <m:ResponseMessages>\r\n        <m:GetItemResponseMessage ResponseClass=\"Success\">\r\n"
         "          <m:ResponseCode>NoError</m:ResponseCode>\r\n        <m:Items>" +
         items +
         "\r\n        </m:Items>\r\n        </m:GetItemResponseMessage>\r\n      </m:ResponseMessages>\r\n"
         "    </m:GetItemResponse>\r\n  </s:Body>\r\n</s:Envelope>\r\n";
}

TEST(EmailContentStringsFilter, GivesEachMimeContentAsOneBase64Item) {
  const std::string first = message("Invoice", "Please charge card 4111 1111 1111 1111.");
  const std::string second = message("Re: Invoice", "Charged to IBAN DE89 3704 0044 0532 0130 00.");
  struct Case {
    const char* name;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"one message", {first}},
      {"two messages", {first, second}},
      {"an empty message between two", {first, "", second}},
  };
  for (const Case& test : cases) {
    std::vector<std::string> contents;
    for (const std::string& bytes : test.messages) contents.push_back(encoded(bytes));
    const std::string response = getItemResponse(contents);
    for (size_t chunk : CHUNK_SIZES) {
      cf::EmailContentStringsFilter filter(SETTINGS);
      const FilterRun run = runFilter(filter, response, chunk);
      EXPECT_FALSE(run.stalled);
      EXPECT_TRUE(run.metadata.empty());
      ASSERT_EQ(run.items.size(), contents.size()) << test.name << ", chunk " << chunk;
      std::string all;
      for (size_t i = 0; i < contents.size(); ++i) {
        EXPECT_TRUE(run.items[i].name.empty());
        EXPECT_EQ(run.items[i].data, contents[i]) << test.name << ", item " << i << ", chunk " << chunk;
        std::string decoded;
        qvp::base64::decode(run.items[i].data.data(), run.items[i].data.size(), decoded, false);
        EXPECT_EQ(decoded, test.messages[i]) << test.name << ", item " << i << ", chunk " << chunk;
        all += contents[i];
      }
      // The rest of the response is not scanned.
      EXPECT_EQ(run.output, all) << test.name << ", chunk " << chunk;
    }
  }
}

TEST(EmailContentStringsFilter, FlagsEveryNewItemAsBase64) {
  const std::string response = getItemResponse({encoded("a"), encoded("b")});
  cf::EmailContentStringsFilter filter(SETTINGS);
  const char* cursor = response.data();
  const char* const end = cursor + response.size();
  std::vector<char> out(65536 + 8);
  int items = 0;
  while (cursor < end) {
    cf::FilterChainState state;
    const char* before = cursor;
    ASSERT_GE(filter.update(cursor, end, out.data(), 65536, state), 0);
    ASSERT_GT(cursor, before);
    if (state.newItem()) {
      EXPECT_TRUE(state.base64Content());
      ++items;
    } else {
      EXPECT_FALSE(state.base64Content());
    }
  }
  EXPECT_EQ(items, 2);
}

TEST(EmailContentStringsFilter, TheChainScansTheMessagesAndNothingElseOfTheResponse) {
  const std::string response = getItemResponse({encoded(message("Invoice", "Please charge card 4111 1111 1111 1111.")),
                                                encoded(message("Re: Invoice", "Charged to DE89 3704."))});
  for (size_t chunk : CHUNK_SIZES) {
    // The first chunk chooses the top filter, and a response is known as one only
    // from its first 512 bytes.
    if (chunk < 512) continue;
    cf::FilterChain chain;
    filter_test::RecordingProvider provider;
    EXPECT_EQ(filter_test::feed(chain, provider, response, "application/xml", chunk), 0) << "chunk " << chunk;
    // Each message begins three times: as the Base64 item, as the message it
    // decodes to, and as that message's body once its header block is passed.
    EXPECT_EQ(provider.itemsBegun().size(), 6u) << "chunk " << chunk;
    EXPECT_EQ(provider.text.find("Subject:"), std::string::npos) << "chunk " << chunk;
    EXPECT_NE(provider.text.find("Please charge card 4111 1111 1111 1111."), std::string::npos) << "chunk " << chunk;
    EXPECT_NE(provider.text.find("Charged to DE89 3704."), std::string::npos) << "chunk " << chunk;
    EXPECT_EQ(provider.text.find("Not scanned"), std::string::npos) << "chunk " << chunk;
    EXPECT_EQ(provider.text.find("NoError"), std::string::npos) << "chunk " << chunk;
  }
}

TEST(EmailContentStringsFilter, WritesNothingOfAResponseWithoutMimeContent) {
  const std::string response = getItemResponse({});
  for (size_t chunk : CHUNK_SIZES) {
    cf::EmailContentStringsFilter filter(SETTINGS);
    const FilterRun run = runFilter(filter, response, chunk);
    EXPECT_FALSE(run.stalled);
    EXPECT_TRUE(run.items.empty());
    EXPECT_TRUE(run.output.empty()) << "chunk " << chunk;
  }
}

}  // namespace
