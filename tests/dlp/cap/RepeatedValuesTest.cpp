#include "src/dlp/cap/RepeatedValues.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <functional>
#include <string>
#include <vector>

#include "src/dlp/cap/SoapAdapter.h"
#include "src/dlp/cap/SoapMapReader.h"

namespace {

using cf::soap_map::Reader;
using cf::soap_map::Value;

// A list of `count` words, each long enough that a few make a value worth
// sharing.
std::string wordItems(const std::string& stem, int count) {
  std::string items;
  for (int i = 0; i < count; ++i) items += "<item>" + stem + std::to_string(i) + "</item>";
  return items;
}

std::string item(const std::string& key, const std::string& value) {
  return "<item><key>" + key + "</key><value>" + value + "</value></item>";
}

// Everything a reader gets out of the value of the root's item `key`, read
// as a map of maps and lists, as the policy readers read: "key=..." lines.
std::string readAll(Reader& reader, Value value, int depth = 0) {
  std::string out;
  for (const auto& entry : reader.map(value, "")) {
    out += std::string(depth, ' ') + entry.key + "=";
    // Text when it holds no element; a map when its first entry holds a key,
    // else a list of strings.
    const TiXmlElement* first = reader.resolved(entry.value)->FirstChildElement();
    if (first == nullptr) {
      out += reader.textOrEmpty(entry.value, "") + "\n";
      continue;
    }
    if (first->FirstChildElement("key") != nullptr) {
      out += "\n" + readAll(reader, entry.value, depth + 1);
    } else {
      for (const std::string& text : reader.strings(entry.value, "")) out += text + ";";
      out += "\n";
    }
  }
  return out + (reader.whole() ? "" : "!" + reader.damage());
}

class Parsed {
 public:
  explicit Parsed(const std::string& text) {
    TiXmlBase::SetCondenseWhiteSpace(false);
    EXPECT_TRUE(cf::parseXmlText(document_, text)) << text;
  }
  TiXmlDocument& document() { return document_; }
  Value root() const { return document_.RootElement(); }

 private:
  TiXmlDocument document_;
};

// The reading of `text` parsed whole, and parsed with its repeats cut.
struct Readings {
  std::string whole;
  std::string cut;
  std::size_t copies = 0;
  std::size_t cutSize = 0;
};

Readings readBothWays(const std::string& text, std::size_t minimumBytes) {
  Readings readings;
  Parsed whole(text);
  Reader wholeReader;
  readings.whole = readAll(wholeReader, whole.root());
  const auto cut = cf::cutRepeatedValues(text, minimumBytes);
  if (!cut) {
    readings.cut = readings.whole;
    readings.cutSize = text.size();
    return readings;
  }
  Parsed parsed(cut->text);
  cf::soap_map::Repeats repeats;
  EXPECT_TRUE(cf::findRepeats(parsed.document(), *cut, repeats));
  Reader cutReader(&repeats);
  readings.cut = readAll(cutReader, parsed.root());
  readings.copies = repeats.size();
  readings.cutSize = cut->text.size();
  return readings;
}

TEST(RepeatedValues, RepeatsAreCutAndReadAsTheValueTheyRepeat) {
  const std::string list = wordItems("confidential-word-", 40);
  const std::string policy = item("kind", "0") + item("word-list", list);
  const std::string text = "<value>" + item("First", policy) + item("Second", policy) +
                           item("Third", item("kind", "1") + item("word-list", list)) +
                           item("Fourth", item("word-list", wordItems("other-word-", 40))) + "</value>";
  const Readings readings = readBothWays(text, 512);
  EXPECT_EQ(readings.cut, readings.whole);
  // The second policy's map repeats the first's whole; the third's list
  // repeats the first's list; the fourth repeats nothing.
  EXPECT_EQ(readings.copies, 2u);
  EXPECT_LT(readings.cutSize, text.size() - 2 * list.size() + 100);
  EXPECT_NE(readings.whole.find("Third=\n kind=1\n word-list=confidential-word-0;"), std::string::npos)
      << readings.whole;
}

TEST(RepeatedValues, ShortValuesAndTextOutsideElementsAreLeftAlone) {
  // Values under the minimum, and what only looks like a value inside a
  // comment or a CDATA section, are no copies.
  const std::string list = wordItems("w", 5);
  const std::string hidden = "<!--<value>" + wordItems("hidden-word-", 40) + "</value>-->";
  const std::string text = "<value>" + item("A", item("word-list", list)) + item("B", item("word-list", list)) +
                           hidden + hidden + "</value>";
  EXPECT_FALSE(cf::cutRepeatedValues(text, 512).has_value());
  const std::string cdata = "<![CDATA[" + wordItems("cdata-word-", 40) + "]]>";
  const std::string withCdata = "<value>" + item("A", cdata) + item("B", cdata) + "</value>";
  const Readings readings = readBothWays(withCdata, 512);
  EXPECT_EQ(readings.cut, readings.whole);
}

// A repeated value reads as its first occurrence does, damage included: the
// reader refuses each copy as it refuses the first.
TEST(RepeatedValues, ADamagedValueRepeatedIsDamagedInEveryCopy) {
  const std::string damaged = wordItems("confidential-word-", 40) + "<item><!--x-->secret</item>";
  const std::string text =
      "<value>" + item("First", item("word-list", damaged)) + item("Second", item("word-list", damaged)) + "</value>";
  const auto cut = cf::cutRepeatedValues(text, 512);
  ASSERT_TRUE(cut.has_value());
  Parsed parsed(cut->text);
  cf::soap_map::Repeats repeats;
  ASSERT_TRUE(cf::findRepeats(parsed.document(), *cut, repeats));
  const cf::soap_map::Entries policies = Reader(&repeats).map(parsed.root(), "");
  ASSERT_EQ(policies.size(), 2u);
  for (const auto& policy : policies) {
    SCOPED_TRACE(policy.key);
    Reader reader(&repeats);
    const cf::soap_map::Entries map = reader.map(policy.value, "");
    reader.strings(Reader::find(map, "word-list"), "the list");
    EXPECT_EQ(reader.damage(), "the list: its entry 41 holds a comment");
  }
}

TEST(RepeatedValues, TextsTheParserWouldRefuseAreNotCut) {
  const std::string list = wordItems("confidential-word-", 40);
  const std::string twice = item("A", item("word-list", list)) + item("B", item("word-list", list));
  EXPECT_FALSE(cf::cutRepeatedValues("<value>" + twice, 512).has_value()) << "not closed";
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "<d>";
  EXPECT_FALSE(cf::cutRepeatedValues("<value>" + twice + deep, 512).has_value()) << "too deep";
}

// A declaration between top-level elements sets the encoding the parser reads
// the next ones in: the same bytes there may read otherwise ("&#xa1;" one byte
// before it, two after), so nothing outside the first is cut.
TEST(RepeatedValues, OnlyTheFirstTopLevelElementIsCut) {
  const std::string value = "<value>&#xa1;" + wordItems("w", 4) + "</value>";
  const std::string text = "<a>" + value + "</a><?xml version=\"1.0\" encoding=\"UTF-8\"?><b>" + value + "</b>";
  EXPECT_FALSE(cf::cutRepeatedValues(text, 8).has_value());
  const Readings readings = readBothWays("<a>" + value + value + "</a><b>" + value + "</b>", 8);
  EXPECT_EQ(readings.copies, 1u);
}

// A document that is not the one the cut was made for is no match: the caller
// then parses the original whole.
TEST(RepeatedValues, TheCutOnlyFitsTheDocumentParsedFromIt) {
  const std::string list = wordItems("confidential-word-", 40);
  const std::string text =
      "<value>" + item("A", item("word-list", list)) + item("B", item("word-list", list)) + "</value>";
  const auto cut = cf::cutRepeatedValues(text, 512);
  ASSERT_TRUE(cut.has_value());
  Parsed whole(text);
  cf::soap_map::Repeats repeats;
  EXPECT_FALSE(cf::findRepeats(whole.document(), *cut, repeats));
  EXPECT_TRUE(repeats.empty());
  Parsed parsed(cut->text);
  EXPECT_TRUE(cf::findRepeats(parsed.document(), *cut, repeats));
  EXPECT_EQ(repeats.size(), 1u);
}

}  // namespace
