#include "src/util/DateTime.h"

#include <gtest/gtest.h>

#include <sys/time.h>

#include <ctime>
#include <string>

#include "support/EnvironmentSetting.h"

namespace {

using qvp::DateTime;
using qvp_test::TimeZoneSetting;

std::string utcText(const DateTime& time) {
  std::string out;
  return time.toString(out, false, '-', ':');
}

TEST(DateTime, ParsesTextAsUtcWithMissingFieldsAsZero) {
  struct Case {
    const char* text;
    time_t seconds;
    const char* utc;
  } cases[] = {
      {"2019-12-31 23:59:59", 1577836799, "2019-12-31 23:59:59"},
      {"1970-01-01 00:00:00", 0, "1970-01-01 00:00:00"},
      {"2020-05-07 08:09:10", 1588838950, "2020-05-07 08:09:10"},
      {"2020-05-07 08:09", 1588838940, "2020-05-07 08:09:00"},
      {"2020-05-07 08", 1588838400, "2020-05-07 08:00:00"},
      {"2020-05-07", 1588809600, "2020-05-07 00:00:00"},
      // Day 0 is the last day of the month before.
      {"2020-05", 1588204800, "2020-04-30 00:00:00"},
      // A field after a wrong separator and everything after it is not read.
      {"2020-05-07T08:09:10", 1588809600, "2020-05-07 00:00:00"},
      {"2020-05-07 08-09", 1588838400, "2020-05-07 08:00:00"},
      {"2020-05-07 08:09:10.123456", 1588838950, "2020-05-07 08:09:10"},
  };
  for (const Case& c : cases) {
    const DateTime time(c.text);
    EXPECT_EQ(time.getTimeVal().tv_sec, c.seconds) << c.text;
    EXPECT_EQ(time.getTimeVal().tv_usec, 0) << c.text;
    EXPECT_EQ(utcText(time), c.utc) << c.text;
  }
}

TEST(DateTime, NullTextIsZero) {
  const DateTime time(static_cast<const char*>(nullptr));
  EXPECT_EQ(time.getTimeVal().tv_sec, 0);
  EXPECT_EQ(time.getTimeVal().tv_usec, 0);
}

TEST(DateTime, FlagChoosesNowOrZero) {
  // time() reads a coarser clock that can lag gettimeofday() by a tick, so the
  // bounds come from the same clock as the value.
  timeval before{};
  timeval after{};
  gettimeofday(&before, nullptr);
  const DateTime now(true);
  gettimeofday(&after, nullptr);
  EXPECT_GE(now.getTimeVal().tv_sec, before.tv_sec);
  EXPECT_LE(now.getTimeVal().tv_sec, after.tv_sec);

  const DateTime zero(false);
  EXPECT_EQ(zero.getTimeVal().tv_sec, 0);
  EXPECT_EQ(zero.getTimeVal().tv_usec, 0);
}

TEST(DateTime, KeepsTheGivenTimeval) {
  timeval given;
  given.tv_sec = 1588838950;
  given.tv_usec = 123456;
  const DateTime time(given);
  EXPECT_EQ(time.getTimeVal().tv_sec, 1588838950);
  EXPECT_EQ(time.getTimeVal().tv_usec, 123456);
  EXPECT_EQ(utcText(time), "2020-05-07 08:09:10");
}

TEST(DateTime, ToStringUsesTheGivenSeparators) {
  const DateTime time("2019-12-31 23:59:59");
  struct Case {
    char date;
    char time;
    const char* expected;
  } cases[] = {
      {'-', ':', "2019-12-31 23:59:59"},
      {'/', '.', "2019/12/31 23.59.59"},
      {'_', '_', "2019_12_31 23_59_59"},
  };
  for (const Case& c : cases) {
    std::string out = "previous";
    std::string& returned = time.toString(out, false, c.date, c.time);
    EXPECT_EQ(&returned, &out);
    EXPECT_EQ(out, c.expected) << c.date << c.time;
  }
}

TEST(DateTime, ToStringInLocalTimeFollowsTheTimeZone) {
  TimeZoneSetting zone("QVP-2");  // two hours east of UTC
  const DateTime time("2019-12-31 23:59:59");
  std::string out;
  EXPECT_EQ(time.toString(out, true, '-', ':'), "2020-01-01 01:59:59");
  EXPECT_EQ(time.toString(out, false, '-', ':'), "2019-12-31 23:59:59");
}

TEST(DateTime, TimePartsAreThoseOfTheStoredTime) {
  TimeZoneSetting zone("QVP+5");  // five hours west of UTC
  const DateTime time("2020-05-07 03:09:10");

  tm utc;
  time.getCurrentTimeParts(utc, false);
  EXPECT_EQ(utc.tm_year, 120);
  EXPECT_EQ(utc.tm_mon, 4);
  EXPECT_EQ(utc.tm_mday, 7);
  EXPECT_EQ(utc.tm_hour, 3);
  EXPECT_EQ(utc.tm_min, 9);
  EXPECT_EQ(utc.tm_sec, 10);
  EXPECT_EQ(utc.tm_wday, 4);  // a Thursday

  tm local;
  time.getCurrentTimeParts(local, true);
  EXPECT_EQ(local.tm_year, 120);
  EXPECT_EQ(local.tm_mon, 4);
  EXPECT_EQ(local.tm_mday, 6);
  EXPECT_EQ(local.tm_hour, 22);
  EXPECT_EQ(local.tm_min, 9);
  EXPECT_EQ(local.tm_sec, 10);
}

TEST(DateTime, AddSecondsMovesByWholeSeconds) {
  struct Case {
    long seconds;
    const char* expected;
  } cases[] = {
      {0, "2019-12-31 23:59:59"},
      {1, "2020-01-01 00:00:00"},
      {-59, "2019-12-31 23:59:00"},
      {86400, "2020-01-01 23:59:59"},
      {-86400 * 365L, "2018-12-31 23:59:59"},
  };
  for (const Case& c : cases) {
    timeval start;
    start.tv_sec = 1577836799;
    start.tv_usec = 250000;
    DateTime time(start);
    time.addSeconds(c.seconds);
    EXPECT_EQ(utcText(time), c.expected) << c.seconds;
    EXPECT_EQ(time.getTimeVal().tv_usec, 250000) << c.seconds;
  }
}

TEST(DateTime, CopiesAreIndependentValues) {
  const DateTime original("2020-05-07");
  DateTime copy = original;
  copy.addSeconds(60);
  EXPECT_EQ(utcText(original), "2020-05-07 00:00:00");
  EXPECT_EQ(utcText(copy), "2020-05-07 00:01:00");
}

}  // namespace
