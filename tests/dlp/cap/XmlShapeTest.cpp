#include "src/dlp/cap/XmlShape.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <string>
#include <vector>

namespace {

using cf::measureXmlShape;
using cf::XmlShape;
using cf::XmlShapeLimits;
using cf::XmlShapeRefusal;
using cf::XmlTextEncoding;

// What TinyXML builds from `text`, handed over as the shared parse hands it.
struct Built {
  bool error = false;
  size_t elements = 0;
  size_t deepest = 0;
};

void countElements(const TiXmlNode* node, size_t depth, Built& built) {
  for (const TiXmlElement* child = node->FirstChildElement(); child != nullptr; child = child->NextSiblingElement()) {
    ++built.elements;
    if (depth + 1 > built.deepest) built.deepest = depth + 1;
    countElements(child, depth + 1, built);
  }
}

Built build(const std::string& text) {
  std::string padded = text;
  padded.append(4, '\0');
  TiXmlBase::SetCondenseWhiteSpace(false);
  TiXmlDocument document;
  document.Parse(padded.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
  Built built;
  built.error = document.Error();
  countElements(&document, 0, built);
  return built;
}

// Where the parser would find structure a careless reading misses, or miss
// structure a careless reading finds: each row is read as the parser reads it.
TEST(XmlShape, ReadsWhatTheParserBuilds) {
  const struct {
    const char* what;
    std::string text;
    size_t elements;
    size_t deepest;
    bool malformed;
    XmlTextEncoding rootEncoding;
  } cases[] = {
      {"plain nesting", "<a><b><c/></b><b/></a>", 4, 3, false, XmlTextEncoding::UNKNOWN},
      {"a quoted '>' does not end the declaration", "<?xml version=\"><!--\"?><a><b><c/></b></a>-->", 3, 3, false,
       XmlTextEncoding::UTF8},
      {"in UTF-8 a lead byte carries the '<' after it along",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xe0<!--<b><c></c></b>--></a>", 3, 3, false,
       XmlTextEncoding::UTF8},
      {"a byte-order mark makes it UTF-8", "\xef\xbb\xbf<a>\xf0<!--x<b/>-->y</a>", 2, 2, false, XmlTextEncoding::UTF8},
      {"outside UTF-8 a lead byte is one byte",
       "<?xml encoding=\"latin1\"?><a>\xe0<!--<b><c></c></b>--></a>", 1, 1, false, XmlTextEncoding::LEGACY},
      {"a character reference keeps its low byte", "<?xml encoding=\"&#341;TF-8\"?><a>\xe0<!--<b/>--></a>", 2, 2,
       false, XmlTextEncoding::UTF8},
      {"the encoding's name is compared by its start", "<?xml encoding=\"utf8x\"?><a>\xe0<b>x</b></a>", 1, 1, true,
       XmlTextEncoding::UTF8},
      {"a lead byte steps over a NUL", std::string("<?xml?><a>\xe0\0xx<b></b></a>", 26), 2, 2, false,
       XmlTextEncoding::UTF8},
      {"character data hides markup", "<a><![CDATA[x<b>]]><c/></a>", 2, 2, false, XmlTextEncoding::UNKNOWN},
      {"the top level ends at the first text", "<!-- c --><?foo bar?><a/>trailing<b/>", 1, 1, false,
       XmlTextEncoding::UNKNOWN},
      {"a byte-order mark before a name is skipped", "<?xml?><\xef\xbb\xbf" "a></a>", 1, 1, false,
       XmlTextEncoding::UTF8},
      {"the same attribute twice", "<a><b x=\"1\" x=\"2\"/></a>", 2, 2, true, XmlTextEncoding::UNKNOWN},
      {"an unclosed element", "<a><b>", 2, 2, true, XmlTextEncoding::UNKNOWN},
      {"a wrong end tag", "<a><b></a>", 2, 2, true, XmlTextEncoding::UNKNOWN},
      {"nothing but blanks", "  \n", 0, 0, true, XmlTextEncoding::UNKNOWN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const XmlShape shape = measureXmlShape(c.text, XmlShapeLimits());
    EXPECT_EQ(shape.refusal, XmlShapeRefusal::NONE);
    EXPECT_EQ(shape.elements, c.elements);
    EXPECT_EQ(shape.deepest, c.deepest);
    EXPECT_EQ(shape.malformed, c.malformed);
    if (c.elements != 0) EXPECT_EQ(shape.rootEncoding, c.rootEncoding);
    const Built built = build(c.text);
    EXPECT_EQ(built.error, shape.malformed);
    EXPECT_EQ(built.elements, shape.elements);
    EXPECT_EQ(built.deepest, shape.deepest);
  }
}

// The reading stops at the first limit it passes, so what it reads of a huge
// text is bounded too.
TEST(XmlShape, StopsAtTheFirstLimitPassed) {
  XmlShapeLimits limits;
  limits.depth = 3;
  limits.attributesPerElement = 2;
  limits.nodes = 10;
  const struct {
    const char* what;
    std::string text;
    XmlShapeRefusal refusal;
  } cases[] = {
      {"deep", "<a><b><c><d/></c></b></a>", XmlShapeRefusal::TOO_DEEP},
      {"deep even when empty", "<a><b><c/><c><d/></c></b></a>", XmlShapeRefusal::TOO_DEEP},
      {"wide", "<a x='1' y='2' z='3'/>", XmlShapeRefusal::TOO_MANY_ATTRIBUTES},
      {"many", "<a><b/><b/><b/><b/><b/><b/><b/><b/><b/><b/></a>", XmlShapeRefusal::TOO_MANY_NODES},
      {"many texts and comments count", "<a>x<!---->x<!---->x<!---->x<!---->x<!----></a>",
       XmlShapeRefusal::TOO_MANY_NODES},
      {"within every limit", "<a x='1' y='2'><b><c/></b>text</a>", XmlShapeRefusal::NONE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(measureXmlShape(c.text, limits).refusal, c.refusal);
  }
}

// The elements the reading passes, with where each begins and ends: what a
// reader of one part of a large reply cuts the text by.
TEST(XmlShape, TellsWhereEachElementBeginsAndEnds) {
  class Recorder : public cf::XmlElementObserver {
   public:
    explicit Recorder(const std::string& text) : text_(text) {}
    void elementStarted(size_t depth, const char* name, size_t nameLength, size_t tagStart) override {
      starts_.push_back(tagStart);
      seen.push_back(std::to_string(depth) + ":" + std::string(name, nameLength));
    }
    void elementEnded(size_t depth, size_t contentStart, size_t contentEnd, size_t tagEnd) override {
      seen.push_back(std::to_string(depth) + ":[" + text_.substr(contentStart, contentEnd - contentStart) + "]" +
                     text_.substr(tagEnd));
    }
    std::vector<std::string> seen;

   private:
    const std::string& text_;
    std::vector<size_t> starts_;
  };
  const std::string text = "<r><item><key>k</key><value x='>'/></item></r >";
  Recorder recorder(text);
  EXPECT_FALSE(measureXmlShape(text, XmlShapeLimits(), &recorder).malformed);
  EXPECT_EQ(recorder.seen, (std::vector<std::string>{
                               "1:r",
                               "2:item",
                               "3:key",
                               "3:[k]<value x='>'/></item></r >",
                               "3:value",
                               "3:[]</item></r >",
                               "2:[<key>k</key><value x='>'/>]</r >",
                               "1:[<item><key>k</key><value x='>'/></item>]",
                           }));
}

}  // namespace
