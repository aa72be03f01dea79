#include <gtest/gtest.h>
#include <tinyxml.h>

#include <set>
#include <string>
#include <vector>

#include "src/dlp/cap/SoapAdapter.h"
#include "src/dlp/cap/SoapMapReader.h"
#include "support/XmlMutations.h"

namespace {

using cf::soap_map::Entries;
using cf::soap_map::Reader;

// A value element parsed from `content` as a reply's parser reads it (blanks
// kept).
class ParsedValue {
 public:
  explicit ParsedValue(const std::string& content) : ParsedValue(content, "<value>" + content + "</value>") {}
  // A whole document, whose root is the value.
  static ParsedValue document(const std::string& xml) { return ParsedValue(xml, xml); }
  const TiXmlElement* value() const { return document_.RootElement(); }

 private:
  ParsedValue(const std::string& shown, const std::string& xml) {
    if (TiXmlBase::IsWhiteSpaceCondensed()) TiXmlBase::SetCondenseWhiteSpace(false);
    EXPECT_TRUE(cf::parseXmlText(document_, xml)) << shown;
  }

  TiXmlDocument document_;
};

struct TextCase {
  const char* content;
  const char* text;  // null: damaged
};

TEST(SoapMapReaderText, TakesTextWholeAndRefusesAnythingElseInIt) {
  const std::vector<TextCase> cases = {
      {"block", "block"},
      {"", ""},
      {" two words ", " two words "},
      {"a&amp;b", "a&b"},
      {"<![CDATA[<b>]]>", "<b>"},
      {"w1<![CDATA[w2]]>", "w1w2"},
      {"<b>2</b>", nullptr},
      {"<!--x-->2", nullptr},
      {"2<!--x-->", nullptr},
      {"<?x y?>2", nullptr},
      {"w1<!--x-->w2", nullptr},
      {"<item>2</item>", nullptr},
      {"<value/>", nullptr},
      {"&#0;block", nullptr},
      {"bl&#x0;ock", nullptr},
      {"<![CDATA[a]]>&#0;", nullptr},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.content);
    ParsedValue parsed(c.content);
    Reader reader;
    const std::string read = reader.textOrEmpty(parsed.value(), "the \"policy-action\"");
    if (c.text != nullptr) {
      EXPECT_TRUE(reader.whole()) << reader.damage();
      EXPECT_EQ(read, c.text);
    } else {
      EXPECT_FALSE(reader.whole());
      EXPECT_EQ(read, "");
      EXPECT_EQ(reader.damage().rfind("the \"policy-action\" holds ", 0), 0u) << reader.damage();
    }
  }
}

struct StringsCase {
  const char* content;
  std::vector<std::string> strings;
  bool whole;
};

TEST(SoapMapReaderStrings, ReadsEveryEntryWholeOrRefusesTheList) {
  const std::vector<StringsCase> cases = {
      {"", {}, true},
      {"  \n ", {}, true},
      {"<item>a</item><item>b</item>", {"a", "b"}, true},
      {"\n <item>a</item>\n <item>b</item>\n", {"a", "b"}, true},
      {"<item/><item>b</item>", {"", "b"}, true},
      {"<item><value>a</value></item>", {"a"}, true},
      {"<item><key>0</key><value>a</value></item>", {"a"}, true},
      {"<item><value/></item>", {""}, true},
      {"<item>a</item><item>b</item>", {"a", "b"}, true},
      // Entries whose text is lost, cut or hidden somewhere no reader looks.
      {"<item><item>w</item></item>", {}, false},
      {"<item><value><b>w</b></value></item>", {}, false},
      {"<item><key>w</key></item>", {}, false},
      {"<item><!--x-->w</item>", {}, false},
      {"<item><?x y?>w</item>", {}, false},
      {"<item>w1<!--x-->w2</item>", {}, false},
      {"<item><value/><value>w</value></item>", {}, false},
      {"<item><b>w</b></item>", {}, false},
      {"<item>w<value>v</value></item>", {}, false},
      {"<item><key><b>k</b></key><value>w</value></item>", {}, false},
      // Around the entries.
      {"<w>w</w><item>a</item>", {}, false},
      {"<item>a</item><name>.exe</name><item>b</item>", {}, false},
      {"text<item>a</item>", {}, false},
      {"<item>a</item>text", {}, false},
      {"<!--x--><item>a</item>", {}, false},
      {"two", {}, false},
      {"<b>2</b>", {}, false},
  };
  for (const StringsCase& c : cases) {
    SCOPED_TRACE(c.content);
    ParsedValue parsed(c.content);
    Reader reader;
    const std::vector<std::string> read = reader.strings(parsed.value(), "the list \"word-list\"");
    EXPECT_EQ(reader.whole(), c.whole) << reader.damage();
    EXPECT_EQ(read, c.strings);
    if (!c.whole) {
      EXPECT_EQ(reader.damage().rfind("the list \"word-list\"", 0), 0u) << reader.damage();
    }
  }
}

struct MapCase {
  const char* content;
  std::vector<std::pair<std::string, std::string>> entries;  // key, value text
  bool whole;
};

std::vector<std::pair<std::string, std::string>> texts(Reader& reader, const Entries& entries) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& entry : entries) out.emplace_back(entry.key, reader.textOrEmpty(entry.value, entry.key));
  return out;
}

TEST(SoapMapReaderMap, EachEntryIsOneKeyAndOneValue) {
  const std::vector<MapCase> cases = {
      {"", {}, true},
      {"<item><key>a</key><value>1</value></item><item><key>b</key><value/></item>", {{"a", "1"}, {"b", ""}}, true},
      {"<item><value>1</value><key>a</key></item>", {{"a", "1"}}, true},
      {" <item> <key>a</key> <value>1</value> </item> ", {{"a", "1"}}, true},
      {"<item><key>a</key></item>", {}, false},
      {"<item><value>1</value></item>", {}, false},
      {"<item><key></key><value>1</value></item>", {}, false},
      {"<item><key>a</key><key>b</key><value>1</value></item>", {}, false},
      {"<item><key>a</key><value>1</value><value>2</value></item>", {}, false},
      {"<item><key>a</key><value>1</value><b/></item>", {}, false},
      {"<item><key>a</key><value>1</value>x</item>", {}, false},
      {"<item><key>a<!--x--></key><value>1</value></item>", {}, false},
      {"<item><key>a</key><value>1</value></item><item><key>a</key><value>2</value></item>", {}, false},
      {"<item><key>a</key><value>1</value></item><other/>", {}, false},
      {"<item>text</item>", {}, false},
      // Keys of the protocol are printable ASCII without blanks: anything else
      // is a damaged key, which would leave its entry unread.
      {"<item><key>is_class </key><value>1</value></item>", {}, false},
      {"<item><key>&#9;kind</key><value>1</value></item>", {}, false},
      {"<item><key>policy&#160;action</key><value>1</value></item>", {}, false},
      {"<item><key>&#xFEFF;sid</key><value>1</value></item>", {}, false},
      {"<item><key>sid&#0;</key><value>1</value></item>", {}, false},
      {"<item><key>a</key><value>&#0;1</value></item>", {{"a", ""}}, false},
  };
  for (const MapCase& c : cases) {
    SCOPED_TRACE(c.content);
    ParsedValue parsed(c.content);
    Reader reader;
    const Entries entries = reader.map(parsed.value(), "the map \"content\"");
    EXPECT_EQ(texts(reader, entries), c.entries);
    EXPECT_EQ(reader.whole(), c.whole) << reader.damage();
  }
}

// Maps keyed by names that people give take any text but a NUL as a key.
TEST(SoapMapReaderMap, ANamesMapTakesAnyNameButNoNul) {
  const std::vector<MapCase> cases = {
      {"<item><key>Card numbers (EU)</key><value>1</value></item>", {{"Card numbers (EU)", "1"}}, true},
      {"<item><key>Politique d\xc3\xa9taill\xc3\xa9" "e</key><value>1</value></item>", {{"Politique d\xc3\xa9taill\xc3\xa9" "e", "1"}},
       true},
      {"<item><key>P&#0;</key><value>1</value></item>", {}, false},
      {"<item><key>P</key><value>1</value></item><item><key>P</key><value>2</value></item>", {}, false},
  };
  for (const MapCase& c : cases) {
    SCOPED_TRACE(c.content);
    ParsedValue parsed(c.content);
    Reader reader;
    const Entries entries = reader.namedMap(parsed.value(), "the policies");
    EXPECT_EQ(texts(reader, entries), c.entries);
    EXPECT_EQ(reader.whole(), c.whole) << reader.damage();
  }
}

TEST(SoapMapReaderMap, AListEntryHoldsItsMapItselfOrInItsValue) {
  const std::vector<MapCase> cases = {
      {"<item><key>code</key><value>Finder</value></item>", {{"code", "Finder"}}, true},
      {"<value><item><key>code</key><value>Finder</value></item></value>", {{"code", "Finder"}}, true},
      {"<key>3</key><value><item><key>code</key><value>Finder</value></item></value>", {{"code", "Finder"}}, true},
      {"", {}, true},
      {"<key>3</key>", {}, false},
      {"<item><key>code</key><value>Finder</value></item><value/>", {}, false},
      {"<rule><item><key>code</key><value>Finder</value></item></rule>", {}, false},
      {"1|0|0||0", {}, false},
      {"<value>text</value>", {}, false},
  };
  for (const MapCase& c : cases) {
    SCOPED_TRACE(c.content);
    ParsedValue parsed(std::string("<item>") + c.content + "</item>");
    Reader reader;
    const std::vector<cf::soap_map::Value> listed = reader.entries(parsed.value(), "the rights");
    ASSERT_EQ(listed.size(), 1u);
    const Entries entries = reader.entryMap(listed.front(), "the rights: its entry 1");
    EXPECT_EQ(texts(reader, entries), c.entries);
    EXPECT_EQ(reader.whole(), c.whole) << reader.damage();
  }
}

TEST(SoapMapReaderDamage, TheFirstDamageIsKeptAndAbsentValuesAreNone) {
  ParsedValue first("<b>1</b>");
  ParsedValue second("<!--x-->");
  Reader reader;
  EXPECT_FALSE(reader.text(nullptr, "absent").has_value());
  EXPECT_TRUE(reader.entries(nullptr, "absent").empty());
  EXPECT_TRUE(reader.whole());
  reader.textOrEmpty(first.value(), "the first");
  reader.strings(second.value(), "the second");
  reader.refuse("the third", "is no number");
  EXPECT_EQ(reader.damage(), "the first holds the element \"b\" where text belongs");
}

// A reply part of every shape, read the way a part's reader reads it: each
// value through the reader, nothing else. Lists read as sets, as the agent's
// lists do: an entry sent twice is the same list.
std::string readPart(Reader& reader, const TiXmlElement* value) {
  std::string out;
  for (const auto& entry : reader.map(value, "the part")) {
    std::set<std::string> listed;
    if (entry.key == "action") {
      listed.insert(reader.textOrEmpty(entry.value, "the action"));
    } else if (entry.key == "words") {
      for (const std::string& word : reader.strings(entry.value, "the words")) listed.insert(word);
    } else if (entry.key == "settings") {
      for (const auto& setting : reader.map(entry.value, "the settings")) {
        listed.insert(setting.key + ":" + reader.textOrEmpty(setting.value, "the setting"));
      }
    } else if (entry.key == "rules") {
      for (const auto* rule : reader.entries(entry.value, "the rules")) {
        std::string fields;
        for (const auto& field : reader.entryMap(rule, "a rule")) {
          fields += field.key + ":" + reader.textOrEmpty(field.value, "a field") + ",";
        }
        listed.insert(fields);
      }
    }
    out += entry.key + "=";
    for (const std::string& item : listed) out += item + ";";
    out += "|";
  }
  return out;
}

TEST(SoapMapReaderDamage, EveryDamagedFormIsRefusedOrReadsAsTheGoodOne) {
  const std::string good =
      "<value>"
      "<item><key>action</key><value>block</value></item>"
      "<item><key>words</key><value><item>secret</item><item><value>private</value></item></value></item>"
      "<item><key>settings</key><value><item><key>threshold</key><value>2</value></item></value></item>"
      "<item><key>rules</key><value>"
      "<item><item><key>type</key><value>1</value></item><item><key>right</key><value>0</value></item></item>"
      "<item><value><item><key>type</key><value>2</value></item></value></item>"
      "</value></item>"
      "</value>";
  const ParsedValue parsedGood = ParsedValue::document(good);
  Reader goodReader;
  const std::string expected = readPart(goodReader, parsedGood.value());
  ASSERT_TRUE(goodReader.whole()) << goodReader.damage();

  const auto mutations = qvp_test::xmlMutations(good, [](TiXmlDocument& document) { return document.RootElement(); });
  ASSERT_GT(mutations.size(), 200u);
  std::size_t refused = 0;
  for (const auto& mutation : mutations) {
    SCOPED_TRACE(mutation.description + "\n" + mutation.xml);
    const ParsedValue parsed = ParsedValue::document(mutation.xml);
    Reader reader;
    const std::string read = readPart(reader, parsed.value());
    if (reader.whole()) {
      EXPECT_EQ(read, expected);
    } else {
      ++refused;
    }
  }
  EXPECT_GT(refused, mutations.size() / 2);
}

// A damage line names the place with the document's names cut short: it goes to
// the log and to the administrator whatever the server sent.
TEST(SoapMapReaderDamage, NamesFromTheDocumentAreCutShort) {
  const std::string longName(200, 'n');
  const std::string twoByte = std::string(63, 'a') + "\xc3\xa9" + "tail";
  EXPECT_EQ(Reader::quoted("key"), "\"key\"");
  EXPECT_EQ(Reader::quoted(std::string(64, 'k')), "\"" + std::string(64, 'k') + "\"");
  EXPECT_EQ(Reader::quoted(longName), "\"" + std::string(64, 'n') + "...\"");
  EXPECT_EQ(Reader::quoted(twoByte), "\"" + std::string(63, 'a') + "...\"") << "not inside a character";

  const ParsedValue element("<" + longName + ">1</" + longName + ">");
  Reader reader;
  reader.text(element.value(), "the value");
  EXPECT_EQ(reader.damage(), "the value holds the element \"" + std::string(64, 'n') + "...\" where text belongs");

  const ParsedValue twice("<item><key>" + longName + "</key><value/></item><item><key>" + longName +
                          "</key><value/></item>");
  Reader mapReader;
  mapReader.map(twice.value(), "the map");
  EXPECT_EQ(mapReader.damage(), "the map holds the key \"" + std::string(64, 'n') + "...\" twice");
}

}  // namespace
