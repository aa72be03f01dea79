// Japanese addresses around a prefecture name, in Japanese script (prefecture,
// district, town, block numbers) and in Latin script (block numbers, town,
// district, prefecture), searched through the real keyword list with the built-in
// prefecture tables and threat reporting.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "KeywordScanSupport.h"
#include "src/dlp/cap/detect/JapanAddresses.h"
#include "src/dlp/cap/detect/KeywordMatchCallbacks.h"

namespace {

using qvp_test::KeywordScan;
using qvp_test::KeywordSearch;

const unsigned long CATEGORY_JAPAN_STREET = 242;
const unsigned long CATEGORY_JAPAN_EN_STREET = 243;

const std::string TOKYO_TO = "東京都";
const std::string HOKKAIDO = "北海道";
const std::string AICHI_KEN = "愛知県";
const std::string NAGANO_KEN = "長野県";
// Kanji that are none of the address markers, three bytes each.
const std::string CHIYODA = "千代田";

std::string repeated(const std::string& text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) result += text;
  return result;
}

// A scan whose one policy looks for Japanese addresses, with both prefecture
// tables loaded.
class JapanScan : public KeywordScan {
 public:
  explicit JapanScan(cf::ConfigActionType action = cf::CONFIG_ACTION_REPORT) {
    addLoadedPolicy("Japan", &cf::ScannerPolicy::setScanJapanStreet, action);
  }
};

struct AddressCase {
  const char* label;
  std::string buffer;
  std::string text;  // what is reported; empty for nothing
};

// Each reported address is found at the first place its text stands in the buffer.
void expectAddresses(const std::vector<AddressCase>& cases) {
  JapanScan scan;
  for (const AddressCase& c : cases) {
    SCOPED_TRACE(c.label);
    const KeywordSearch found = scan.search(c.buffer);
    if (c.text.empty()) {
      EXPECT_TRUE(found.reports.empty()) << found.reports[0].text;
      continue;
    }
    ASSERT_EQ(1u, found.reports.size());
    EXPECT_EQ(c.text, found.reports[0].text);
    EXPECT_EQ(qvp_test::asciiLowerCase(c.buffer).find(c.text), found.reports[0].matchOffset);
    EXPECT_EQ("address/jp", found.reports[0].typeName);
    EXPECT_EQ(cf::THREAT_ADDRESS_JP, found.reports[0].type);
    EXPECT_EQ("", found.reports[0].ruleName);
    EXPECT_EQ("Japan", found.reports[0].policyName);
  }
}

// The address runs from the prefecture up to the town marker, or, when block
// numbers follow, up to the first byte of the last of them.
TEST(JapanAddresses, JapaneseScriptIsReportedFromThePrefecture) {
  expectAddresses({
      {"ward and block number", TOKYO_TO + "千代田区丸の内1-2-3", TOKYO_TO + "千代田区丸の内"},
      {"after other text", "住所：" + TOKYO_TO + "千代田区丸の内1-2-3です", TOKYO_TO + "千代田区丸の内"},
      {"district and town before another byte", HOKKAIDO + "虻田郡洞爺湖町。", HOKKAIDO + "虻田郡洞爺湖町"},
      {"district and town before a space", HOKKAIDO + "虻田郡洞爺湖町 ", HOKKAIDO + "虻田郡洞爺湖町"},
      {"district and village", NAGANO_KEN + "北安曇郡白馬村 ", NAGANO_KEN + "北安曇郡白馬村"},
      {"city and town with block number", AICHI_KEN + "名古屋市中区栄町1-2 ", AICHI_KEN + "名古屋市中区栄町"},
      {"ward and block district", TOKYO_TO + "中央区銀座四丁目 ", TOKYO_TO + "中央区銀座四丁目"},
      {"block number after the block district", TOKYO_TO + "中央区銀座四丁目6-1", TOKYO_TO + "中央区銀座四丁目"},
      {"the last of two block numbers", TOKYO_TO + "千代田区1-2、3-4", TOKYO_TO + "千代田区1-2、"},
      {"block number with a space after a number", TOKYO_TO + "千代田区丸の内1 -2", TOKYO_TO + "千代田区丸の内"},
      // The district marker may stand up to 26 bytes after the prefecture.
      {"district eight kanji on", TOKYO_TO + repeated(CHIYODA, 2) + "千代区1-2", TOKYO_TO + repeated(CHIYODA, 2) + "千代区"},
  });
}

TEST(JapanAddresses, JapaneseScriptNeedsADistrictAndATownOrBlockNumber) {
  expectAddresses({
      {"town ends the buffer", HOKKAIDO + "虻田郡洞爺湖町", ""},
      {"prefecture alone", "住所：" + TOKYO_TO + "。", ""},
      {"ward and a single number", TOKYO_TO + "千代田区5", ""},
      {"ward and a number of many digits", TOKYO_TO + "千代田区丸の内123", ""},
      {"ward and numbers split by a space", TOKYO_TO + "千代田区丸の内1 2", ""},
      {"block number without district", TOKYO_TO + "丸の内1-2-3", ""},
      {"district nine kanji on", TOKYO_TO + repeated(CHIYODA, 3) + "区1-2", ""},
      {"block number more than 30 bytes on", TOKYO_TO + "千代田区" + repeated(CHIYODA, 3) + "丸の内1-2", ""},
      {"village after a ward is no town", TOKYO_TO + "千代田区白馬村 ", ""},
  });
}

TEST(JapanAddresses, LatinScriptIsReportedFromTheBlockNumberToThePrefecture) {
  expectAddresses({
      {"block, town, ward, prefecture", "1-2-3 Marunouchi-cho, Chiyoda-ku, Tokyo",
       "1-2-3 marunouchi-cho, chiyoda-ku, tokyo"},
      {"after other text", "Office: 1-2-3 Marunouchi-cho, Chiyoda-ku, Tokyo 100-0005",
       "1-2-3 marunouchi-cho, chiyoda-ku, tokyo"},
      {"choume after a city", "Addr 4-5 Sakae-choume, Naka-shi, Aichi", "4-5 sakae-choume, naka-shi, aichi"},
      {"village after a district", "At 1-2 Hakuba-mura, Kitaazumi-gun, Nagano",
       "1-2 hakuba-mura, kitaazumi-gun, nagano"},
      {"son after a district", "At 7-8 Ogi-son, Ishi-gun, Saga", "7-8 ogi-son, ishi-gun, saga"},
      // Without block numbers the address starts at the town marker.
      {"town without block number", "At Marunouchi-cho, Chiyoda-ku, Tokyo", "cho, chiyoda-ku, tokyo"},
      {"a single number is no block number", "At 5 Marunouchi-cho, Chiyoda-ku, Tokyo", "cho, chiyoda-ku, tokyo"},
      // Without a town marker the block number must come before the district.
      {"no town", "At 1-2-3 Chiyoda-ku, Tokyo", "1-2-3 chiyoda-ku, tokyo"},
      {"block number with a town marker too far before the district", "At 1-2 cho xxxxxxxxxxxxxxxxxxx-ku, tokyo",
       "1-2 cho xxxxxxxxxxxxxxxxxxx-ku, tokyo"},
      {"town marker twenty bytes before the district", "At cho xxxxxxxxxxxxxxx-ku, tokyo",
       "cho xxxxxxxxxxxxxxx-ku, tokyo"},
      {"district ten bytes before the prefecture", "At 1-2 Chiyoda-ku,       Tokyo",
       "1-2 chiyoda-ku,       tokyo"},
  });
}

TEST(JapanAddresses, LatinScriptNeedsADistrictCloseBeforeThePrefecture) {
  expectAddresses({
      {"prefecture alone", "Flights to Tokyo today", ""},
      {"district more than ten bytes before the prefecture", "At 1-2 Chiyoda-ku,        Tokyo", ""},
      {"town marker more than twenty bytes before the district", "At cho xxxxxxxxxxxxxxxx-ku, tokyo", ""},
      {"town marker touching the district", "At choku, tokyo", ""},
      {"district without town or block number", "At Chiyoda-ku, Tokyo", ""},
      // A town marker that starts the text is not taken for one.
      {"town marker starts the buffer", "cho, chiyoda-ku, tokyo", ""},
      {"district starts the buffer", "ku tokyo 1-2", ""},
  });
}

TEST(JapanAddresses, OnlyPoliciesLookingForJapaneseAddressesGetTheReport) {
  KeywordScan scan;
  auto others = scan.addPolicy("DatesOnly");
  others->setScanDate(cf::CONFIG_ACTION_REPORT);
  scan.load(others);
  auto japan = scan.addPolicy("Japan");
  japan->setScanJapanStreet(cf::CONFIG_ACTION_REPORT);
  scan.load(japan);

  const KeywordSearch found = scan.search("1-2-3 Marunouchi-cho, Chiyoda-ku, Tokyo / " + TOKYO_TO + "千代田区丸の内1-2-3");
  ASSERT_EQ(2u, found.reports.size());
  EXPECT_EQ("Japan", found.reports[0].policyName);
  EXPECT_EQ("Japan", found.reports[1].policyName);
}

TEST(JapanAddresses, ABlockEndsTheSearch) {
  JapanScan scan(cf::CONFIG_ACTION_BLOCK);
  const KeywordSearch found = scan.search("1-2-3 Marunouchi-cho, Chiyoda-ku, Tokyo / " + TOKYO_TO + "千代田区丸の内1-2-3");
  EXPECT_EQ(1, found.result);
  ASSERT_EQ(1u, found.reports.size());
  EXPECT_EQ("1-2-3 marunouchi-cho, chiyoda-ku, tokyo", found.reports[0].text);
}

TEST(JapanAddresses, AStoppedScanEndsTheSearchAfterTheReport) {
  JapanScan scan;
  const std::string twice = "1-2-3 Marunouchi-cho, Chiyoda-ku, Tokyo; " + HOKKAIDO + "虻田郡洞爺湖町。";
  const KeywordSearch stopped = scan.search(twice, true);
  EXPECT_EQ(0, stopped.result);
  EXPECT_TRUE(stopped.stopped);
  EXPECT_EQ(1u, stopped.reports.size());
  EXPECT_EQ(2u, scan.search(twice).reports.size());
}

// The prefecture at offsets 0 to 3 and ending the buffer, and addresses whose
// markers or block numbers end it: the checks read nothing past its last byte.
TEST(JapanAddresses, ChecksAtTheEdgesOfTheBufferReadNothingOutsideIt) {
  const struct {
    cf::MatchCallback callback;
    unsigned long category;
    std::string key;
    std::string buffer;
    std::string reported;  // empty for none
  } cases[] = {
      {cf::japanStreetCb, CATEGORY_JAPAN_STREET, TOKYO_TO, TOKYO_TO, ""},
      {cf::japanStreetCb, CATEGORY_JAPAN_STREET, TOKYO_TO, "a" + TOKYO_TO, ""},
      {cf::japanStreetCb, CATEGORY_JAPAN_STREET, TOKYO_TO, "ab" + TOKYO_TO, ""},
      {cf::japanStreetCb, CATEGORY_JAPAN_STREET, TOKYO_TO, "abc" + TOKYO_TO, ""},
      {cf::japanStreetCb, CATEGORY_JAPAN_STREET, TOKYO_TO, TOKYO_TO + "千代田区", ""},
      {cf::japanStreetCb, CATEGORY_JAPAN_STREET, TOKYO_TO, TOKYO_TO + "区", ""},
      {cf::japanStreetCb, CATEGORY_JAPAN_STREET, TOKYO_TO, TOKYO_TO + "区\xE5\x8C", ""},
      {cf::japanStreetCb, CATEGORY_JAPAN_STREET, TOKYO_TO, TOKYO_TO + "中央区銀座丁", ""},
      {cf::japanStreetCb, CATEGORY_JAPAN_STREET, TOKYO_TO, TOKYO_TO + "中央区銀座丁目", ""},
      {cf::japanStreetCb, CATEGORY_JAPAN_STREET, HOKKAIDO, HOKKAIDO + "虻田郡", ""},
      {cf::japanStreetCb, CATEGORY_JAPAN_STREET, HOKKAIDO, HOKKAIDO + "虻田郡洞爺湖町", ""},
      {cf::japanStreetCb, CATEGORY_JAPAN_STREET, HOKKAIDO, HOKKAIDO + "虻田郡洞爺湖町x", HOKKAIDO + "虻田郡洞爺湖町"},
      {cf::japanStreetCb, CATEGORY_JAPAN_STREET, TOKYO_TO, TOKYO_TO + "千代田区丸の内1-2-3", TOKYO_TO + "千代田区丸の内"},
      {cf::japanStreetCb, CATEGORY_JAPAN_STREET, TOKYO_TO, TOKYO_TO + "千代田区丸の内1-", ""},
      {cf::japanEnStreetCb, CATEGORY_JAPAN_EN_STREET, "tokyo", "tokyo", ""},
      {cf::japanEnStreetCb, CATEGORY_JAPAN_EN_STREET, "tokyo", "a tokyo", ""},
      {cf::japanEnStreetCb, CATEGORY_JAPAN_EN_STREET, "tokyo", "ku tokyo", ""},
      {cf::japanEnStreetCb, CATEGORY_JAPAN_EN_STREET, "tokyo", "kutokyo", ""},
      {cf::japanEnStreetCb, CATEGORY_JAPAN_EN_STREET, "tokyo", "1-2 a-ku tokyo", "1-2 a-ku tokyo"},
      {cf::japanEnStreetCb, CATEGORY_JAPAN_EN_STREET, "tokyo", "1-2-3 marunouchi-cho, chiyoda-ku, tokyo",
       "1-2-3 marunouchi-cho, chiyoda-ku, tokyo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.buffer);
    JapanScan scan;
    const std::size_t keywordEnd = c.buffer.rfind(c.key) + c.key.size();
    const KeywordSearch found = scan.callAt(c.callback, c.category, c.key, c.buffer, c.buffer, keywordEnd);
    if (c.reported.empty()) {
      EXPECT_TRUE(found.reports.empty());
      EXPECT_FALSE(found.ended);
      continue;
    }
    ASSERT_EQ(1u, found.reports.size());
    EXPECT_EQ(c.reported, found.reports[0].text);
  }
}

// What the block-number search finds in the range it is given.
TEST(JapanAddresses, BlockNumberSearchFindsTheLastRunOfTwoOrMoreNumbers) {
  const struct {
    const char* label;
    std::string text;
    std::ptrdiff_t from;
    std::ptrdiff_t to;
    std::ptrdiff_t end;  // -1 when nothing is found
  } cases[] = {
      {"three numbers", "x 1-2-3 y", 0, 9, 2},
      {"two numbers", "1-2", 0, 3, 0},
      {"a single number", "x 123 y", 0, 7, -1},
      {"a trailing dash", "x 1- y", 0, 6, -1},
      {"the last of two", "1-2 x 3-4 y", 0, 11, 6},
      {"a space inside after a number", "1 -2", 0, 4, 0},
      {"a space inside after a dash", "1- 2", 0, 4, -1},
      {"a digit after a space starts another run", "1 2-3", 0, 5, 2},
      // The byte that ends a run of block numbers is passed over.
      {"a run ended by a digit after a space", "1-2 3-4", 0, 7, 0},
      {"two dashes read as a minus sign", "1--2", 0, 4, 0},
      {"fifteen bytes", "1234567890123-4", 0, 15, 0},
      {"cut after fifteen bytes", "12345678901234-5", 0, 16, -1},
      {"range ends inside the run", "1-2-3", 0, 1, -1},
      {"range starts inside the run", "12-3", 1, 4, 1},
      {"range starts after the run", "1-2 x", 3, 5, -1},
      {"range from before the text to past it", "1-2", -40, 40, 0},
      {"empty range", "1-2", 2, 1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    qvp_test::GuardedBuffer text(c.text);
    cf::MatchHandlerParam param{};
    param.text = text.data();
    param.textLength = text.size();
    std::ptrdiff_t end = -1;
    bool found = false;
    cf::searchJapanBuildingBlockNumbers(param, c.from, c.to, end, found);
    EXPECT_EQ(c.end, end);
    EXPECT_EQ(c.end >= 0, found);
  }
}

}  // namespace
