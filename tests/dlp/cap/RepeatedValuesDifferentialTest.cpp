// The cut of repeated values read against the text parsed whole, over random
// texts built from the pieces where the pre-parse reading and the parser are
// most likely to part: entities (one whose ';' is far away or missing, a
// reference to 0 or past the last code point), character data, comments,
// unknown markup and processing instructions that hold what looks like a value,
// quoted '>' and '<' in attributes, UTF-8 lead bytes that take the next bytes
// along, byte-order marks, NUL bytes, declarations inside and between elements,
// values inside values, the same value in different surroundings.
//
// What the loader relies on: a text the parser refuses whole is never read
// through its cut (the loader parses the cut first and takes it when it holds
// the elements the cut counted), and a text it reads whole reads the same,
// element for element, through the cut.

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "src/dlp/cap/RepeatedValues.h"
#include "src/dlp/cap/SoapAdapter.h"
#include "src/dlp/cap/SoapMapReader.h"

namespace {

void describe(const TiXmlNode* node, const cf::soap_map::Reader& reader, std::string& out) {
  out += std::to_string(node->Type()) + ":" + node->ValueStr();
  const TiXmlNode* children = node;
  if (const TiXmlElement* element = node->ToElement()) {
    for (const TiXmlAttribute* attribute = element->FirstAttribute(); attribute != nullptr;
         attribute = attribute->Next()) {
      out += " " + attribute->NameTStr() + "=" + attribute->ValueStr();
    }
    children = reader.resolved(element);
  }
  if (const TiXmlText* text = node->ToText()) out += text->CDATA() ? "[cdata]" : "";
  out += "{";
  for (const TiXmlNode* child = children->FirstChild(); child != nullptr; child = child->NextSibling()) {
    describe(child, reader, out);
  }
  out += "}";
}

// Pieces of content, many of them hostile to a reading that does not follow
// the parser step for step.
const std::vector<std::string>& contentPieces() {
  static const std::vector<std::string> pieces = {
      "word", "secret", " ", "\n", "\r\n", "\t", "\f", "\v",
      "&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "&unknown;", "&", "&#", "&#x", "&#;", "&#x;",
      "&#0;", "&#x0;", "&#256;", "&#65;", "&#x41;", "&#x200000;", "&#xa1;", "&#99999999999999999999;",
      "&#x41", "&#65", "&#1a;",  // a reference without its ';' here, maybe with one later
      ";", "x;", "41;",
      "<![CDATA[<value>in cdata</value>]]>", "<![CDATA[]]>", "<![CDATA[]]]>", "<![CDATA[a]]>",
      "<!--<value>in comment</value>-->", "<!---->", "<!-- - -->", "<!--->-->",
      "<?pi <value>in pi</value> ?>", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>",
      "<?xml encoding='UTF-8'?>", "<?xml version='1>0'?>", "<?XML?>",
      "<!DOCTYPE d [<!ELEMENT value ANY>]>", "<!x>", "<!>", "<!", "<? ?>",
      "<b/>", "<b></b>", "<b>t</b>", "<b a=\"1\"/>", "<b a='>'>x</b>", "<b a=\"<value>\">y</b>",
      "<b a=bare>z</b>", "<b a=\"1\" a=\"2\"/>", "<ns:value>n</ns:value>", "<valueX>v</valueX>",
      "<value >sp</value >", "<value\n>nl</value\n>", "<value/>", "<value a=\"x>y\">q</value>",
      "<value a='<'>r</value>", "<_v>u</_v>", "<b>", "</b>", "</value>", "<", ">", "]]>", "-->",
      "\xc3\xa9", "\xc3", "\xe2\x82", "\xe2\x82\xac", "\xf0", "\xf0\x9f\x98\x80", "\xef\xbb\xbf", "\xef\xbf\xbe",
      "\xff", "\x80", std::string(1, '\0'), "\x01",
      "<item><key>k</key><value>v</value></item>", "<item>w</item>",
  };
  return pieces;
}

// Pieces that keep a text well formed, so that more texts are cut.
const std::vector<std::string>& wellFormedPieces() {
  static const std::vector<std::string> pieces = {
      "word", " ", "\n", "\r\n", "\t", "&amp;", "&lt;", "&#65;", "&#x41;", "&#xa1;", "&#0;", "&#256;", "&#x200000;",
      "&unknown;", "&", "41;", "<![CDATA[<value>in cdata</value>]]>", "<!--<value>in comment</value>-->",
      "<?pi <value>in pi</value> ?>", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "<b/>", "<b>t</b>",
      "<b a='>'>x</b>", "<b a=\"<value>\">y</b>", "<b a=bare>z</b>", "<ns:value>n</ns:value>", "<value/>",
      "<value a=\"x>y\">q</value>", "<value >sp</value >", "\xc3\xa9", "\xe2\x82\xac", "\xef\xbb\xbf",
      "<item><key>k</key><value>v</value></item>", "<item>w</item>", "<!DOCTYPE d>", "\xc3</value>"};
  return pieces;
}

class TextMaker {
 public:
  TextMaker(unsigned seed, bool wellFormed) : random_(seed), wellFormed_(wellFormed) {}

  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

  std::string content(std::size_t pieces) {
    std::string out;
    const std::vector<std::string>& from = wellFormed_ && pick(8) != 0 ? wellFormedPieces() : contentPieces();
    for (std::size_t i = 0; i < pieces; ++i) out += from[pick(from.size())];
    return out;
  }

  // A value that is likely to be repeated: mostly well formed, sometimes not.
  std::string valueContent() {
    std::string inner = content(1 + pick(6));
    if (pick(3) == 0) inner += "<value>" + content(1 + pick(4)) + "</value>";
    if (pick(4) == 0) inner = "<item>" + inner + "</item><item>" + content(1 + pick(3)) + "</item>";
    return inner;
  }

  std::string startTag() {
    static const char* const tags[] = {"<value>", "<value >", "<value\n>", "<value a=\"1\">", "<value a='>'>",
                                       "<value a=\"&#x41;\">", "<value a=b>", "<value xmlns:n=\"u\">"};
    return tags[pick(sizeof(tags) / sizeof(tags[0]))];
  }
  std::string endTag() {
    static const char* const tags[] = {"</value>", "</value >", "</value\n>", "</value\t>"};
    return tags[pick(sizeof(tags) / sizeof(tags[0]))];
  }

  std::string text() {
    std::vector<std::string> values;
    const std::size_t distinct = 1 + pick(3);
    for (std::size_t i = 0; i < distinct; ++i) values.push_back(valueContent());
    std::string body;
    const std::size_t parts = 2 + pick(8);
    for (std::size_t i = 0; i < parts; ++i) {
      switch (pick(6)) {
        case 0:
        case 1:
        case 2: {
          // A repeat, in a surrounding of its own.
          const std::string& value = values[pick(values.size())];
          std::string piece = startTag() + value + endTag();
          if (pick(2) == 0) piece = "<item><key>k" + std::to_string(i) + "</key>" + piece + "</item>";
          if (pick(4) == 0) piece = "<value>" + piece + content(pick(2)) + "</value>";
          body += piece;
          break;
        }
        case 3:
          // A value holding a repeat of itself cannot be; one holding another
          // value's repeat can.
          body += startTag() + values[pick(values.size())] + startTag() + values[pick(values.size())] + endTag() +
                  endTag();
          break;
        default:
          body += content(1 + pick(3));
          break;
      }
    }
    std::string prolog;
    switch (pick(6)) {
      case 0:
        prolog = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
        break;
      case 1:
        prolog = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";
        break;
      case 2:
        prolog = "\xef\xbb\xbf";
        break;
      case 3:
        prolog = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>";
        break;
      default:
        break;
    }
    std::string epilog;
    if (pick(4) == 0) epilog = content(1 + pick(3));
    if (pick(4) == 0) epilog += "<r2>" + startTag() + values[0] + endTag() + "</r2>";
    return prolog + "<root>" + body + "</root>" + epilog;
  }

 private:
  std::mt19937 random_;
  bool wellFormed_;
};

struct Outcome {
  std::size_t cuts = 0;
  std::size_t wholeRefusedCutRefused = 0;
  std::size_t bothRead = 0;
  std::size_t refusedUncut = 0;
  std::vector<std::string> broken;
};

void tryText(const std::string& text, std::size_t minimumBytes, Outcome& outcome) {
  const auto cut = cf::cutRepeatedValues(text, minimumBytes);
  if (!cut) {
    TiXmlDocument whole;
    if (!cf::parseXmlText(whole, text)) ++outcome.refusedUncut;
    return;
  }
  ++outcome.cuts;
  TiXmlDocument whole;
  const bool wholeReads = cf::parseXmlText(whole, text);
  TiXmlDocument parsed;
  cf::soap_map::Repeats repeats;
  // As the loader takes it: the cut parses, and holds what the cut counted.
  const bool cutTaken = cf::parseXmlText(parsed, cut->text) && cf::findRepeats(parsed, *cut, repeats);
  if (!wholeReads) {
    if (cutTaken) {
      outcome.broken.push_back("refused whole, read through the cut: " + text);
    } else {
      ++outcome.wholeRefusedCutRefused;
    }
    return;
  }
  if (!cutTaken) return;  // the loader parses the text whole
  std::string wholeView;
  describe(&whole, cf::soap_map::Reader(), wholeView);
  std::string cutView;
  describe(&parsed, cf::soap_map::Reader(&repeats), cutView);
  if (wholeView != cutView) {
    outcome.broken.push_back("reads otherwise through the cut: " + text);
  } else {
    ++outcome.bothRead;
  }
}

std::string printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      snprintf(escaped, sizeof(escaped), "\\x%02x", c);
      out += escaped;
    }
  }
  return out;
}

TEST(RepeatedValuesDifferential, RandomHostileTextsReadAsParsedWholeOrAreRefused) {
  TiXmlBase::SetCondenseWhiteSpace(false);
  Outcome outcome;
  for (unsigned seed = 1; seed <= 300000 && outcome.broken.size() < 5; ++seed) {
    TextMaker maker(seed, seed % 2 == 0);
    tryText(maker.text(), 4, outcome);
  }
  std::string report;
  for (const std::string& broken : outcome.broken) report += printable(broken) + "\n";
  EXPECT_TRUE(outcome.broken.empty()) << report;
  // The table reached both sides.
  EXPECT_GT(outcome.bothRead, 1000u);
  EXPECT_GT(outcome.refusedUncut, 1000u);
  std::printf("cuts %zu, read the same %zu, refused both ways %zu, refused and not cut %zu\n", outcome.cuts,
              outcome.bothRead, outcome.wholeRefusedCutRefused, outcome.refusedUncut);
}

// Targeted forms, each with a value of the size the loader cuts at.
TEST(RepeatedValuesDifferential, TargetedHostileTexts) {
  TiXmlBase::SetCondenseWhiteSpace(false);
  std::string words;
  for (int i = 0; i < 80; ++i) words += "<item>confidential-" + std::to_string(i) + "</item>";
  const std::string v = "<value>" + words + "</value>";
  const auto item = [](const std::string& key, const std::string& value) {
    return "<item><key>" + key + "</key>" + value + "</item>";
  };
  const std::vector<std::pair<const char*, std::string>> texts = {
      {"plain", "<r>" + item("a", v) + item("b", v) + "</r>"},
      {"copy ends in a lead byte",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r>" + item("a", "<value>" + words + "\xc3</value></value>") +
           item("b", "<value>" + words + "\xc3</value></value>") + "</r>"},
      {"copy ends in a reference without ';'",
       "<r>" + item("a", "<value>" + words + "&#x41</value>") + item("b", "<value>" + words + "&#x41</value>") +
           ";</r>"},
      {"reference whose ';' is after the copy",
       "<r>" + item("a", v) + "&#65" + item("b", v) + ";</r>"},
      {"NUL inside the copy", "<r>" + item("a", v) + item("b", "<value>" + words + std::string(1, '\0') + "</value>") +
                                  "</r>"},
      {"NUL inside both", "<r>" + item("a", "<value>" + words + std::string(1, '\0') + "</value>") +
                              item("b", "<value>" + words + std::string(1, '\0') + "</value>") + "</r>"},
      {"copy in a comment", "<r>" + item("a", v) + "<!--" + item("b", v) + "--></r>"},
      {"copy in CDATA", "<r>" + item("a", v) + "<![CDATA[" + item("b", v) + "]]></r>"},
      {"copy in unknown markup", "<r>" + item("a", v) + "<!DOCTYPE x " + item("b", v) + "></r>"},
      {"copy after a declaration in the root",
       "<r>" + item("a", v) + "<?xml encoding=\"ISO-8859-1\"?>" + item("b", v) + "</r>"},
      {"copy inside a quoted attribute",
       "<r>" + item("a", v) + "<b a=\"" + item("b", v) + "\"/></r>"},
      {"copy with an attribute holding '>'",
       "<r>" + item("a", v) + item("b", "<value a=\"x>y\">" + words + "</value>") + "</r>"},
      {"copy nested in the original's parent value",
       "<r>" + item("a", "<value>" + words + "</value>") + item("b", "<value>" + item("c", v) + "</value>") +
           item("d", "<value>" + item("c", v) + "</value>") + "</r>"},
      {"the original not closed before the copy",
       "<r>" + item("a", "<value>" + words) + item("b", v) + "</value></item></r>"},
      {"a copy of a value holding an unclosed element",
       "<r>" + item("a", "<value>" + words + "<b></value>") + item("b", "<value>" + words + "<b></value>") + "</r>"},
      {"the root closed early, then a second root",
       "<r>" + item("a", v) + "</r><r>" + item("b", v) + "</r>"},
      {"copy in a latin-1 document",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>" + item("a", "<value>\xe9" + words + "</value>") +
           item("b", "<value>\xe9" + words + "</value>") + "</r>"},
      {"mismatched end tag after the copy", "<r>" + item("a", v) + item("b", v + "</x>") + "</r>"},
  };
  for (const auto& [name, text] : texts) {
    SCOPED_TRACE(name);
    Outcome outcome;
    tryText(text, 1024, outcome);
    std::printf("%s: %s\n", name, outcome.cuts != 0 ? (outcome.bothRead != 0 ? "cut, reads the same" : "cut, refused")
                                                       : (outcome.refusedUncut != 0 ? "refused, not cut" : "not cut"));
    EXPECT_TRUE(outcome.broken.empty()) << printable(outcome.broken.empty() ? "" : outcome.broken[0]);
  }
}

}  // namespace
