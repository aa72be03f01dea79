#include <gtest/gtest.h>
#include <tinyxml.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "src/dlp/cap/SoapAdapter.h"
#include "src/dlp/cap/SoapMapReader.h"
#include "src/dlp/cap/XmlShape.h"
#include "src/util/Base64.h"
#include "support/TempRoot.h"

namespace {

using cf::SoapAdapter;

const std::string DECLARATION_AND_BODY =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>"
    "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\">"
    "<soap:Body xmlns:m=\"http://www.w3.org/2003/05/soap-envelope\">";
const std::string BODY_AND_ENVELOPE_END = "</soap:Body></soap:Envelope>";

std::string readFixture(const std::string& name) {
  std::string folder = __FILE__;
  folder.erase(folder.find_last_of('/'));
  std::ifstream in(folder + "/../../fixtures/soap/" + name, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// An adapter holding the parsed ping reply, and the first item of its return map.
struct PingReply {
  SoapAdapter adapter{"m"};
  TiXmlElement* first = nullptr;

  PingReply() {
    EXPECT_TRUE(adapter.parse(readFixture("ping_reply.xml")));
    first = adapter.getReturnMapForFunction("Ping");
    EXPECT_NE(first, nullptr);
  }
};

std::string textOf(const TiXmlElement* element) {
  return (element != nullptr && element->GetText() != nullptr) ? element->GetText() : "";
}

// The text of the value of `key` in the map `returned` holds, read as the agent
// reads a reply.
std::string valueText(const TiXmlElement* returned, const std::string& key) {
  cf::soap_map::Reader reader;
  const cf::soap_map::Entries map = reader.map(returned, "the reply");
  EXPECT_TRUE(reader.whole()) << reader.damage();
  return reader.textOrEmpty(cf::soap_map::Reader::find(map, key), key);
}

std::string printed(const SoapAdapter& adapter) {
  std::string out = "previous";
  adapter.toString(out);
  return out;
}

TEST(SoapAdapterEnvelope, EmptyRequestIsOneLineWithSelfClosingElement) {
  SoapAdapter adapter("m");
  TiXmlElement* ping = adapter.addElement("Ping", nullptr, nullptr);
  ASSERT_NE(ping, nullptr);
  EXPECT_EQ(printed(adapter), DECLARATION_AND_BODY + "<m:Ping />" + BODY_AND_ENVELOPE_END);
}

TEST(SoapAdapterEnvelope, FreshAdapterPrintsAnEmptySelfClosingBody) {
  SoapAdapter adapter("m");
  EXPECT_EQ(printed(adapter),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>"
            "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\">"
            "<soap:Body xmlns:m=\"http://www.w3.org/2003/05/soap-envelope\" /></soap:Envelope>");
}

TEST(SoapAdapterEnvelope, ParametersAreChildrenInTheOrderAdded) {
  SoapAdapter adapter("m");
  TiXmlElement* request = adapter.addElement("Register", nullptr, nullptr);
  ASSERT_NE(request, nullptr);
  EXPECT_NE(adapter.addElement("computer", "MAC-01", request), nullptr);
  EXPECT_NE(adapter.addElement("user", "a & <b> \"c\"", request), nullptr);
  EXPECT_NE(adapter.addElement("domain", "", request), nullptr);
  EXPECT_EQ(printed(adapter), DECLARATION_AND_BODY +
                                  "<m:Register><m:computer>MAC-01</m:computer>"
                                  "<m:user>a &amp; &lt;b&gt; &quot;c&quot;</m:user>"
                                  "<m:domain /></m:Register>" +
                                  BODY_AND_ENVELOPE_END);
  int children = 0;
  for (TiXmlElement* child = request->FirstChildElement(); child; child = child->NextSiblingElement())
    ++children;
  EXPECT_EQ(children, 3);
}

// The server takes UTF-8 only: a byte that is none is written "\xNN" in place,
// so the rest of the text (an id joined to a name) still reaches it.
TEST(SoapAdapterEnvelope, BytesThatAreNotUtf8AreEscapedAndTheRestKept) {
  struct Case {
    const char* text;
    const char* shown;
    const char* message;
  } cases[] = {
      {"caf\xE9", "caf\\xe9", "Latin-1 byte"},
      {"\xC3(", "\\xc3(", "broken sequence"},
      {"781|Disk\xFF\xFE", "781|Disk\\xff\\xfe", "id joined to a name"},
      {"caf\xC3\xA9", "caf\xC3\xA9", "UTF-8 as it is"},
  };
  for (const Case& c : cases) {
    SoapAdapter adapter("m");
    adapter.addElement("Name", c.text, nullptr);
    EXPECT_EQ(printed(adapter), DECLARATION_AND_BODY + "<m:Name>" + c.shown + "</m:Name>" + BODY_AND_ENVELOPE_END)
        << c.message;
  }
}

TEST(SoapAdapterEnvelope, EmptyTextLeavesTheElementEmpty) {
  const char* const texts[] = {"", nullptr};
  for (const char* text : texts) {
    SoapAdapter adapter("m");
    TiXmlElement* element = adapter.addElement("Name", text, nullptr);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->FirstChild(), nullptr);
    EXPECT_EQ(printed(adapter), DECLARATION_AND_BODY + "<m:Name />" + BODY_AND_ENVELOPE_END);
  }
}

TEST(SoapAdapterEnvelope, EmptyPrefixUsesTheBareName) {
  SoapAdapter adapter("");
  adapter.addElement("Ping", "1", nullptr);
  EXPECT_EQ(printed(adapter), DECLARATION_AND_BODY + "<Ping>1</Ping>" + BODY_AND_ENVELOPE_END);
}

TEST(SoapAdapterParse, MalformedXmlIsLoggedAndLeavesNoDocument) {
  qvp_test::TempRoot root;
  root.enableLog();
  SoapAdapter adapter("m");
  EXPECT_FALSE(adapter.parse("<a><b></a>"));
  EXPECT_NE(root.logText().find("Failed to parse input XML. Error description: Error reading end tag."),
            std::string::npos)
      << root.logText();
  EXPECT_EQ(printed(adapter), "");
  EXPECT_EQ(adapter.addElement("Ping", nullptr, nullptr), nullptr);
  EXPECT_EQ(adapter.getReturnMapForFunction("Ping"), nullptr);
  EXPECT_FALSE(adapter.parse(""));

  // A later good parse gives the adapter a document again.
  EXPECT_TRUE(adapter.parse(readFixture("ping_reply.xml")));
  EXPECT_NE(adapter.getReturnMapForFunction("Ping"), nullptr);
}

// Texts the parser would recurse or loop on without end are refused before it
// sees them, with one line naming what was parsed; texts up to the limits parse.
TEST(SoapAdapterParse, TextsPastTheShapeLimitsAreRefusedUnparsed) {
  const auto nested = [](size_t levels) {
    std::string text;
    for (size_t i = 0; i < levels; ++i) text += "<a>";
    for (size_t i = 0; i < levels; ++i) text += "</a>";
    return text;
  };
  const auto withAttributes = [](size_t count) {
    std::string text = "<a";
    for (size_t i = 0; i < count; ++i) text += " n" + std::to_string(i) + "=\"v\"";
    return text + "/>";
  };
  const auto emptyElements = [](size_t count) {
    std::string text = "<a>";
    for (size_t i = 0; i < count; ++i) text += "<b/>";
    return text + "</a>";
  };
  const cf::XmlShapeLimits limits;
  const struct {
    const char* what;
    std::string text;
    const char* refusal;  // null: parsed
  } cases[] = {
      {"nested as deep as allowed", nested(limits.depth), nullptr},
      {"one level deeper", nested(limits.depth + 1), "elements nested deeper than 256"},
      {"100,000 levels", nested(100000), "elements nested deeper than 256"},
      {"as many attributes as allowed", withAttributes(limits.attributesPerElement), nullptr},
      {"one attribute more", withAttributes(limits.attributesPerElement + 1), "an element with more than 32 attributes"},
      {"100,000 attributes", withAttributes(100000), "an element with more than 32 attributes"},
      {"as many nodes as allowed", emptyElements(limits.nodes - 1), nullptr},
      {"one node more", emptyElements(limits.nodes), "more than 4194304 nodes and attributes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    qvp_test::TempRoot root;
    root.enableLog();
    SoapAdapter adapter("m");
    EXPECT_EQ(adapter.parse(c.text, "Reply to Ping"), c.refusal == nullptr);
    const std::string log = root.logText();
    if (c.refusal == nullptr) {
      EXPECT_EQ(log.find("refused"), std::string::npos) << log;
      continue;
    }
    EXPECT_NE(log.find(std::string("ERROR  Reply to Ping refused unparsed: ") + c.refusal), std::string::npos) << log;
    EXPECT_EQ(log.find("Failed to parse input XML"), std::string::npos) << "never handed to the parser";
    EXPECT_EQ(printed(adapter), "");
    // The shared parse refuses alike and leaves its document in error.
    TiXmlDocument document;
    EXPECT_FALSE(cf::parseXmlText(document, c.text));
    EXPECT_TRUE(document.Error());
    EXPECT_EQ(document.FirstChild(), nullptr);
  }
}

// `text` in a string whose storage goes on, after its end, with `stale`: what a
// reused receive buffer holds. A parser that reads past the end would take it in.
std::string withStaleBytesAfterEnd(const std::string& text, const std::string& stale) {
  std::string buffer = text + '\0' + stale;
  buffer.resize(text.size());
  return buffer;
}

TEST(SoapAdapterParse, TextEndingInsideAUtf8SequenceIsNotReadPastItsEnd) {
  qvp_test::TempRoot root;
  root.enableLog();
  const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  // Each lead byte announces a sequence of 2, 3 or 4 bytes; what lies that far past
  // the end would complete the document.
  struct Case {
    const char* start;
    const char* stale;
    const char* message;
  } cases[] = {
      {"<a>x\xC3", "</a>", "element text, 2-byte lead"},
      {"<a>x\xE3", "y</a>", "element text, 3-byte lead"},
      {"<a>x\xF3", "yy</a>", "element text, 4-byte lead"},
      {"<a b=\"\xC3", "\"/>", "attribute value, 2-byte lead"},
      {"<a b=\"\xE3", "y\"/>", "attribute value, 3-byte lead"},
      {"<a b=\"\xF3", "yy\"/>", "attribute value, 4-byte lead"},
  };
  for (const Case& c : cases) {
    SoapAdapter adapter("m");
    EXPECT_FALSE(adapter.parse(withStaleBytesAfterEnd(declaration + c.start, c.stale))) << c.message;
    EXPECT_EQ(printed(adapter), "") << c.message;
    TiXmlDocument document;
    EXPECT_FALSE(cf::parseXmlText(document, withStaleBytesAfterEnd(declaration + c.start, c.stale))) << c.message;
  }
  EXPECT_NE(root.logText().find("Failed to parse input XML. Error description: "), std::string::npos)
      << root.logText();
}

// The document as printed, or the error and where the parser met it.
std::string parseOutcome(const std::string& text) {
  TiXmlDocument document;
  if (!cf::parseXmlText(document, text)) {
    return "error " + std::to_string(document.ErrorId()) + " at " + std::to_string(document.ErrorRow()) + ":" +
           std::to_string(document.ErrorCol());
  }
  TiXmlPrinter printer;
  document.Accept(&printer);
  return printer.Str();
}

TEST(SoapAdapterParse, ReplyCutAfterALeadByteReadsTheSameWhateverFollowsIt) {
  // A reply cut in the middle of its items, ending in a 4-byte lead byte and two
  // more characters.
  const char cutReply[] =
      "PD94bWwgdmVuPSIiP0E8c29hcDpFb3BlPjxzb2FwOkJvZHk+PG5zMTpHZXRSZXNwb25zZT48cmV0dXJuPjxpdGVtPjxrZXk+YTwva2V5Pjx2"
      "YWx1ZT4xPC92YWx1ZT48L2l0ZW0+PGl0ZW0+PGtleT5hcnI8L2tleT48dmFsdWU+PGl0ZW0+eDwvaXRlbT48aXRlbT48dmFsdWU+eTwvdmFs"
      "dWU+PC9pdGVtPjwvdmFsdWU+a2V5Pjx2YWx1ZT48aXRlbT48aXRlbT48a2V5PnA8L2tleT48dmFsdWU+cTwvdmFsdWU+PC9pdGVtPjwvaXRl"
      "bT48L3ZhbHVlPvMvbg==";
  std::string reply;
  qvp::base64::decode(cutReply, sizeof(cutReply) - 1, reply, false);
  ASSERT_EQ(reply.size(), 256u);
  ASSERT_EQ(reply.substr(reply.size() - 11), "</value>\xF3/n");

  const std::string outcome = parseOutcome(withStaleBytesAfterEnd(reply, std::string(16, '\0')));
  EXPECT_EQ(outcome.compare(0, 6, "error "), 0) << outcome;
  for (const char* stale : {"</value></item></return>", "yyyyyyyy</ns1:GetResponse></soap:Body></soap:Eope>"}) {
    EXPECT_EQ(parseOutcome(withStaleBytesAfterEnd(reply, stale)), outcome) << stale;
  }
  SoapAdapter adapter("m");
  EXPECT_FALSE(adapter.parse(reply));
}

TEST(SoapAdapterParse, SharedParseReadsOutsideTextLikeTheAdapter) {
  TiXmlDocument document;
  ASSERT_TRUE(cf::parseXmlText(document, readFixture("ping_reply.xml")));
  ASSERT_NE(document.RootElement(), nullptr);
  EXPECT_EQ(document.RootElement()->ValueStr(), "SOAP-ENV:Envelope");

  qvp_test::TempRoot root;
  root.enableLog();
  TiXmlDocument broken;
  EXPECT_FALSE(cf::parseXmlText(broken, "<a><b></a>"));
  EXPECT_NE(root.logText().find("Failed to parse input XML. Error description: Error reading end tag."),
            std::string::npos)
      << root.logText();
}

TEST(SoapAdapterParse, WhiteSpaceOfTextValuesIsKeptFromTheFirstParseOn) {
  // Every process starts with the parser condensing white space.
  TiXmlBase::SetCondenseWhiteSpace(true);
  TiXmlDocument before;
  before.Parse("<a>  x   y\n z </a>");
  EXPECT_EQ(textOf(before.RootElement()), "x y z");

  PingReply reply;
  EXPECT_FALSE(TiXmlBase::IsWhiteSpaceCondensed());
  EXPECT_EQ(valueText(reply.adapter.returnOf("Ping"), "description"), "  two  blanks\n\tand a tab ");

  // Documents parsed afterwards, by anyone, keep their white space too.
  TiXmlDocument after;
  after.Parse("<a>  x   y\n z </a>");
  EXPECT_EQ(textOf(after.RootElement()), "  x   y\n z ");
  SoapAdapter second("m");
  ASSERT_TRUE(
      second.parse("<E><B><ns1:PingResponse><return><item><key>k</key><value> v  v </value></item>"
                   "</return></ns1:PingResponse></B></E>"));
  EXPECT_EQ(valueText(second.returnOf("Ping"), "k"), " v  v ");
}

TEST(SoapAdapterReturnMap, FollowsTheResponsePathOfTheFunction) {
  PingReply reply;
  EXPECT_EQ(textOf(reply.first->FirstChildElement("key")), "status");
  EXPECT_EQ(reply.adapter.getReturnMapForFunction("Reprovision"), nullptr);
  EXPECT_EQ(reply.adapter.getReturnMapForFunction("ping"), nullptr);

  struct Case {
    const char* xml;
    const char* message;
  } cases[] = {
      {"<E><B><ns2:PingResponse><return><item/></return></ns2:PingResponse></B></E>", "other prefix"},
      {"<E><B><PingResponse><return><item/></return></PingResponse></B></E>", "no prefix"},
      {"<E><B><ns1:PingResponse><result><item/></result></ns1:PingResponse></B></E>", "no return"},
      {"<E><B><ns1:PingResponse><return><entry/></return></ns1:PingResponse></B></E>", "no item"},
      {"<E><ns1:PingResponse><return><item/></return></ns1:PingResponse></E>", "no body"},
      {"<E><H/><B><ns1:PingResponse><return><item/></return></ns1:PingResponse></B></E>", "body not first"},
  };
  for (const Case& c : cases) {
    SoapAdapter adapter("m");
    ASSERT_TRUE(adapter.parse(c.xml)) << c.message;
    EXPECT_EQ(adapter.getReturnMapForFunction("Ping"), nullptr) << c.message;
  }
  SoapAdapter request("m");
  EXPECT_EQ(request.getReturnMapForFunction("Ping"), nullptr);
}

}  // namespace
