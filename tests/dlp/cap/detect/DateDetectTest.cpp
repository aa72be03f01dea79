// Dates around a month name, month first ("June 5, 2019") and day first ("5 June
// 2019"), searched through the real keyword list with the built-in month table and
// threat reporting.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "KeywordScanSupport.h"
#include "support/OracleDriverCases.h"
#include "src/dlp/cap/detect/DateDetect.h"
#include "src/dlp/cap/detect/KeywordMatchCallbacks.h"
#include "support/ChildProcess.h"

namespace {

using qvp_test::KeywordScan;
using qvp_test::KeywordSearch;

const unsigned long CATEGORY_DATE = 209;

// A scan whose one policy looks for dates, with the month table loaded.
class DateScan : public KeywordScan {
 public:
  explicit DateScan(cf::ConfigActionType action = cf::CONFIG_ACTION_REPORT) {
    addLoadedPolicy("Dates", &cf::ScannerPolicy::setScanDate, action);
  }
};

struct DateCase {
  const char* label;
  std::string buffer;
  std::string text;  // what is reported; empty for nothing
  std::size_t matchOffset;
};

void expectDates(const std::vector<DateCase>& cases) {
  DateScan scan;
  for (const DateCase& c : cases) {
    SCOPED_TRACE(c.label);
    const KeywordSearch found = scan.search(c.buffer);
    if (c.text.empty()) {
      EXPECT_TRUE(found.reports.empty()) << found.reports[0].text;
      continue;
    }
    ASSERT_EQ(1u, found.reports.size());
    EXPECT_EQ(c.text, found.reports[0].text);
    EXPECT_EQ(c.matchOffset, found.reports[0].matchOffset);
    EXPECT_EQ("date", found.reports[0].typeName);
    EXPECT_EQ(cf::THREAT_DATE, found.reports[0].type);
    EXPECT_EQ("", found.reports[0].ruleName);
    EXPECT_EQ("Dates", found.reports[0].policyName);
  }
}

TEST(DateDetect, MonthFirstDatesAreReportedFromTheMonth) {
  expectDates({
      {"one-digit day", " June 5, 2019", "june 5, 2019", 1},
      {"two-digit day", " June 05, 2019", "june 05, 2019", 1},
      {"abbreviated month", "due: Sep 30, 2001.", "sep 30, 2001", 5},
      {"upper case", " JUNE 5, 2019", "june 5, 2019", 1},
      {"after a hyphen", "-June 5, 2019", "june 5, 2019", 1},
      {"after an equals sign", "date=June 5, 2019", "june 5, 2019", 5},
      {"after a newline", "x\nMay 1, 2000", "may 1, 2000", 2},
      {"day 0", " June 0, 2019", "june 0, 2019", 1},
      {"day 00", " June 00, 2019", "june 00, 2019", 1},
      {"day 31", " June 31, 2019", "june 31, 2019", 1},
      {"first year", " June 5, 1910", "june 5, 1910", 1},
      {"last year", " June 5, 2020", "june 5, 2020", 1},
      // The year field is four digits; what follows it is not looked at.
      {"year followed by a digit", " June 5, 20190", "june 5, 2019", 1},
      {"year followed by a letter", " June 5, 2019x", "june 5, 2019", 1},
  });
}

TEST(DateDetect, MonthFirstNeedsDayCommaSpaceAndAYearInRange) {
  expectDates({
      {"no comma", " June 5 2019", "", 0},
      {"two spaces after the comma", " June 5,  2019", "", 0},
      {"year 1909", " June 5, 1909", "", 0},
      {"year 2021", " June 5, 2021", "", 0},
      {"day 32", " June 32, 2019", "", 0},
      {"three-digit day", " June 123, 2019", "", 0},
      {"letter day", " June x, 2019", "", 0},
      {"three-digit year", " June 5, 201", "", 0},
      {"three-digit year then a word", " June 5, 201 ok", "", 0},
      {"two-digit year", " June 05, 19 ok", "", 0},
      {"signed year", " June 5, -2019", "", 0},
      // The month must stand as a word of its own.
      {"month starts the buffer", "June 5, 2019", "", 0},
      {"glued to a letter", "xJune 5, 2019", "", 0},
      {"glued to a digit", "1June 5, 2019", "", 0},
      {"after a full stop", ".June 5, 2019", "", 0},
      {"mayor is no month", " Mayor 5, 2019", "", 0},
      {"two-digit day cut before the year's last digit", " June 05, 201", "", 0},
  });
}

TEST(DateDetect, DayFirstDatesAreReportedFromTheDay) {
  expectDates({
      {"one-digit day", "on 5 January 2019", "5 january 2019", 3},
      {"two-digit day", "on 31 Jan 1999", "31 jan 1999", 3},
      {"day with a leading zero", "on 09 June 2019", "09 june 2019", 3},
      {"day 10", "on 10 June 2019", "10 june 2019", 3},
      {"day 29", "on 29 June 2019", "29 june 2019", 3},
      {"day 30", "on 30 June 2019", "30 june 2019", 3},
      {"first year", "on 5 May 1900", "5 may 1900", 3},
      {"last year", "on 5 May 2020", "5 may 2020", 3},
      {"after a hyphen", "ab-5 May 2000", "5 may 2000", 3},
      {"upper case", "on 5 DECEMBER 2019", "5 december 2019", 3},
      // The keyword may start at index 4: a one-digit day at index 2.
      {"earliest one-digit day", "  5 June 2019", "5 june 2019", 2},
      {"earliest two-digit day", " 15 June 2019", "15 june 2019", 1},
      {"year followed by a digit", "on 5 June 20190", "5 june 2019", 3},
      // Where both forms stand, the month-first one is reported.
      {"both forms", "on 5 June 6, 2019", "june 6, 2019", 5},
  });
}

TEST(DateDetect, DayFirstNeedsADayOfTheMonthAndAYearInRange) {
  expectDates({
      {"day 32", "on 32 January 2019", "", 0},
      {"day 0", "on 0 January 2019", "", 0},
      {"day 00", "on 00 January 2019", "", 0},
      {"day 41", "on 41 January 2019", "", 0},
      {"day 90", "on 90 January 2019", "", 0},
      {"three-digit day", "on 131 January 2019", "", 0},
      {"year 1899", "on 5 January 1899", "", 0},
      {"year 2021", "on 5 January 2021", "", 0},
      {"three-digit year", "on 5 January 201", "", 0},
      {"two spaces before the month", "on 5  January 2019", "", 0},
      {"day glued to a letter", "on x5 January 2019", "", 0},
      {"day after a full stop", "on .5 January 2019", "", 0},
      // The month keyword must start at index 4 or later.
      {"day starts the buffer", "5 January 2019", "", 0},
      {"two-digit day starts the buffer", "31 January 2019", "", 0},
      {"one-digit day at index 1", " 5 January 2019", "", 0},
  });
}

TEST(DateDetect, OnlyPoliciesLookingForDatesGetTheReport) {
  KeywordScan scan;
  auto others = scan.addPolicy("PhonesOnly");
  others->setScanPhone(cf::CONFIG_ACTION_REPORT);
  scan.load(others);
  auto dates = scan.addPolicy("Dates");
  dates->setScanDate(cf::CONFIG_ACTION_REPORT);
  scan.load(dates);

  const KeywordSearch found = scan.search("born on 5 June 2019");
  ASSERT_EQ(1u, found.reports.size());
  EXPECT_EQ("Dates", found.reports[0].policyName);
}

TEST(DateDetect, NoPolicyLookingForDatesMeansNoMonthKeywords) {
  KeywordScan scan;
  auto policy = scan.addLoadedPolicy("PhonesOnly", &cf::ScannerPolicy::setScanPhone);
  EXPECT_EQ(scan.list.words().end(), scan.list.words().find("june "));
  EXPECT_TRUE(scan.search("born on 5 June 2019, June 5, 2019").reports.empty());
}

TEST(DateDetect, ABlockEndsTheSearch) {
  DateScan scan(cf::CONFIG_ACTION_BLOCK);
  const KeywordSearch found = scan.search(" June 5, 2019 and 6 July 2019");
  EXPECT_EQ(1, found.result);
  ASSERT_EQ(1u, found.reports.size());
  EXPECT_EQ("june 5, 2019", found.reports[0].text);
}

TEST(DateDetect, AStoppedScanEndsTheSearchAfterTheReport) {
  DateScan scan;
  const std::string twice = " June 5, 2019 and 6 July 2019";
  const KeywordSearch stopped = scan.search(twice, true);
  EXPECT_EQ(0, stopped.result);
  EXPECT_TRUE(stopped.stopped);
  EXPECT_EQ(1u, stopped.reports.size());
  EXPECT_EQ(2u, scan.search(twice).reports.size());
}

// The month keyword at offsets 0 to 3, the keyword or a date ending the buffer:
// the check reads nothing before the text nor past its last byte.
TEST(DateDetect, DatesAtTheEdgesOfTheBufferReadNothingOutsideIt) {
  const struct {
    std::string buffer;
    std::string reported;  // empty for none
  } cases[] = {
      {"june ", ""},          {"x june ", ""},        {"5 june ", ""},         {"15 june ", ""},
      {"june 5, 2019", ""},   {"5june 5, 2019", ""},  {"5 june 2019", ""},     {"15 june 2019", ""},
      {" june 5", ""},        {" june 5, 20", ""},    {" june 05, 201", ""},   {" june 05, 2019", "june 05, 2019"},
      {" june 5, 2019", "june 5, 2019"},              {"on 5 june 2019", "5 june 2019"},
      {"on 5 june 201", ""},  {"on 15 june ", ""},    {"  5 june 2019", "5 june 2019"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.buffer);
    DateScan scan;
    const std::size_t keywordEnd = c.buffer.find("june ") + 5;
    const KeywordSearch found = scan.callAt(cf::dateCb, CATEGORY_DATE, "june ", c.buffer, c.buffer, keywordEnd);
    if (c.reported.empty()) {
      EXPECT_TRUE(found.reports.empty());
      EXPECT_FALSE(found.ended);
      continue;
    }
    ASSERT_EQ(1u, found.reports.size());
    EXPECT_EQ(c.reported, found.reports[0].text);
  }
}

TEST(DateDetect, ValidatorsMeasureFromTheKeyword) {
  const std::string month = "june ";
  EXPECT_EQ(12u, cf::DateDetect::validate("june 5, 2019", 12, month.size()));
  EXPECT_EQ(13u, cf::DateDetect::validate("june 05, 2019", 13, month.size()));
  EXPECT_EQ(0u, cf::DateDetect::validate("june 5, 2019", 11, month.size()));
  EXPECT_EQ(0u, cf::DateDetect::validate("june 05, 2019", 12, month.size()));
  EXPECT_EQ(9u, cf::DateDetect::validateYear("june 2019", 9, month.size()));
  EXPECT_EQ(9u, cf::DateDetect::validateYear("june 1900", 9, month.size()));
  EXPECT_EQ(0u, cf::DateDetect::validateYear("june 1899", 9, month.size()));
  EXPECT_EQ(0u, cf::DateDetect::validateYear("june 2019", 8, month.size()));
  EXPECT_EQ(0u, cf::DateDetect::validateYear("june 20x9", 9, month.size()));
}

// Python's datetime writes dates around the bounds of the two forms' years
// (1900, 1910, 2020) in both layouts, with full and abbreviated month names;
// whether each is a date follows from its year alone.
TEST(DateDetect, DatesWrittenByPythonAreJudgedByTheirYear) {
  const char* generator = R"(
import datetime
days = [(1, 1), (2, 28), (5, 9), (9, 30), (12, 31)]
layouts = [('month-first', '%B %-d, %Y'), ('month-first', '%b %d, %Y'),
           ('day-first', '%-d %B %Y'), ('day-first', '%d %b %Y')]
for year in list(range(1897, 1913)) + list(range(2017, 2024)):
    for month, day in days:
        date = datetime.date(year, month, day)
        for form, layout in layouts:
            print('%s\t%d\t%s' % (form, year, date.strftime(layout)))
)";
  const qvp_test::RunResult generated = qvp_test::runToEnd(qvp_test::DEBIAN_PYTHON, {"-c", generator}, 60000);
  ASSERT_EQ(0, generated.exitCode) << "the date generator failed";

  DateScan scan;
  std::size_t reportedCount = 0;
  const std::vector<std::string> lines = qvp_test::splitText(generated.output, '\n');
  ASSERT_EQ(23u * 5 * 4, lines.size());
  for (const std::string& line : lines) {
    const std::vector<std::string> fields = qvp_test::splitText(line, '\t');
    ASSERT_EQ(3u, fields.size()) << line;
    SCOPED_TRACE(line);
    const int year = std::stoi(fields[1]);
    const bool monthFirst = fields[0] == "month-first";
    const bool isDate = year <= 2020 && year >= (monthFirst ? 1910 : 1900);
    const KeywordSearch found = scan.search("on " + fields[2] + ".");
    if (!isDate) {
      EXPECT_TRUE(found.reports.empty());
      continue;
    }
    ASSERT_EQ(1u, found.reports.size());
    EXPECT_EQ(qvp_test::asciiLowerCase(fields[2]), found.reports[0].text);
    EXPECT_EQ(3u, found.reports[0].matchOffset);
    ++reportedCount;
  }
  EXPECT_GT(reportedCount, 0u);
}

}  // namespace
