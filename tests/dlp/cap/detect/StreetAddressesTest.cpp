// Street addresses found from a street word, a post town or an Eircode routing
// key, searched through the real keyword list with the built-in tables and threat
// reporting.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "KeywordScanSupport.h"
#include "src/dlp/cap/detect/KeywordMatchCallbacks.h"
#include "src/dlp/cap/detect/UKAddressDetector.h"

namespace {

using qvp_test::KeywordScan;
using qvp_test::KeywordSearch;
using Setter = qvp_test::DetectorSetter;

const unsigned long CATEGORY_COLOMBIA = 238;
const unsigned long CATEGORY_POLAND = 241;
const unsigned long CATEGORY_FIRST_UK_AREA = 244;
const unsigned long CATEGORY_IRELAND = 369;

const std::string POLISH_DLUGA = "d\xC5\x82uga";  // długa

unsigned int areaRow(const std::string& area) {
  for (unsigned int row = 0; cf::UKAddressDetector::UK_PostCodes[row].area != nullptr; ++row) {
    if (area == cf::UKAddressDetector::UK_PostCodes[row].area) return row;
  }
  ADD_FAILURE() << area << " is no postcode area";
  return 0;
}

// The four detectors: what enables each and how it reports.
struct Detector {
  const char* label;
  Setter enable;
  cf::ThreatType type;
  const char* typeName;
};

const Detector COLOMBIA{"colombia", &cf::ScannerPolicy::setScanColombiaStreet, cf::THREAT_ADDRESS_CO, "address/co"};
const Detector POLAND{"poland", &cf::ScannerPolicy::setScanPolandStreet, cf::THREAT_ADDRESS_PL, "address/pl"};
const Detector UNITED_KINGDOM{"united kingdom", &cf::ScannerPolicy::setScanUnitedKingdomStreet,
                              cf::THREAT_ADDRESS_UK, "address/uk"};
const Detector IRELAND{"ireland", &cf::ScannerPolicy::setScanIrelandStreet, cf::THREAT_ADDRESS_IE, "address/ie"};

// One buffer searched with one detector enabled; `text` empty when nothing is
// reported, else the one report's text and where it starts.
struct AddressCase {
  std::string label;
  std::string buffer;
  std::string text;
  std::size_t matchOffset;
};

// Searches `buffer` with the real tables of `detector` loaded for one policy.
KeywordSearch searchWith(const Detector& detector, const std::string& buffer,
                         cf::ConfigActionType action = cf::CONFIG_ACTION_REPORT) {
  KeywordScan scan;
  auto policy = scan.addLoadedPolicy("Addresses", detector.enable, action);
  return scan.search(buffer);
}

void expectCases(const Detector& detector, const std::vector<AddressCase>& cases) {
  for (const AddressCase& c : cases) {
    SCOPED_TRACE(std::string(detector.label) + ": " + c.label);
    const KeywordSearch found = searchWith(detector, c.buffer);
    if (c.text.empty()) {
      EXPECT_TRUE(found.reports.empty()) << found.reports.front().text;
      continue;
    }
    ASSERT_EQ(1u, found.reports.size());
    const qvp_test::KeywordReport& report = found.reports[0];
    EXPECT_EQ(c.text, report.text);
    EXPECT_EQ(c.text.size(), report.text.size());
    EXPECT_EQ(c.matchOffset, report.matchOffset);
    EXPECT_EQ(qvp_test::asciiLowerCase(c.buffer).size(), report.bufferLength);
    EXPECT_EQ(detector.type, report.type);
    EXPECT_EQ(detector.typeName, report.typeName);
    EXPECT_EQ("", report.ruleName);
    EXPECT_EQ(0, found.result);
  }
}

TEST(StreetAddresses, ColombianStreetWordWithHouseNumber) {
  expectCases(COLOMBIA, {
      {"one digit", "Vivo en Calle 5 centro", "calle 5", 8},
      {"digits and a letter", "Carrera 12b norte", "carrera 12b", 0},
      {"three digits and a letter end the buffer", "calle 123a", "calle 123a", 0},
      {"four digits", "calle 9876 sur", "calle 9876", 0},
      {"after a tab keyword", "Diagonal\t45 ", "diagonal\t45", 0},
      {"ended by a line break", "Avenida 7\n", "avenida 7", 0},
      {"upper case is reported lower-cased", "CALLE 12B ", "calle 12b", 0},
      {"letter second in three bytes", "calle 1b2 ", "", 0},
      {"letter second in four bytes", "calle 1b23 ", "", 0},
      {"letter third in four bytes", "calle 12b3 ", "", 0},
      {"a fifth byte", "calle 98765 ", "", 0},
      {"a letter first", "calle b12 ", "", 0},
      {"a comma after the number", "calle 12, ", "", 0},
      {"a byte outside ASCII after the number", "calle 5\xC3\xA9 ", "", 0},
      {"nothing after the keyword", "en la calle ", "", 0},
  });
}

TEST(StreetAddresses, PolishStreetUpToThePostalCode) {
  const std::string name34(34, 'x');
  expectCases(POLAND, {
      {"house number and code", "ul. " + POLISH_DLUGA + " 12 00-950 warszawa", "ul. " + POLISH_DLUGA + " 12 00-950",
       0},
      {"after other text", "Adres: Al. Jerozolimskie 44 00-024 Warszawa", "al. jerozolimskie 44 00-024", 7},
      {"comma after the number", "ul. " + POLISH_DLUGA + " 12, 00-950 warszawa", "", 0},
      {"building and flat", "ul. x 12/34 00-950", "ul. x 12/34 00-950", 0},
      {"building and flat with letters", "ul. x 12a/3b 00-950", "ul. x 12a/3b 00-950", 0},
      {"flat after m.", "ul. x 7 m. 12 00-950", "ul. x 7 m. 12 00-950", 0},
      {"number with a letter", "ul. " + POLISH_DLUGA + " 7a 00-950", "ul. " + POLISH_DLUGA + " 7a 00-950", 0},
      // The code begins one byte after the digit of the house number.
      {"one-digit number", "ul. " + POLISH_DLUGA + " 7 00-950", "ul. " + POLISH_DLUGA + " 7 00-950", 0},
      {"two letters after the number", "ul. x 12ab 00-950", "", 0},
      {"no house number", "os. " + POLISH_DLUGA + " 00-950", "", 0},
      {"code after a tab", "pl. x 3\t00-950", "pl. x 3\t00-950", 0},
      {"code after a line break", "pl. x 3\n00-950", "pl. x 3\n00-950", 0},
      {"code after a bracket", "ul. " + POLISH_DLUGA + " 12 (00-950)", "", 0},
      {"code 39 bytes after the keyword", "ul. " + name34 + " 12 00-950", "ul. " + name34 + " 12 00-950", 0},
      {"code 40 bytes after the keyword", "ul. " + name34 + "x 12 00-950", "", 0},
      {"code cut by the end", "ul. " + POLISH_DLUGA + " 12 00-95", "", 0},
  });
}

TEST(StreetAddresses, UnitedKingdomTownWithPostcodeOfItsArea) {
  const std::string gap39 = " " + std::string(34, 'u') + " ab ";  // 39 bytes, no digit
  expectCases(UNITED_KINGDOM, {
      {"from the house number", "Send to 10 Union Street, Aberdeen, AB12 3DE today",
       "10 union street, aberdeen, ab12 3de", 8},
      {"one-digit district", "at 4/2-1 Kirk Lane, Aberdeen AB1 2DE.", "4/2-1 kirk lane, aberdeen ab1 2de", 3},
      {"digit and letter district", "at 4 Kirk Lane, Aberdeen AB1A 2DE", "4 kirk lane, aberdeen ab1a 2de", 3},
      {"more district digits", "at 4 Kirk Lane, Aberdeen AB123 4DE", "4 kirk lane, aberdeen ab123 4de", 3},
      {"unit letter I", "at 4 Kirk Lane, Aberdeen AB12 3DI", "", 0},
      {"unit letter C", "at 4 Kirk Lane, Aberdeen AB12 3CD", "", 0},
      {"postcode of another area", "at 4 Kirk Lane, Aberdeen, EH1 1YZ", "", 0},
      {"a letter after the postcode", "at 4 Kirk Lane, Aberdeen AB12 3DEF", "", 0},
      {"postcode past 25 bytes", "at 4 Kirk Lane, Aberdeen, Grampian Scotland AB12 3DE", "", 0},
      {"without a house number", "Please deliver to Kirk Lane, Aberdeen AB10 1AB",
       " kirk lane, aberdeen ab10 1ab", 17},
      {"house number 40 bytes before", "Ship 7" + gap39 + "Aberdeen AB12 3DE",
       "7" + gap39 + "aberdeen ab12 3de", 5},
      // The digit stands at the limit, so the address starts at the third space back.
      {"house number 41 bytes before", "Ship 7" + gap39 + "xAberdeen AB12 3DE", gap39 + "xaberdeen ab12 3de", 6},
      {"the text starts after one space", "Kirk Aberdeen AB12 3DE", "kirk aberdeen ab12 3de", 0},
      {"no space before the town", "KirkAberdeen AB12 3DE", "", 0},
      {"the town starts the text", "Aberdeen AB12 3DE", "", 0},
  });
}

TEST(StreetAddresses, IrishStreetBeforeTheEircode) {
  const std::string filler33(33, 'x');
  expectCases(IRELAND, {
      {"from the house number", "12 Main Street, Dublin D02 X285", "12 main street, dublin d02 x285", 0},
      {"after other text", "Send it to 5/7 Oak Road, Dublin 2, D02 X285 soon", "5/7 oak road, dublin 2, d02 x285",
       11},
      {"without a house number", "Apartment at Main Street, Dublin D02 X285", " at main street, dublin d02 x285", 9},
      {"abbreviated street word before the key", "12 Old Mill St. D02 X285", "12 old mill st. d02 x285", 0},
      {"street word running into the key", "12 Old Mill St,D02 X285", "", 0},
      {"key starting at byte 15", "2 Oak Lane, Xy D02 X285", "2 oak lane, xy d02 x285", 0},
      {"key within the first 15 bytes", "2 Oak Lane, X D02 X285", "", 0},
      {"street word 40 bytes before the key", "12 Main Street" + filler33 + " D02 X285",
       "12 main street" + filler33 + " d02 x285", 0},
      {"street word further back", "12 Main Street" + filler33 + "x D02 X285", "", 0},
      {"key glued to a word", "12 Main Street, DublinD02 X285", "", 0},
      {"hyphen after the key", "12 Main Street, Dublin D02-X285", "", 0},
      {"identifier cut by the end", "12 Main Street, Dublin D02 X28", "", 0},
  });
}

TEST(StreetAddresses, EircodeIdentifierTakesOnlyItsLetters) {
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    const bool allowed = std::strchr("acdefhknprtvwxy", letter) != nullptr;
    const std::string identifier = std::string("x2") + static_cast<char>(std::toupper(letter)) + "5";
    const std::string buffer = "12 Main Street, Dublin D02 " + identifier;
    expectCases(IRELAND, {{std::string(1, letter), buffer, allowed ? qvp_test::asciiLowerCase(buffer) : "", 0}});
  }
}

// One address per detector, and its keyword as the scan's table holds it.
struct DetectorSample {
  Detector detector;
  cf::MatchCallback callback;
  unsigned long category;
  std::string key;
  std::string buffer;
};

std::vector<DetectorSample> samples() {
  return {
      {COLOMBIA, cf::colombiaStreetCb, CATEGORY_COLOMBIA, "calle ", "calle 5 y calle 7 "},
      {POLAND, cf::polandStreetCb, CATEGORY_POLAND, "ul.", "ul. x 1 00-950 i ul. y 2 00-951"},
      {UNITED_KINGDOM, cf::unitedKingdomAddressCb, CATEGORY_FIRST_UK_AREA + areaRow("ab"), "aberdeen",
       "at 1 Aberdeen AB1 2DE and 2 Aberdeen AB1 2DF"},
      {IRELAND, cf::irelandStreetCb, CATEGORY_IRELAND, "d02",
       "12 Main Street, Dublin D02 X285 and 14 Main Street, Dublin D02 X286"},
  };
}

TEST(StreetAddresses, OnlyPoliciesWithTheDetectorReport) {
  const Setter allSetters[] = {COLOMBIA.enable, POLAND.enable, UNITED_KINGDOM.enable, IRELAND.enable};
  for (const DetectorSample& sample : samples()) {
    SCOPED_TRACE(sample.detector.label);
    KeywordScan scan;
    auto others = scan.addPolicy("Others");
    for (const Setter setter : allSetters) {
      if (setter != sample.detector.enable) ((*others).*setter)(cf::CONFIG_ACTION_REPORT);
    }
    auto wanting = scan.addPolicy("Wanting");
    ((*wanting).*sample.detector.enable)(cf::CONFIG_ACTION_REPORT);
    scan.load(others);
    scan.load(wanting);

    const KeywordSearch found = scan.search(sample.buffer);
    ASSERT_EQ(2u, found.reports.size());
    for (const auto& report : found.reports) {
      EXPECT_EQ("Wanting", report.policyName);
      EXPECT_EQ(sample.detector.typeName, report.typeName);
    }
  }
}

TEST(StreetAddresses, BlockingReportEndsTheSearch) {
  for (const DetectorSample& sample : samples()) {
    SCOPED_TRACE(sample.detector.label);
    const KeywordSearch found = searchWith(sample.detector, sample.buffer, cf::CONFIG_ACTION_BLOCK);
    EXPECT_EQ(1, found.result);
    EXPECT_EQ(1u, found.reports.size());
  }
}

TEST(StreetAddresses, StoppedScanEndsTheSearchAfterAReport) {
  for (const DetectorSample& sample : samples()) {
    SCOPED_TRACE(sample.detector.label);
    KeywordScan scan;
    auto policy = scan.addLoadedPolicy("Addresses", sample.detector.enable);
    const KeywordSearch found = scan.search(sample.buffer, true);
    EXPECT_TRUE(found.stopped);
    EXPECT_EQ(1u, found.reports.size());
    EXPECT_EQ(0, found.result);
  }
}

// Each check called alone with its keyword near the start of an exact-length
// buffer: nothing before the text or past its end is read.
TEST(StreetAddresses, KeywordNearTheStartReadsOnlyTheText) {
  for (const DetectorSample& sample : samples()) {
    KeywordScan scan;
    auto policy = scan.addLoadedPolicy("Addresses", sample.detector.enable);
    for (std::size_t offset = 0; offset <= 3; ++offset) {
      SCOPED_TRACE(std::string(sample.detector.label) + " at " + std::to_string(offset));
      const std::string prefix(offset, ' ');
      const std::string keywordOnly = prefix + sample.key;
      EXPECT_TRUE(
          scan.callAt(sample.callback, sample.category, sample.key, keywordOnly, keywordOnly, keywordOnly.size())
              .reports.empty());

      // The rest of an address after the keyword, ending the buffer.
      std::string tail;
      std::string reported;
      if (sample.callback == cf::colombiaStreetCb) {
        tail = "5";
        reported = sample.key + tail;
      } else if (sample.callback == cf::polandStreetCb) {
        tail = " x 1 00-950";
        reported = sample.key + tail;
      } else if (sample.callback == cf::unitedKingdomAddressCb) {
        tail = " ab1 2de";
        // Without a house number the address reaches back to the text's start
        // over the spaces before the town; with none there, no start is found.
        if (offset > 0) reported = prefix + sample.key + tail;
      } else {
        tail = " x285";  // the routing key is never in the first 15 bytes
      }
      const std::string full = prefix + sample.key + tail;
      const KeywordSearch found =
          scan.callAt(sample.callback, sample.category, sample.key, full, full, offset + sample.key.size());
      if (reported.empty()) {
        EXPECT_TRUE(found.reports.empty());
        continue;
      }
      ASSERT_EQ(1u, found.reports.size());
      EXPECT_EQ(reported, found.reports[0].text);
      EXPECT_EQ(full.size() - reported.size(), found.reports[0].matchOffset);
    }
  }
}

TEST(UKAddressDetector, FindsThePostcodeOfTheRowsArea) {
  const unsigned int ab = areaRow("ab");
  const struct {
    const char* label;
    const char* text;
    unsigned int row;
    bool found;
    long end;
  } cases[] = {
      {"two-digit district", ", ab12 3de", ab, true, 9},
      {"one-digit district", " ab1 2de", ab, true, 7},
      {"digit and letter district", " ab1a 2de!", ab, true, 8},
      {"area inside a word", "xab12 3de", ab, true, 8},
      {"unit letter v, then a later postcode", " ab1 2dv ab2 3de", ab, true, 15},
      {"tab as the space", " ab12\t3de", ab, true, 8},
      {"postcode of another area", " eh1 1yz", ab, false, 0},
      {"letters run on", " ab12 3dex", ab, false, 0},
      {"digits run on", " ab12 3de4", ab, false, 0},
      {"too short", "ab1 2", ab, false, 0},
      {"empty", "", ab, false, 0},
      {"row past the table", " ab12 3de", 100000, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    long end = -1;
    EXPECT_EQ(c.found, cf::UKAddressDetector::validateUKAddress(c.text, c.row, end));
    if (c.found) {
      EXPECT_EQ(c.end, end);
    }
  }
}

}  // namespace
