#include "src/dlp/cap/extract/XmlDataFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "support/FilterTestSupport.h"

namespace {

using filter_test::CHUNK_SIZES;
using filter_test::runFilter;

// The tokenizer with its hooks recorded: "<name|attr,attr|/>" for start tags
// (the last part when selfClosing), "</name>" for end tags.
class RecordingXmlFilter : public cf::XmlDataFilter {
 public:
  RecordingXmlFilter() : cf::XmlDataFilter(cf::FilterSettings()) {}

  std::vector<std::string> events;
  std::string lookUp;        // an attribute looked up at every start tag
  std::vector<std::string> lookedUp;
  std::string suppressInside;  // text inside elements of this name is not written
  std::string writeAtStart;    // written by every start hook

  const std::vector<std::string>& attributes() const { return attributes_; }

 protected:
  void startElement(const char* outStart, size_t outSize, char*& outCursor, cf::FilterChainState&,
                    bool selfClosing) override {
    std::string event = "<" + tagName_ + "|";
    for (size_t i = 0; i < attributes_.size(); ++i) event += (i > 0 ? "," : "") + attributes_[i];
    events.push_back(event + (selfClosing ? "|/>" : "|>"));
    if (!lookUp.empty()) {
      std::string value;
      lookedUp.push_back(getAttributeValue(lookUp.c_str(), value) ? value : "(none)");
    }
    if (!suppressInside.empty() && tagName_ == suppressInside) suppressText_ = true;
    writeText(outStart, outSize, outCursor, writeAtStart);
  }
  void endElement(const char*, size_t, char*&, cf::FilterChainState&) override {
    events.push_back(tagName_ + ">");
    if (!suppressInside.empty() && tagName_ == "/" + suppressInside) suppressText_ = false;
  }
};

std::string withoutWhiteSpace(std::string text) {
  text.erase(std::remove_if(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; }),
             text.end());
  return text;
}

struct TokenizerCase {
  const char* name;
  std::string input;
  std::string text;
  std::vector<std::string> events;
};

// Chunks cut the output into calls, and a call's output never begins with white
// space: below the input's size only the words are sure to come out the same.
// The tags and their attributes never depend on the chunking.
const std::vector<TokenizerCase>& tokenizerCases() {
  static const std::vector<TokenizerCase> cases = {
      {"CollapsesWhiteSpaceToTheFirstByteOfARun", "<p>Hello   world\n\t and\n  more</p>", "Hello world\nand\nmore",
       {"<p||>", "/p>"}},
      {"NeverBeginsWithWhiteSpace", "  \n<p>  x</p>", "x", {"<p||>", "/p>"}},
      {"ReadsQuotedAttributes", "<a x='1' y = '2'>t</a>", "t", {"<a|x=1,y=2|>", "/a>"}},
      {"NamesASlashEndedTagWithItsSlash", "<br/>a<br />b", "ab", {"<br/||>", "<br/||>"}},
      {"SelfClosingFollowsAnAttributeValue", "<a b='c'/>x", "x", {"<a|b=c|/>"}},
      {"EndsAnAttributeWithoutValueAtTheTagsEnd", "<img alt>text", "text", {"<img|alt|>"}},
      {"JoinsTheNamesOfAttributesWithoutValues", "<input a b c='d'>", "", {"<input|abc=d|>"}},
      {"SkipsAComment", "a<!-- note -->b", "ab", {}},
      {"TakesACommentWithoutSpaceAsATag", "a<!--note-->b", "ab", {"<!--note--||>"}},
      {"EndsACommentAtAnyClosingBracket", "<!-- a > b -->c", "b -->c", {}},
      {"ReadsTheXmlDeclaration", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r>t</r>", "t",
       {"<?xml|version=1.0,encoding=UTF-8|>", "<r||>", "/r>"}},
      {"SkipsTheDoctypeSubset", "<!DOCTYPE x [<!ENTITY a \"b\"> <!ELEMENT x ANY>]><x>t</x>", "t",
       {"<!DOCTYPE||>", "<x||>", "/x>"}},
      {"KeepsAClosingBracketInsideQuotes", "<a title=\"x>y\">t</a>", "t", {"<a|title=x>y|>", "/a>"}},
      {"EndsAValueAtAQuoteOfEitherKind", "<a t=\"it's\">x</a>", "x", {"<a|t=it,s\"|>", "/a>"}},
      {"EndsAnUnquotedValueAtWhiteSpaceOrTheTagsEnd", "<td width=100 nowrap>cell</td><td h=2>x", "cellx",
       {"<td|width=100,nowrap|>", "/td>", "<td|h=2|>"}},
      {"KeepsEntitiesAsWritten", "<p>a &amp; b &#169;</p>", "a &amp; b &#169;", {"<p||>", "/p>"}},
      {"CallsNoHookForAnEmptyName", "<>a< b='c'>d", "ad", {}},
      {"TakesNamespacedNames", "<w:t xml:space=\"preserve\">x</w:t>", "x",
       {"<w:t|xml:space=preserve|>", "/w:t>"}},
      {"WritesNothingForOnlyMarkup", "<a><b/></a>", "", {"<a||>", "<b/||>", "/a>"}},
  };
  return cases;
}

TEST(XmlDataFilterTokenizing, TextAndTagsAtEveryChunkSize) {
  for (const TokenizerCase& c : tokenizerCases()) {
    for (size_t chunk : CHUNK_SIZES) {
      SCOPED_TRACE(std::string(c.name) + " at chunk " + std::to_string(chunk));
      RecordingXmlFilter filter;
      const filter_test::FilterRun run = runFilter(filter, c.input, chunk);
      EXPECT_FALSE(run.stalled);
      EXPECT_EQ(run.failures, 0);
      EXPECT_EQ(filter.events, c.events);
      if (chunk >= c.input.size()) {
        EXPECT_EQ(run.output, c.text);
      } else {
        EXPECT_EQ(withoutWhiteSpace(run.output), withoutWhiteSpace(c.text));
      }
    }
  }
}

TEST(XmlDataFilterTokenizing, FindsAttributeValuesByName) {
  struct Case {
    const char* lookUp;
    std::vector<std::string> values;
  };
  const std::string input = "<a x='1' y = '2' xy='3'><b xmlns:w=\"urn:w\" w='4'/></a>";
  const Case cases[] = {
      {"y", {"2", "(none)"}},
      {"x", {"1", "(none)"}},
      {"xy", {"3", "(none)"}},
      {"w", {"(none)", "4"}},
      {"xmlns:w", {"(none)", "urn:w"}},
      {"z", {"(none)", "(none)"}},
  };
  for (const Case& c : cases) {
    for (size_t chunk : CHUNK_SIZES) {
      SCOPED_TRACE(std::string(c.lookUp) + " at chunk " + std::to_string(chunk));
      RecordingXmlFilter filter;
      filter.lookUp = c.lookUp;
      runFilter(filter, input, chunk);
      EXPECT_EQ(filter.lookedUp, c.values);
    }
  }
}

TEST(XmlDataFilterTokenizing, DropsWhiteSpaceAtTheStartOfEveryCall) {
  RecordingXmlFilter filter;
  // The calls see "ab", " c" and "d": the space begins a call's output.
  EXPECT_EQ(runFilter(filter, "ab cd", 2).output, "abcd");
  RecordingXmlFilter whole;
  EXPECT_EQ(runFilter(whole, "ab cd", 5).output, "ab cd");
}

TEST(XmlDataFilterTokenizing, SkipsAByteOrderMarkOnlyInAFirstWindowOfThreeBytes) {
  const std::string input = "\xEF\xBB\xBFhi <b>x</b>";
  RecordingXmlFilter filter;
  EXPECT_EQ(runFilter(filter, input, 3).output, "hi x");
  RecordingXmlFilter whole;
  EXPECT_EQ(runFilter(whole, input, 4096).output, "hi x");
  RecordingXmlFilter bytewise;
  EXPECT_EQ(runFilter(bytewise, input, 1).output, "\xEF\xBB\xBFhix");
  RecordingXmlFilter later;
  EXPECT_EQ(runFilter(later, "a\xEF\xBB\xBF", 4096).output, "a\xEF\xBB\xBF");
}

TEST(XmlDataFilterOutput, ReadsAWindowOfAtMostTheOutputSize) {
  RecordingXmlFilter filter;
  const std::string input = "<p>abcdefghij</p>";
  const filter_test::FilterRun run = runFilter(filter, input, input.size(), 4);
  EXPECT_EQ(run.output, "abcdefghij");
  EXPECT_EQ(run.calls, 5);  // 17 bytes in windows of 4
}

TEST(XmlDataFilterOutput, StopsAtTheByteThatFindsTheOutputFull) {
  RecordingXmlFilter filter;
  filter.writeAtStart = "XXXX";
  const filter_test::FilterRun run = runFilter(filter, "<a>bc", 5, 4);
  EXPECT_FALSE(run.stalled);
  EXPECT_EQ(run.output, "XXXXbc");
  EXPECT_EQ(run.calls, 2);
}

TEST(XmlDataFilterOutput, HooksNeverWriteBeyondTheOutput) {
  RecordingXmlFilter filter;
  filter.writeAtStart = std::string(100, 'W');
  const filter_test::FilterRun run = runFilter(filter, "<a>b<a>c", 4096, 16);
  EXPECT_EQ(run.output, std::string(16, 'W') + "b" + std::string(15, 'W') + "c");
}

TEST(XmlDataFilterOutput, WritesNoTextWhileSuppressed) {
  for (size_t chunk : CHUNK_SIZES) {
    SCOPED_TRACE(chunk);
    RecordingXmlFilter filter;
    filter.suppressInside = "skip";
    EXPECT_EQ(runFilter(filter, "<k>a</k><skip>hidden<b>also</b></skip><k>c</k>", chunk).output, "ac");
  }
}

TEST(XmlDataFilterLifecycle, FinalUpdateReturnsToText) {
  RecordingXmlFilter filter;
  const filter_test::FilterRun first = runFilter(filter, "a<b x='unfinished", 4096);
  EXPECT_EQ(first.output, "a");
  EXPECT_TRUE(filter.events.empty());
  const filter_test::FilterRun second = runFilter(filter, "text<c>", 4096);
  EXPECT_EQ(second.output, "text");
  EXPECT_EQ(filter.events, std::vector<std::string>{"<c||>"});
}

TEST(XmlDataFilterLifecycle, FinalUpdateWritesNothing) {
  RecordingXmlFilter filter;
  char out[8];
  cf::FilterChainState state;
  EXPECT_EQ(filter.finalUpdate(out, sizeof(out), state), 0);
  EXPECT_EQ(state.flags, 0);
}

TEST(XmlDataFilterLifecycle, KeepsABoundedPartOfAnEndlessTag) {
  RecordingXmlFilter filter;
  const std::string input = "<a v='" + std::string(3u << 20, 'x') + "' w='1'>after";
  const filter_test::FilterRun run = runFilter(filter, input, 65536);
  EXPECT_EQ(run.output, "after");
  ASSERT_EQ(filter.events.size(), 1u);
  EXPECT_LE(filter.events[0].size(), (1u << 20) + 16);
  EXPECT_EQ(filter.events[0].compare(0, 7, "<a|v=xx"), 0);
}

struct SgmlCase {
  const char* name;
  std::string data;
  const char* mime;
  bool sgml;
};

TEST(XmlDataFilterDetection, RecognisesMarkup) {
  const std::string xmlns = "<root xmlns=\"urn:example\">text of the root</root>";
  const SgmlCase cases[] = {
      {"DeclarationOfFourteenBytesAlone", "<?xml version=", nullptr, false},
      {"DeclarationWithVersion", "<?xml version=\"1.0\"?><a/>", nullptr, true},
      {"DeclarationAfterByteOrderMarkAndWhiteSpace", "\xEF\xBB\xBF \r\n\t<?xml version=\"1.0\"?>", nullptr, true},
      {"HtmlDoctype", "<!DOCTYPE html><html><body>x", nullptr, true},
      {"XhtmlRoot", "<html xmlns=\"http://www.w3.org/1999/xhtml\">", nullptr, true},
      {"HtmlTagThenWhiteSpace", "<html>\n<body>hello there", nullptr, true},
      {"HtmlTagThenTag", "<html><body>hello there", nullptr, true},
      {"HtmlTagThenText", "<html>hello body there", "text/html", false},
      {"TextBeforeTheMarkup", "hello <?xml version=\"1.0\"?>", nullptr, false},
      {"NamespaceWithPlainText", xmlns, "text/plain", true},
      {"NamespaceWithoutType", xmlns, nullptr, false},
      {"NamespaceWithOtherType", xmlns, "application/pdf", false},
      {"XmlWordForHtml", "<root xml:lang=\"en\">some text</root>", "text/html", true},
      {"XmlWordForXml", "<root xml:lang=\"en\">some text</root>", "application/xml", true},
      {"XmlWordIsNoNamespace", "<root xml:lang=\"en\">some text</root>", "text/plain", false},
      {"NoEndOfTheFirstTag", "<root xmlns=\"urn:example\" a=\"b\"", "text/plain", false},
      {"NamespaceOnlyInALaterTag", "<a>some text <b xmlns='urn:x'/>", "text/plain", false},
      {"MarkupBeyondTheWindow", std::string(2040, ' ') + "<?xml version=\"1.0\"?>", nullptr, false},
      // Which reader a page gets never hangs on the letter case of its markup.
      {"LowerCaseDoctype", "<!doctype html><html><body>x", nullptr, true},
      {"Html4Doctype", "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\">", nullptr, true},
      {"UpperCaseHtmlTag", "<HTML>\n<BODY>hello there", nullptr, true},
      {"UpperCaseXhtmlRoot", "<HTML xmlns=\"http://www.w3.org/1999/xhtml\">", nullptr, true},
  };
  for (const SgmlCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cf::isSgmlContent(c.data.data(), c.data.size(), c.mime), c.sgml);
  }
}

std::string exchangeResponse(const std::string& body) {
  std::string head =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
      "<s:Body><m:GetItemResponse xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\" "
      "xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\">";
  return head + body;
}

TEST(XmlDataFilterDetection, RecognisesExchangeMailContent) {
  const std::string padding(400, ' ');
  const std::string mail = exchangeResponse(padding + "<t:MimeContent CharacterSet=\"UTF-8\">RnJvbTo=</t:MimeContent>");
  const std::string late = std::string(300, ' ') + mail;
  std::string afterNul = exchangeResponse(padding + std::string(1, '\0') + "<t:MimeContent>x</t:MimeContent>");
  const std::string noMime = exchangeResponse(padding + "<t:Subject>x</t:Subject>");
  struct Case {
    const char* name;
    std::string data;
    size_t len;
    bool mail;
  };
  const Case cases[] = {
      {"Response", mail, mail.size(), true},
      {"ShorterThan512", mail, 511, false},
      {"NamespaceBeyond511", late, late.size(), false},
      {"MimeContentAfterANul", afterNul, afterNul.size(), false},
      {"NoMimeContent", noMime, noMime.size(), false},
      // The caller's buffer ends at its length even when more bytes follow.
      {"MimeContentBeyondTheLength", mail, mail.find(":MimeContent") + 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cf::isValidHttpsMailContent(c.data.data(), c.len), c.mail);
  }
}

}  // namespace
