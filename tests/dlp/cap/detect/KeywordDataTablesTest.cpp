// The keyword tables compiled from the reference files hold exactly the files'
// entries, in their order, and load under the categories their detectors expect.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "KeywordScanSupport.h"
#include "src/dlp/cap/detect/BaseCAPDetect.h"
#include "src/dlp/cap/detect/KeywordTables.h"
#include "src/dlp/cap/detect/UKAddressDetector.h"

namespace {

std::vector<std::string> dataLines(const char* name) {
  std::ifstream in(std::string(QVP_KEYWORD_DATA_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::vector<std::string> tableEntries(const char* const* table) {
  std::vector<std::string> entries;
  for (; *table != nullptr; ++table) entries.emplace_back(*table);
  return entries;
}

const size_t SWIFT_UNIT_LENGTH = 6;

TEST(KeywordDataTables, StringTablesHoldTheFilesLines) {
  EXPECT_EQ(dataLines("german_towns.txt"), tableEntries(cf::GERMAN_AREA_CODES));
  EXPECT_EQ(dataLines("eircode_routing_keys.txt"), tableEntries(cf::IRELAND_STREET_START_EIRCODE));
  const std::vector<std::string> towns = tableEntries(cf::GERMAN_AREA_CODES);
  ASSERT_EQ(10902u, towns.size());
  EXPECT_EQ("Aach", towns.front());
  // Names outside ASCII keep their UTF-8 bytes.
  EXPECT_NE(towns.end(), std::find(towns.begin(), towns.end(), "Bautzen / Budy\xC5\xA1in"));
}

TEST(KeywordDataTables, SwiftStringsAreTheFilesUnitsInOrder) {
  std::vector<std::string> units;
  size_t strings = 0;
  for (const char* const* text = cf::SWIFT_BANK_CODES; *text != nullptr; ++text, ++strings) {
    const std::string joined(*text);
    ASSERT_EQ(0u, joined.size() % SWIFT_UNIT_LENGTH);
    for (size_t at = 0; at < joined.size(); at += SWIFT_UNIT_LENGTH) units.push_back(joined.substr(at, 6));
  }
  EXPECT_EQ(4u, strings);
  EXPECT_EQ(dataLines("swift_bank_country_units.txt"), units);
  EXPECT_EQ("AAAARS", units.front());
}

TEST(KeywordDataTables, PostTownRowsFollowTheAreasOfTheFile) {
  std::vector<std::string> lines;
  for (const cf::UKAddressDetector::PostTownRow* row = cf::UKAddressDetector::UK_PostCodes; row->area != nullptr;
       ++row) {
    for (const char* const* town = row->towns; *town != nullptr; ++town) {
      lines.push_back(std::string(row->area) + "\t" + *town);
    }
  }
  EXPECT_EQ(dataLines("uk_post_towns.txt"), lines);
}

// The category a keyword carries, or 0 when it is not a keyword.
unsigned long categoryOf(const cf::WordList& list, const std::string& key) {
  const auto found = list.words().find(key);
  if (found == list.words().end() || (*found)->handlers.empty()) return 0;
  return (*found)->handlers.front().category;
}

TEST(KeywordDataTables, PostTownsLoadOneCategoryPerArea) {
  qvp_test::KeywordScan scan;
  auto policy = scan.addPolicy("UK");
  unsigned long category = 244;
  cf::UKAddressDetector::addStrings(scan.list, category, policy);
  EXPECT_EQ(369u, category);
  EXPECT_EQ(244u, categoryOf(scan.list, "aberdeen"));
  EXPECT_EQ(368u, categoryOf(scan.list, "shetland"));
  EXPECT_EQ(0u, categoryOf(scan.list, "aberdeenshire"));

  // A town of several areas is one keyword with a handler per area, in area order.
  const auto london = scan.list.words().find(std::string("london"));
  ASSERT_NE(scan.list.words().end(), london);
  std::vector<unsigned long> areas;
  for (const cf::KeywordHandler& handler : (*london)->handlers) areas.push_back(handler.category);
  EXPECT_EQ(8u, areas.size());
  EXPECT_TRUE(std::is_sorted(areas.begin(), areas.end()));
}

TEST(KeywordDataTables, EachFileLineBecomesOneKeywordOfItsCategory) {
  const struct {
    unsigned long id;
    const char* file;
    const char* lowerCasedEntry;
  } tables[] = {
      {232, "german_towns.txt", "frankfurt (oder)"},
      {236, "swift_bank_country_units.txt", "aaaars"},
      {369, "eircode_routing_keys.txt", "d6w"},
  };
  for (const auto& table : tables) {
    SCOPED_TRACE(table.file);
    qvp_test::KeywordScan scan;
    cf::BaseCAPDetect::addStrings(scan.list, table.id, scan.addPolicy("P"));
    EXPECT_EQ(dataLines(table.file).size(), scan.list.words().size());
    EXPECT_EQ(table.id, categoryOf(scan.list, table.lowerCasedEntry));
  }
}

}  // namespace
