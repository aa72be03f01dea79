#include "src/dlp/cap/ConfigListReader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "src/dlp/cap/AppList.h"
#include "src/dlp/cap/ScannerPolicy.h"
#include "support/TempRoot.h"
#include "tests/dlp/cap/SoapValueFixture.h"

namespace {

using cf::se_util::parseStringArray;
using qvp_test::soapList;
using qvp_test::SoapValue;
using Pairs = std::vector<std::pair<std::string, std::string>>;
using Strings = std::vector<std::string>;

struct Recorder {
  Strings calls;
  void operator()(const std::string& entry) { calls.push_back(entry); }
};

struct ReadList {
  Strings entries;
  bool whole;
};

ReadList entriesOf(const std::string& xml) {
  SoapValue value(xml);
  Recorder recorder;
  cf::soap_map::Reader reader;
  parseStringArray(reader, value.element(), "the list", recorder);
  return {recorder.calls, reader.whole()};
}

TEST(ParseStringArray, TakesEachEntryWholeOrNone) {
  struct Case {
    const char* xml;
    Strings expected;
    bool whole;
  } cases[] = {
      // An entry's own text, or the text of its one "value"; an empty entry
      // reaches the accumulator as "", which every accumulator passes by.
      {"<value><item>a</item><item><value>b</value></item><item/><item>c</item></value>", {"a", "b", "", "c"}, true},
      {"<value><item><value/></item></value>", {""}, true},
      {"<value/>", {}, true},
      {"<value><item>C:\\Data\\ \xC3\x84</item></value>", {"C:\\Data\\ \xC3\x84"}, true},
      // Whatever is not read whole gives no entry at all.
      {"<value><item>own<value>inner</value></item></value>", {}, false},
      {"<value><other>x</other><item>a</item><entry>b</entry><item>c</item></value>", {}, false},
      {"<value><item>a</item><item><key>k</key></item></value>", {}, false},
      {"<value><other>x</other></value>", {}, false},
  };
  for (const Case& c : cases) {
    const ReadList read = entriesOf(c.xml);
    EXPECT_EQ(read.entries, c.expected) << c.xml;
    EXPECT_EQ(read.whole, c.whole) << c.xml;
  }
}

TEST(ParseStringArray, NullListGivesNoCall) {
  Recorder recorder;
  cf::soap_map::Reader reader;
  EXPECT_EQ(&parseStringArray(reader, nullptr, "the list", recorder), &recorder);
  EXPECT_TRUE(recorder.calls.empty());
  EXPECT_TRUE(reader.whole());
}

TEST(DecimalNumbers, AreDigitsAfterAnOptionalSignWithBlanksAround) {
  for (const char* number : {"0", "42", "-3", "+7", " 12 ", "4294967298"}) {
    EXPECT_TRUE(cf::se_util::isDecimalNumber(number)) << number;
  }
  for (const char* text : {"", " ", "-", "abc", "1x", "1.5", "1 2", "0x10"}) {
    EXPECT_FALSE(cf::se_util::isDecimalNumber(text)) << text;
  }
}

template <typename Accumulator, typename Target>
Target accumulate(const Strings& entries) {
  SoapValue value(soapList(entries));
  Target target;
  Accumulator accumulator{target};
  cf::soap_map::Reader reader;
  parseStringArray(reader, value.element(), "the list", accumulator);
  EXPECT_TRUE(reader.whole()) << reader.damage();
  // An empty string never reaches the list walk, so feed one directly too.
  accumulator(std::string());
  return target;
}

TEST(ListAccumulators, PathsAreLowerCasedWithForwardSlashes) {
  EXPECT_EQ((accumulate<cf::detail::PathsListAccumulator, Strings>({"C:\\Data", "c:/data", "/Users/\xC3\x84nn/"})),
            (Strings{"c:/data", "c:/data", "/users/\xC3\x84nn/"}));
}

TEST(ListAccumulators, StringsKeepOrLowerTheirCase) {
  EXPECT_EQ((accumulate<cf::detail::LowercaseStringsAccumulator, Strings>({"Secret.DOCX", "a b"})),
            (Strings{"secret.docx", "a b"}));
  EXPECT_EQ((accumulate<cf::detail::StringsAccumulator, Strings>({"Image/PNG", "x"})), (Strings{"Image/PNG", "x"}));
}

TEST(ListAccumulators, ScanLocationsKeepTheFolderInItsOwnCase) {
  qvp_test::TempRoot root;
  root.enableLog();
  EXPECT_EQ((accumulate<cf::detail::SdrScanLocationsAccumulator, Pairs>({"\\Users\\Ann", "/Data/*.DOC?"})),
            (Pairs{{"/users/ann", "/Users/Ann"}, {"/data/*.doc?", "/Data/*.DOC?"}}));
  EXPECT_NE(root.logText().find("SDR scan location added: '\\Users\\Ann'"), std::string::npos);
}

TEST(ListAccumulators, WhiteListedFilesSplitAtTheFirstBar) {
  EXPECT_EQ((accumulate<cf::detail::WhiteListedFilesAccumulator, Pairs>(
                {"report.docx|0123abcd", "a|b|c", "no bar", "|md5", "name|"})),
            (Pairs{{"report.docx", "0123abcd"}, {"a", "b|c"}, {"", "md5"}, {"name", ""}}));
}

TEST(ListAccumulators, RegularExpressionsThatCompileKeepTheirNames) {
  qvp_test::TempRoot root;
  root.enableLog();
  EXPECT_EQ((accumulate<cf::detail::RegexListAccumulator, Pairs>(
                {"[0-9]{3} |&&| Three digits", "[0-9]{3}", "([0-9] |&&| Broken", " |&&| Empty", "a |&&| b |&&| c",
                 "x|&&|y"})),
            (Pairs{{"[0-9]{3}", "Three digits"},
                   {"[0-9]{3}", ""},
                   {"", "Empty"},
                   {"a", "b |&&| c"},
                   {"x|&&|y", ""}}));
  EXPECT_NE(root.logText().find("The regex: '([0-9]' is invalid"), std::string::npos);
}

class AppChannelList : public ::testing::Test {
 protected:
  // One application entry: a map with the given "code" and "channel" values.
  static std::string entry(const char* code, const char* channel) {
    std::string xml = "<item>";
    if (code) xml += std::string("<item><key>code</key><value>") + code + "</value></item>";
    if (channel) xml += std::string("<item><key>channel</key><value>") + channel + "</value></item>";
    return xml + "</item>";
  }

  cf::TransferChannels run(const std::string& entries) {
    SoapValue list("<value>" + entries + "</value>");
    cf::detail::ParseAppChannelListClosure closure{apps, policy};
    const std::vector<cf::soap_map::Value> listed = reader.entries(list.element(), "the list");
    for (std::size_t index = 0; index < listed.size(); ++index) {
      closure(reader, listed[index], cf::soap_map::Reader::entryName("the list", index));
    }
    closure(reader, nullptr, "none");
    return closure.channels;
  }

  cf::soap_map::Reader reader;

  qvp_test::TempRoot root;
  cf::AppList apps;
  std::shared_ptr<const cf::ScannerPolicy> policy = std::make_shared<cf::ScannerPolicy>("P");
};

TEST_F(AppChannelList, RecordsEveryNamedApplicationAndUnitesValidChannels) {
  root.enableLog();
  const cf::TransferChannels channels =
      run(entry("Safari", "1") + entry("curl", "4") + entry("ftp", nullptr) + entry("ssh", "8") +
          entry("wget", "4294967298") + entry(nullptr, "2") + entry("", "2"));
  EXPECT_EQ(channels, 1u | 4u | 2u);  // 4294967298 counts by its low 32 bits: 2
  EXPECT_EQ(apps.size(), 5u);
  EXPECT_EQ(apps.getAppsForChannel(1), (Strings{"Safari"}));
  EXPECT_EQ(apps.getAppsForChannel(cf::CHANNELS_NETWORK), (Strings{"curl", "wget"}));
  cf::TransferChannels recorded = 99;
  apps.search("ftp", 1, &recorded);
  EXPECT_EQ(recorded, 0u);
  const std::string log = root.logText();
  EXPECT_NE(log.find("unexpected channel value: 0 received"), std::string::npos);
  EXPECT_NE(log.find("unexpected channel value: 8 received"), std::string::npos);
  EXPECT_NE(log.find("required property 'channel' was not found!"), std::string::npos);
  EXPECT_TRUE(reader.whole()) << reader.damage();
}

// A channel that is no number would put the application on no channel: damage,
// and the entry is not recorded.
TEST_F(AppChannelList, ChannelThatIsNoNumberIsDamage) {
  EXPECT_EQ(run(entry("Mail", "all")), 0u);
  EXPECT_EQ(apps.size(), 0u);
  EXPECT_EQ(reader.damage(), "the list: its entry 1: its \"channel\" is no number");
}

TEST_F(AppChannelList, AnEntryThatIsNoMapIsDamage) {
  for (const char* entries : {"<item>Mail</item>",
                              "<item><item><key>code</key><value><b>Mail</b></value></item></item>",
                              "<item><item><key>code</key><value>Mail</value></item><w/></item>"}) {
    SCOPED_TRACE(entries);
    reader = cf::soap_map::Reader();
    run(entries);
    EXPECT_FALSE(reader.whole());
    EXPECT_EQ(apps.size(), 0u);
  }
}

}  // namespace
