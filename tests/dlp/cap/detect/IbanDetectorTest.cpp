// International bank account numbers by their country's length, the shape of
// the start of the account part and the mod-97 check.

#include "src/dlp/cap/detect/IbanDetector.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "db/DbTestSupport.h"
#include "src/dlp/cap/detect/WordList.h"
#include "support/GuardedBuffer.h"
#include "support/TempRoot.h"

namespace {

using cf::IbanDetector;

// A valid IBAN of every row of the table, in row order (made by computing the
// check digits of a random account part of the row's shape).
const char* const VALID_BY_ROW[] = {
    "IT22K2601815908301661318609",    "SM28D3909960308246281948219",    "LV70SUGL1819093786579",
    "GI16OLJH231948757491186",        "RO86FYKE7601895559797114",       "NL52PWVC0497465075",
    "MU85FTDP0342366712768426846563", "BG41ECFE33079244026859",         "MT03SKEW89078666617603137215901",
    "GB27ASER15901396245957",         "IE27DDPO77412154728038",         "SA0452808414852538885393",
    "EE103633875004743957",           "MK40551313735379907",            "LU025116372651676122",
    "ME36202972997528820018",         "RS94263304348395486205",         "SE3879868282880729022279",
    "IL831805888718033401878",        "BA240175989834788783",           "GR1784837261675136134125242",
    "HU93731672326865635515058770",   "CY47658948113114402426462889",   "BE80751402614014",
    "LB07193141705864920831240234",   "IS934834782450400088387371",     "AD3067868433532650201462",
    "PT92016849340722470455853",      "ES7304352056174833801412",       "CZ5669060443198296572492",
    "SK9308682889093100251678",       "NO6800837407188",                "DK2818174143337761",
    "FO0674093192544992",             "GL5607074137484777",             "CH6918341704718746331",
    "LI3891284529841537760",          "TR712077642656515055613044",     "AT405166915640410423",
    "LT414685356068831067",           "FR7192470822765444463478612",    "MC9821387837576283312581535",
    "NC3949306668364507495288314",    "PF3636676402067970168773132",    "PM3728171800239042486111489",
    "TF5636439008474537838306400",    "WF8937614365370565630481373",    "YT9743373441979237609260309",
    "SI98260026751125328",            "FI3470465572101415",             "HR9261836546107358735",
    "AL40570636060710431955459045",   "PL50440910317764672720429355",   "DE32759183623610788526",
    "UA671149131677232679381444945",  "AO78443732332493516438831",      "BF7670107375043103993158279",
    "BI84401995305520",               "CM2934093056529413078716168",    "CV05281264644604956605366",
    "IR523062611695722008261995",     "KZ298225428211673420",           "MG9275096192396937293068265",
    "MR8712330805169784649366578",    "MZ73720097737972761125651",      "TN8878800215810862019132",
    "AE987423159425947248739",        "GE91IT8355032624562418",         "MD64BU578891486546592551",
    "BH75OHFT04844950032496",         "KW89NQLB2739000095418583694923", "BJ78L97220327112464008599798",
    "CI02X73200080623201098326389",   "ML21U86928414078066717231430",   "SN89D54048684431802433253659",
};

const unsigned GB = 9;
const unsigned DE = 53;
const unsigned LB = 24;

// The consumed length, or 0 when `text` (given exactly, its last byte ending a
// readable page) holds no IBAN of `type` at its start.
size_t ibanAt(const std::string& text, unsigned type) {
  qvp_test::GuardedBuffer buffer(text);
  size_t length = buffer.size();
  return IbanDetector::validateIban(reinterpret_cast<const char*>(buffer.data()), length, type) ? length : 0;
}

TEST(IbanDetector, TheTableHasItsSeventyFiveCountriesInOrder) {
  size_t rows = 0;
  while (IbanDetector::COUNTRY_IBANS[rows].code != nullptr) ++rows;
  EXPECT_EQ(rows, IbanDetector::COUNTRY_COUNT);
  EXPECT_STREQ(IbanDetector::COUNTRY_IBANS[GB].code, "GB");
  EXPECT_STREQ(IbanDetector::COUNTRY_IBANS[DE].code, "DE");
  EXPECT_STREQ(IbanDetector::COUNTRY_IBANS[74].code, "SN");
}

TEST(IbanDetector, EveryCountryAcceptsAValidIbanAndRefusesItWithOneDigitChanged) {
  for (unsigned type = 0; type < IbanDetector::COUNTRY_COUNT; ++type) {
    const std::string iban = VALID_BY_ROW[type];
    ASSERT_EQ(iban.size(), IbanDetector::COUNTRY_IBANS[type].length) << iban;
    EXPECT_EQ(ibanAt(iban, type), iban.size()) << iban;
    EXPECT_EQ(ibanAt(iban + " is mine", type), iban.size()) << iban;
    std::string changed = iban;
    changed.back() = changed.back() == '9' ? '0' : static_cast<char>(changed.back() + 1);
    EXPECT_EQ(ibanAt(changed, type), 0u) << changed;
    EXPECT_EQ(ibanAt(iban.substr(0, iban.size() - 1), type), 0u) << "cut short: " << iban;
  }
}

TEST(IbanDetector, SeparatorsInsideAreConsumed) {
  const struct {
    const char* text;
    size_t length;
  } cases[] = {
      {"GB42 WEST 9586 4730 2156 18", 27},
      {"GB42-WEST-9586-4730-2156-18", 27},
      {"GB42WEST95864730215618", 22},
      {"gb42 west 9586 4730 2156 18", 27},  // letters of either case
      {"GB42 WEST 9586 4730 2156 18 and more", 27},
      {"GB42\tWEST\t9586\t4730\t2156\t18", 27},
  };
  for (const auto& c : cases) EXPECT_EQ(ibanAt(c.text, GB), c.length) << c.text;
}

TEST(IbanDetector, RefusesWrongShapesAndShortOrBrokenNumbers) {
  EXPECT_EQ(ibanAt("DE89370400440532013000", DE), 22u);
  // A German account part that starts with a letter fails the shape test.
  EXPECT_EQ(ibanAt("DE89A70400440532013000", DE), 0u);
  // A British one whose bank code holds a digit.
  EXPECT_EQ(ibanAt("GB42WE5T95864730215618", GB), 0u);
  // Ended in the middle, by the text or by a foreign character.
  EXPECT_EQ(ibanAt("GB42 WEST 9586 4730 2156 1", GB), 0u);
  EXPECT_EQ(ibanAt("GB42 WEST 9586 4730 2156 /18", GB), 0u);
  // A British number under the German row's length and shape.
  EXPECT_EQ(ibanAt("GB42WEST95864730215618", DE), 0u);
  // A check digit swapped into the country code: "L1B0" folds to the same digits as "LB10".
  EXPECT_EQ(ibanAt("LB100285QNQW0ONSW7BHNR56A6LW", LB), 28u);
  EXPECT_EQ(ibanAt("L1B00285QNQW0ONSW7BHNR56A6LW", LB), 0u);
  // Too little text for the row at all.
  EXPECT_EQ(ibanAt("GB42", GB), 0u);
  EXPECT_EQ(ibanAt("", GB), 0u);
}

TEST(IbanDetector, ReadsNothingPastTheGivenLength) {
  const std::string text = "GB42 WEST 9586 4730 2156 18";
  for (size_t prefix = 0; prefix <= text.size(); ++prefix) {
    const size_t found = ibanAt(text.substr(0, prefix), GB);
    EXPECT_EQ(found, prefix == text.size() ? text.size() : 0u) << prefix;
  }
}

TEST(IbanDetector, AnUnknownTypeIsLoggedAndRefused) {
  qvp_test::TempRoot root;
  root.enableLog();
  size_t length = 22;
  EXPECT_FALSE(IbanDetector::validateIban("GB42WEST95864730215618", length, IbanDetector::COUNTRY_COUNT));
  EXPECT_EQ(length, 22u);
  EXPECT_EQ(qvp_test::countOf(root.logText(), "ERROR  Invalid value for IBAN index, skipping IBAN validation"), 1u);
}

TEST(IbanDetector, CountryCodesBecomeKeywordsFromTheGivenCategoryOn) {
  cf::WordList words;
  size_t category = 100;
  IbanDetector::addStrings(words, category, nullptr);
  EXPECT_EQ(category, 100u + IbanDetector::COUNTRY_COUNT);
}

}  // namespace
