#include "src/dlp/cap/detect/BaseCAPDetect.h"

#include <cstring>
#include <string>

#include "src/dlp/cap/detect/KeywordTables.h"
#include "src/dlp/cap/detect/WordList.h"
#include "src/util/Logger.h"

namespace cf {

namespace {

// The category a table's keywords are added under.
struct CategoryTable {
  unsigned long category;
  const char* const* table;
};

const CategoryTable CATEGORY_TABLES[] = {
    {98, COUNTRY_CALLING_CODES},
    {201, PASSPORT_TYPE_OLD},
    {202, PASSPORT_TYPE_NEW},
    {203, DRIVING_LICENSE_TYPE},
    {204, KOREAN_PHONE_CODES},
    {206, JAPAN_PHONE_CODES},
    {207, JAPAN_SPECIAL_PHONE_CODES},
    {208, LOCAL_AREA_PHONE_CODE},
    {209, DATE_MONTHS},
    {210, STATES_ZONE_0},
    {211, STATES_ZONE_1},
    {212, STATES_ZONE_2},
    {213, STATES_ZONE_3},
    {214, STATES_ZONE_4},
    {215, STATES_ZONE_5},
    {216, STATES_ZONE_6},
    {217, STATES_ZONE_7},
    {218, STATES_ZONE_8},
    {219, STATES_ZONE_9},
    {224, FOREIGN_ID_CHINA},
    {225, CHINA_SPECIAL_ID},
    {229, CHINA_PHONE_CODES},
    {230, MACAO_HK_PHONE_CODES},
    {231, TURKEY_PHONE_CODES},
    {232, GERMAN_AREA_CODES},
    {237, INDIA_REGIONS},
    {238, COLOMBIA_STREET},
    {239, COLOMBIA_PHONE_CODE},
    {240, GREECE_ID_TYPE},
    {241, POLAND_STREET},
    {242, JAPAN_STREET},
    {243, JAPAN_EN_STREET},
    {369, IRELAND_STREET_START_EIRCODE},
};

// The SWIFT table holds its bank-and-country units back to back, so that tens of
// thousands of them cost a few strings rather than a pointer each.
constexpr unsigned long SWIFT_CATEGORY = 236;
constexpr std::size_t SWIFT_UNIT_LENGTH = 6;

void addSwiftUnits(WordList& words, const std::shared_ptr<const ScannerPolicy>& policy) {
  for (const char* const* units = SWIFT_BANK_CODES; *units != nullptr; ++units) {
    const std::size_t length = std::strlen(*units);
    for (std::size_t offset = 0; offset + SWIFT_UNIT_LENGTH <= length; offset += SWIFT_UNIT_LENGTH) {
      words.addWord(std::string(*units + offset, SWIFT_UNIT_LENGTH), SWIFT_CATEGORY, policy, "");
    }
  }
}

}  // namespace

void BaseCAPDetect::addStrings(WordList& words, unsigned long id, const std::shared_ptr<const ScannerPolicy>& policy) {
  if (id == SWIFT_CATEGORY) {
    addSwiftUnits(words, policy);
    return;
  }
  for (const CategoryTable& entry : CATEGORY_TABLES) {
    if (entry.category != id) continue;
    // A refused keyword is logged by the list; the rest of the table still goes in.
    for (const char* const* word = entry.table; *word != nullptr; ++word) {
      words.addWord(*word, id, policy, "");
    }
    return;
  }
  QLOG_ERROR("Error, string ID: %u is unknown", static_cast<unsigned int>(id));
}

}  // namespace cf
