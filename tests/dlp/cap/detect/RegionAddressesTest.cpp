// Addresses found from a place name: United States states with city and ZIP
// code, German towns with their postcode, Indian regions with a postal index
// number nearby. Searched through the real keyword list with the real tables and
// threat reporting; each check is also called alone on buffers it must not read
// past.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "KeywordScanSupport.h"
#include "src/dlp/cap/detect/KeywordMatchCallbacks.h"

namespace {

using qvp_test::KeywordReport;
using qvp_test::KeywordScan;
using qvp_test::KeywordSearch;
using Setter = qvp_test::DetectorSetter;

const unsigned long CATEGORY_STATES_ZONE_3 = 213;
const unsigned long CATEGORY_STATES_ZONE_6 = 216;
const unsigned long CATEGORY_GERMAN_TOWNS = 232;
const unsigned long CATEGORY_INDIA_REGIONS = 237;

// A text with the address it should yield: `text` empty when nothing is reported.
struct AddressCase {
  const char* label;
  std::string buffer;
  std::string text;
  std::size_t matchOffset;
};

// Searches every case with one policy that enables one detector and loads its
// real table, and checks the single report of the expected kind, or none.
void expectAddresses(Setter enable, const char* typeName, cf::ThreatType type, const std::vector<AddressCase>& cases) {
  KeywordScan scan;
  auto policy = scan.addLoadedPolicy("Addresses", enable);
  for (const AddressCase& c : cases) {
    SCOPED_TRACE(c.label);
    const KeywordSearch found = scan.search(c.buffer);
    EXPECT_EQ(0, found.result);
    if (c.text.empty()) {
      EXPECT_TRUE(found.reports.empty()) << found.reports.front().text;
      continue;
    }
    ASSERT_EQ(1u, found.reports.size());
    const KeywordReport& report = found.reports[0];
    EXPECT_EQ(c.text, report.text);
    EXPECT_EQ(c.matchOffset, report.matchOffset);
    EXPECT_EQ(typeName, report.typeName);
    EXPECT_EQ(type, report.type);
    EXPECT_EQ("", report.ruleName);
    EXPECT_EQ("Addresses", report.policyName);
    EXPECT_EQ(c.buffer.size(), report.bufferLength);
  }
}

void expectUnitedStatesAddresses(const std::vector<AddressCase>& cases) {
  expectAddresses(&cf::ScannerPolicy::setScanAddress, "address/us", cf::THREAT_ADDRESS_US, cases);
}

void expectGermanAddresses(const std::vector<AddressCase>& cases) {
  expectAddresses(&cf::ScannerPolicy::setScanGermanAreaCode, "address/de", cf::THREAT_ADDRESS_DE, cases);
}

void expectIndianAddresses(const std::vector<AddressCase>& cases) {
  expectAddresses(&cf::ScannerPolicy::setScanIndiaAddress, "address/in", cf::THREAT_ADDRESS_IN, cases);
}

TEST(UnitedStatesAddresses, CityStateAndZipCodeAreReportedWhole) {
  expectUnitedStatesAddresses({
      {"after a space", " Springfield, IL 62704", "springfield, il 62704", 1},
      {"city without comma", "Springfield IL 62704", "springfield il 62704", 0},
      {"city with comma only", "Springfield,IL 62704", "springfield,il 62704", 0},
      {"after a colon", "Mail to: Springfield, IL 62704.", "springfield, il 62704", 9},
      {"state written out", "Springfield, Illinois 62704", "springfield, illinois 62704", 0},
      {"comma and space before the ZIP code", "Springfield, IL, 62704", "springfield, il, 62704", 0},
      {"tab before the ZIP code", "Springfield, IL\t62704", "springfield, il\t62704", 0},
      // A delimiter and one white-space byte: two spaces are both.
      {"two spaces before the ZIP code", "Springfield, IL  62704", "springfield, il  62704", 0},
      {"ZIP+4 reports the five digits", "Springfield, IL 62704-1234", "springfield, il 62704", 0},
      {"two-word city", "North Las Vegas, NV 89030", "north las vegas, nv 89030", 0},
      {"words before the city belong to it", "Ship to Springfield, IL 62704", "ship to springfield, il 62704", 0},
  });
}

TEST(UnitedStatesAddresses, ShortCitiesNeedSixBytesWithTheirSeparator) {
  expectUnitedStatesAddresses({
      // Four letters with ", " make six.
      {"Rome with comma", "Rome, GA 30161", "rome, ga 30161", 0},
      {"Ayr with comma", "Ayr, GA 30161", "", 0},
      // Five letters with a single space make six.
      {"Paris with space", "Paris TX 75460", "paris tx 75460", 0},
      {"Waco with space", "Waco TX 76701", "", 0},
  });
}

TEST(UnitedStatesAddresses, ZipCodeMustFollowTheStateAndStartWithItsZoneDigit) {
  expectUnitedStatesAddresses({
      {"other zone", "Rome, GA 62704", "", 0},
      {"three spaces", "Springfield, IL   62704", "", 0},
      {"comma and two spaces", "Springfield, IL,  62704", "", 0},
      {"four digits", "Springfield, IL 6270", "", 0},
      {"letter in the ZIP code", "Springfield, IL 627o4", "", 0},
      {"state glued to the ZIP code", "Springfield, IL62704", "", 0},
      {"state not a word of its own", "Springfield, XIL 62704", "", 0},
      {"no city", "IL 62704", "", 0},
      {"digit before the state", "Springfield 1 IL 62704", "", 0},
      {"city after a semicolon only", "Springfield; IL 62704", "", 0},
  });
}

TEST(UnitedStatesAddresses, CityPartIsCutToItsLastTwentyFiveBytes) {
  const std::string city = "Llanfairpwllgwyngyllgogerychwyrndrobwll";
  // 23 letters and ", " are kept.
  const std::string kept = qvp_test::asciiLowerCase(city.substr(city.size() - 23));
  expectUnitedStatesAddresses({
      {"long city", city + ", CA 90210", kept + ", ca 90210", city.size() - 23},
      {"long city after words", "Deliver to " + city + ", CA 90210", kept + ", ca 90210", 11 + city.size() - 23},
  });
}

TEST(UnitedStatesAddresses, ThirdSeparatorGoingBackEndsTheCity) {
  expectUnitedStatesAddresses({
      {"hyphen is the third", "Old Saint-Mary's Hill, CA 90210", "mary's hill, ca 90210", 10},
      {"space is the third", "at the old Hill Top, CA 90210", "old hill top, ca 90210", 7},
      {"apostrophe is the third", "x'a b c, CA 90210", "", 0},
  });
}

// In lower case the two letters of a state code are a word ("id", "in", "or"),
// often one of a log line; names of states are taken in any case.
TEST(UnitedStatesAddresses, StateCodesCountOnlyInCapitals) {
  expectUnitedStatesAddresses({
      {"code in capitals", "Boise, ID 83702", "boise, id 83702", 0},
      {"code in lower case", "Boise, id 83702", "", 0},
      {"code half in capitals", "Boise, Id 83702", "", 0},
      {"code half in capitals the other way", "Boise, iD 83702", "", 0},
      {"request id of a log line", "request id=88774", "", 0},
      // A code that is also a word counts only after the city's comma.
      {"request ID of a log line", "request ID=88774", "", 0},
      {"a status line", "STATUS OK 73301", "", 0},
      {"a word code after the comma", "Tulsa, OK 74103", "tulsa, ok 74103", 0},
      {"a code that is no word, without the comma", "Austin TX 78701", "austin tx 78701", 0},
      {"state name in lower case", "Boise, idaho 83702", "boise, idaho 83702", 0},
      {"state name in capitals", "BOISE, IDAHO 83702", "boise, idaho 83702", 0},
  });
}

// The code is read in the scanned buffer where lower-casing changed the length
// of a character before it; a character that lower-cases to an ASCII letter is
// not one of the code's letters.
TEST(UnitedStatesAddresses, StateCodesAreReadWhereTheBufferHoldsThem) {
  const struct {
    const char* label;
    std::string buffer;
    std::string text;  // empty for none
  } cases[] = {
      {"code after a capital that grows", "\xC4\xB0zmir; Boise, ID 83702", "boise, id 83702"},
      {"code after a capital that shrinks", "\xE1\xBA\x9E; Boise, ID 83702", "boise, id 83702"},
      {"code after capitals that grow and shrink alike", "\xC4\xB0\xE1\xBA\x9E; Boise, ID 83702", "boise, id 83702"},
      {"lower-case code after a capital that grows", "\xC4\xB0zmir; Boise, id 83702", ""},
      {"lower-case code after a capital that shrinks", "\xE1\xBA\x9E; Boise, id 83702", ""},
      {"Kelvin sign for the K", "Wichita, \xE2\x84\xAAS 67202", ""},
      {"Kelvin sign elsewhere", "\xE2\x84\xAA; Wichita, KS 67202", "wichita, ks 67202"},
  };
  KeywordScan scan;
  scan.addLoadedPolicy("Addresses", &cf::ScannerPolicy::setScanAddress);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const KeywordSearch found = scan.search(c.buffer);
    if (c.text.empty()) {
      EXPECT_TRUE(found.reports.empty()) << found.reports.front().text;
      continue;
    }
    ASSERT_EQ(1u, found.reports.size());
    EXPECT_EQ(c.text, found.reports[0].text);
  }
}

TEST(GermanAddresses, PostcodeBeforeTheTownIsReportedWithIt) {
  expectGermanAddresses({
      {"five digits", "10115 Berlin", "10115 berlin", 0},
      {"country prefix", "D-10115 Berlin", "d-10115 berlin", 0},
      {"country prefix after text", "Ort: D-10115 Berlin", "d-10115 berlin", 5},
      {"four spaces", "10115    Berlin", "10115    berlin", 0},
      {"tab, return and newline", "10115\t\r\nBerlin", "10115\t\r\nberlin", 0},
      {"followed by a comma", "Adresse 53111 Bonn, Deutschland", "53111 bonn", 8},
      {"four digits after a space", " 8010 Berlin", "8010 berlin", 1},
      {"four digits with prefix", "d-8010 Berlin", "d-8010 berlin", 0},
      {"town ends the buffer", "PLZ 45127 Essen", "45127 essen", 4},
      {"town closes the sentence", "Wir wohnen in 10115 Berlin.", "10115 berlin", 14},
      {"town closes a bracket", "Ort: 10115 Berlin) heute", "10115 berlin", 5},
  });
}

TEST(GermanAddresses, PostcodeMustStandApartAndNearTheTown) {
  expectGermanAddresses({
      {"five spaces", "10115     Berlin", "", 0},
      {"vertical tab", "10115\vBerlin", "", 0},
      {"no spacing", "10115Berlin", "", 0},
      {"other prefix", "X-10115 Berlin", "", 0},
      {"hyphen at the start", "-8010 Berlin", "", 0},
      {"four digits at the buffer start", "8010 Berlin", "", 0},
      {"six digits", "110115 Berlin", "", 0},
      {"letter before the postcode", "A10115 Berlin", "", 0},
      {"three digits", "x 101 Berlin", "", 0},
      {"town followed by a letter", "10115 Berliner Str", "", 0},
      {"town followed by a hyphen", "10115 Berlin-Mitte", "", 0},
      {"town followed by a full stop and a letter", "10115 Berlin.Mitte", "", 0},
  });
}

TEST(IndianAddresses, PinCodeWithinThirtyBytesOfTheRegionIsReported) {
  const std::string gap20 = ", Kochi, Ernakulam: ";
  ASSERT_EQ(20u, gap20.size());
  const std::string gap40 = gap20 + "Marine Drive Ward 7 ";
  ASSERT_EQ(40u, gap40.size());
  expectIndianAddresses({
      {"code after the name", "Kerala" + gap20 + "682011", "kerala" + qvp_test::asciiLowerCase(gap20) + "682011", 0},
      {"code after the name in text", "Office in Kerala 682011 now", "kerala 682011", 10},
      {"code 40 bytes after the name", "Kerala" + gap40 + "682011", "", 0},
      // From the code to the name, placed at the name.
      {"code before the name", "682011 Kochi, Kerala", "682011 kochi, kerala", 14},
      {"code 40 bytes before the name", "682011" + gap40 + "Kerala", "", 0},
      {"two-word region", "Chennai, Tamil Nadu 600001", "tamil nadu 600001", 9},
      {"region inside a city name", "New Delhi 110001", "delhi 110001", 4},
  });
}

TEST(IndianAddresses, RegionMustStandAsAWordAfterWhiteSpace) {
  expectIndianAddresses({
      {"after a comma", "Kochi,Kerala 682011", "", 0},
      {"followed by a letter", "Keralam 682011", "", 0},
      {"seven digits", "Kerala 6820111", "", 0},
      {"five digits", "Kerala 68201", "", 0},
      {"code glued to a letter", "Kerala x682011", "", 0},
      {"no code", "Kerala is green", "", 0},
  });
}

// Far into the text the window runs from 30 bytes before the name's end to 30
// bytes after it; a code cut by either edge is no code.
TEST(IndianAddresses, WindowEdgesFarIntoTheText) {
  const std::string lead(40, ' ');
  const std::string name = "Kerala";
  // A code that starts 30 bytes before the end of the name lies 18 bytes before
  // the name; one that ends 30 bytes after its end lies 24 bytes after it.
  const std::string gap18 = " Kochi, Ernakulam ";
  const std::string gap19 = " Kochi,  Ernakulam ";
  const std::string gap24 = " Kochi Ernakulam Marine ";
  const std::string gap25 = " Kochi Ernakulam Marines ";
  ASSERT_EQ(18u, gap18.size());
  ASSERT_EQ(19u, gap19.size());
  ASSERT_EQ(24u, gap24.size());
  ASSERT_EQ(25u, gap25.size());
  expectIndianAddresses({
      {"code at the window start", lead + "682011" + gap18 + name, "682011" + qvp_test::asciiLowerCase(gap18) + "kerala",
       lead.size() + 6 + gap18.size()},
      {"code one byte before the window", lead + "682011" + gap19 + name, "", 0},
      {"code ends at the window end", lead + name + gap24 + "682011", "kerala" + qvp_test::asciiLowerCase(gap24) + "682011",
       lead.size()},
      {"code ends one byte after the window", lead + name + gap25 + "682011", "", 0},
  });
}

TEST(RegionAddresses, EachSelectsPoliciesByItsOwnDetector) {
  const struct {
    const char* label;
    Setter enable;
    std::string buffer;
    const char* typeName;
  } cases[] = {
      {"united states", &cf::ScannerPolicy::setScanAddress, "Rome, GA 30161", "address/us"},
      {"germany", &cf::ScannerPolicy::setScanGermanAreaCode, "10115 Berlin", "address/de"},
      {"india", &cf::ScannerPolicy::setScanIndiaAddress, "Kerala 682011", "address/in"},
  };
  const Setter allSetters[] = {&cf::ScannerPolicy::setScanAddress, &cf::ScannerPolicy::setScanGermanAreaCode,
                               &cf::ScannerPolicy::setScanIndiaAddress};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    KeywordScan scan;
    auto others = scan.addPolicy("Others");
    for (const Setter setter : allSetters) {
      if (setter != c.enable) ((*others).*setter)(cf::CONFIG_ACTION_REPORT);
    }
    auto wanting = scan.addPolicy("Wanting");
    ((*wanting).*c.enable)(cf::CONFIG_ACTION_REPORT);
    scan.load(others);
    scan.load(wanting);
    const KeywordSearch found = scan.search(c.buffer);
    ASSERT_EQ(1u, found.reports.size());
    EXPECT_EQ("Wanting", found.reports[0].policyName);
    EXPECT_EQ(c.typeName, found.reports[0].typeName);
  }
}

TEST(RegionAddresses, ABlockEndsTheSearch) {
  KeywordScan scan;
  auto policy = scan.addPolicy("Blocking", cf::CONFIG_ACTION_BLOCK);
  policy->setScanAddress(cf::CONFIG_ACTION_BLOCK);
  policy->setScanGermanAreaCode(cf::CONFIG_ACTION_BLOCK);
  policy->setScanIndiaAddress(cf::CONFIG_ACTION_BLOCK);
  scan.load(policy);
  const KeywordSearch found = scan.search("10115 Berlin\nRome, GA 30161\nKerala 682011");
  EXPECT_EQ(1, found.result);
  ASSERT_EQ(1u, found.reports.size());
  EXPECT_EQ("address/de", found.reports[0].typeName);
}

TEST(RegionAddresses, AStoppedScanEndsTheSearchAfterTheReport) {
  KeywordScan scan;
  auto policy = scan.addLoadedPolicy("Reporting", &cf::ScannerPolicy::setScanAddress);
  const std::string twice = "Rome, GA 30161; Springfield, IL 62704";
  const KeywordSearch stopped = scan.search(twice, true);
  EXPECT_EQ(0, stopped.result);
  EXPECT_TRUE(stopped.stopped);
  EXPECT_EQ(1u, stopped.reports.size());
  EXPECT_EQ(2u, scan.search(twice).reports.size());
}

// Every check with its keyword near the buffer start and at its end, in buffers
// followed by a page no one may read.
TEST(RegionAddresses, ChecksAtTheBufferEdgesReadNothingOutsideIt) {
  const struct {
    const char* label;
    cf::MatchCallback callback;
    unsigned long category;
    std::string key;
    Setter enable;
    // The keyword as the buffer holds it.
    std::string written;
  } checks[] = {
      {"united states", cf::addressCb, CATEGORY_STATES_ZONE_6, "il", &cf::ScannerPolicy::setScanAddress, "IL"},
      {"germany", cf::germanAreaCodesCb, CATEGORY_GERMAN_TOWNS, "berlin", &cf::ScannerPolicy::setScanGermanAreaCode,
       "Berlin"},
      {"india", cf::indiaAddressCb, CATEGORY_INDIA_REGIONS, "kerala", &cf::ScannerPolicy::setScanIndiaAddress,
       "Kerala"},
  };
  const std::string prefixes[] = {"", " ", "1 ", "a, "};
  for (const auto& check : checks) {
    KeywordScan scan;
    auto policy = scan.addLoadedPolicy("Guarded", check.enable);
    for (const std::string& prefix : prefixes) {
      SCOPED_TRACE(std::string(check.label) + " after \"" + prefix + "\"");
      const std::string text = prefix + check.written;
      const KeywordSearch found = scan.callAt(check.callback, check.category, check.key, text,
                                              qvp_test::asciiLowerCase(text), text.size());
      EXPECT_TRUE(found.reports.empty());
      EXPECT_FALSE(found.ended);
    }
  }
}

TEST(RegionAddresses, AddressesEndingTheBufferAreReadToTheirLastByte) {
  const struct {
    const char* label;
    cf::MatchCallback callback;
    unsigned long category;
    std::string key;
    Setter enable;
    std::string text;
    std::size_t keywordEnd;
    std::string reported;  // empty for none
  } cases[] = {
      {"united states", cf::addressCb, CATEGORY_STATES_ZONE_3, "ga", &cf::ScannerPolicy::setScanAddress,
       "Rome, GA 30161", 8, "rome, ga 30161"},
      {"united states with white space", cf::addressCb, CATEGORY_STATES_ZONE_3, "ga",
       &cf::ScannerPolicy::setScanAddress, "Rome, GA, 30161", 8, "rome, ga, 30161"},
      {"united states cut short", cf::addressCb, CATEGORY_STATES_ZONE_3, "ga", &cf::ScannerPolicy::setScanAddress,
       "Rome, GA 3016", 8, ""},
      {"united states with white space cut short", cf::addressCb, CATEGORY_STATES_ZONE_3, "ga",
       &cf::ScannerPolicy::setScanAddress, "Rome, GA, 3016", 8, ""},
      {"united states state at offset 2", cf::addressCb, CATEGORY_STATES_ZONE_3, "ga",
       &cf::ScannerPolicy::setScanAddress, "a GA 30161", 4, ""},
      {"germany", cf::germanAreaCodesCb, CATEGORY_GERMAN_TOWNS, "berlin", &cf::ScannerPolicy::setScanGermanAreaCode,
       "10115 berlin", 12, "10115 berlin"},
      {"germany with prefix", cf::germanAreaCodesCb, CATEGORY_GERMAN_TOWNS, "berlin",
       &cf::ScannerPolicy::setScanGermanAreaCode, "d-10115 berlin", 14, "d-10115 berlin"},
      {"germany four digits", cf::germanAreaCodesCb, CATEGORY_GERMAN_TOWNS, "berlin",
       &cf::ScannerPolicy::setScanGermanAreaCode, "8010 berlin", 11, ""},
      {"germany spacing only", cf::germanAreaCodesCb, CATEGORY_GERMAN_TOWNS, "berlin",
       &cf::ScannerPolicy::setScanGermanAreaCode, "     berlin", 11, ""},
      {"india code after", cf::indiaAddressCb, CATEGORY_INDIA_REGIONS, "kerala",
       &cf::ScannerPolicy::setScanIndiaAddress, "kerala 682011", 6, "kerala 682011"},
      {"india code before", cf::indiaAddressCb, CATEGORY_INDIA_REGIONS, "kerala",
       &cf::ScannerPolicy::setScanIndiaAddress, "682011 kerala", 13, "682011 kerala"},
      {"india code cut short", cf::indiaAddressCb, CATEGORY_INDIA_REGIONS, "kerala",
       &cf::ScannerPolicy::setScanIndiaAddress, "kerala 68201", 6, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    KeywordScan scan;
    auto policy = scan.addLoadedPolicy("Guarded", c.enable);
    const std::vector<KeywordReport> reports =
        scan.callAt(c.callback, c.category, c.key, c.text, qvp_test::asciiLowerCase(c.text), c.keywordEnd).reports;
    if (c.reported.empty()) {
      EXPECT_TRUE(reports.empty());
      continue;
    }
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ(c.reported, reports[0].text);
  }
}

}  // namespace
