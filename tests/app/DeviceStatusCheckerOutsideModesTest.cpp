#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "app/DeviceStatusChecker.h"
#include "app/QvpDlpAppServices.h"
#include "src/base/QvpContext.h"
#include "src/util/OptionsStore.h"
#include "support/CheckerAgent.h"

namespace {

// 4 January 1970 was a Sunday; whole weeks later keep the weekday.
const time_t A_SUNDAY_IN_UTC = 3 * 86400 + 2800 * 7 * 86400;

// Seconds since the epoch at the given time of the given weekday (0 Sunday) of
// one week in UTC.
time_t utcAt(int weekday, int hours, int minutes, int seconds) {
  return A_SUNDAY_IN_UTC + weekday * 86400 + hours * 3600 + minutes * 60 + seconds;
}

// The checker's context, read in the time zone the test chooses (UTC unless it
// says otherwise).
class OutsideModes : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* zone = getenv("TZ");
    hadZone_ = zone != nullptr;
    if (hadZone_) savedZone_ = zone;
    useZone("UTC");
  }
  void TearDown() override {
    if (hadZone_) {
      setenv("TZ", savedZone_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  static void useZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }
  qvp::OptionsStore& options() { return agent.options(); }
  qvp::DeviceStatusChecker& checker() { return agent.checker(); }
  std::string volatileOption(const char* key) { return agent.volatileOption(key); }
  void schedule(const char* text) {
    options().setOptionString("use_outside_hours_policies", text, false);
    agent.context->appServices().buildTimePolSchedule();
  }
  void checkHoursAt(time_t when) {
    checker().setClock([when] { return when; });
    checker().checkOutsideHoursPolicies(agent.context.get());
  }
  size_t logCount(const char* line) const { return agent.logCount(line); }
  size_t redeployments() const { return agent.redeployments(); }

  qvp_test::CheckerAgent agent;

 private:
  bool hadZone_ = false;
  std::string savedZone_;
};

TEST_F(OutsideModes, LeavingAndReenteringTheWorkingWindowRedeploysOnceEach) {
  schedule("1,08:00-18:00");
  checkHoursAt(utcAt(1, 12, 0, 0));
  EXPECT_EQ("<absent>", volatileOption("is_outside_hours")) << "inside from the start: nothing to change";
  EXPECT_EQ(0u, redeployments());

  checkHoursAt(utcAt(1, 18, 0, 0));
  EXPECT_EQ("<absent>", volatileOption("is_outside_hours")) << "the end second is still inside";

  checkHoursAt(utcAt(1, 18, 0, 1));
  EXPECT_EQ("1", volatileOption("is_outside_hours"));
  EXPECT_EQ(1u, redeployments());
  EXPECT_EQ(1u, logCount("Outside hours policy is not applied, redeployPolicies should be true"));
  checkHoursAt(utcAt(1, 23, 0, 0));
  EXPECT_EQ("1", volatileOption("is_outside_hours"));
  EXPECT_EQ(1u, redeployments()) << "still outside: no second redeployment";

  checkHoursAt(utcAt(1, 8, 0, 0));
  EXPECT_EQ("0", volatileOption("is_outside_hours"));
  EXPECT_EQ(2u, redeployments());
  EXPECT_EQ(1u, logCount("Outside hours should not be applied, set is_outside_hours=0"));
  checkHoursAt(utcAt(1, 9, 0, 0));
  EXPECT_EQ(2u, redeployments());
}

TEST_F(OutsideModes, AWindowPastMidnightHoldsTheSmallHoursOfTheNextDay) {
  schedule("0,22:00-06:00|1,22:00-06:00|2,22:00-06:00|3,22:00-06:00|4,22:00-06:00|5,22:00-06:00|6,22:00-06:00");
  const struct {
    time_t when;
    const char* state;  // after the check, from "0"
  } cases[] = {
      {utcAt(3, 23, 0, 0), "0"}, {utcAt(3, 3, 0, 0), "0"},  {utcAt(3, 12, 0, 0), "1"},
      {utcAt(0, 3, 0, 0), "0"},  {utcAt(3, 6, 0, 0), "0"},  {utcAt(3, 6, 0, 1), "1"},
      {utcAt(3, 21, 59, 59), "1"}, {utcAt(3, 22, 0, 0), "0"},
  };
  for (const auto& item : cases) {
    options().setVolatileOption("is_outside_hours", "0");
    checkHoursAt(item.when);
    EXPECT_EQ(item.state, volatileOption("is_outside_hours")) << item.when - A_SUNDAY_IN_UTC;
  }
}

TEST_F(OutsideModes, TheSmallHoursOfADayWithoutWindowBelongToThePreviousDay) {
  // Wednesday's night runs into Thursday, which has no window of its own.
  schedule("3,22:00-06:00");
  options().setVolatileOption("is_outside_hours", "1");
  checkHoursAt(utcAt(4, 3, 0, 0));
  EXPECT_EQ("0", volatileOption("is_outside_hours"));
  EXPECT_EQ(1u, redeployments());

  checkHoursAt(utcAt(4, 12, 0, 0));
  EXPECT_EQ("0", volatileOption("is_outside_hours")) << "a day without window keeps the mode";
  options().setVolatileOption("is_outside_hours", "1");
  checkHoursAt(utcAt(4, 12, 0, 0));
  EXPECT_EQ("1", volatileOption("is_outside_hours"));
  EXPECT_EQ(1u, redeployments());
}

TEST_F(OutsideModes, ADayWithoutWindowChangesNothing) {
  schedule("1,08:00-18:00");
  options().setVolatileOption("outside_hours_changed", "1");
  checkHoursAt(utcAt(2, 23, 0, 0));
  EXPECT_EQ("<absent>", volatileOption("is_outside_hours"));
  EXPECT_EQ("1", volatileOption("outside_hours_changed"));
  EXPECT_EQ(0u, redeployments());
}

TEST_F(OutsideModes, JudgesByTheLocalTime) {
  schedule("1,08:00-18:00");
  useZone("EST5");
  // 22:00 in UTC is 17:00 five hours west: still inside.
  options().setVolatileOption("is_outside_hours", "1");
  checkHoursAt(utcAt(1, 22, 0, 0));
  EXPECT_EQ("0", volatileOption("is_outside_hours"));
  // 12:00 in UTC is 07:00 there: before the window.
  checkHoursAt(utcAt(1, 12, 0, 0));
  EXPECT_EQ("1", volatileOption("is_outside_hours"));
  // 02:00 on Tuesday in UTC is still Monday there, 21:00.
  schedule("1,08:00-22:00");
  checkHoursAt(utcAt(2, 2, 0, 0));
  EXPECT_EQ("0", volatileOption("is_outside_hours"));
  EXPECT_EQ(3u, redeployments());
}

TEST_F(OutsideModes, AnAbsentScheduleEndsTheOutsideHoursModeOnce) {
  options().setVolatileOption("is_outside_hours", "1");
  checkHoursAt(utcAt(1, 23, 0, 0));
  EXPECT_EQ("0", volatileOption("is_outside_hours"));
  EXPECT_EQ(1u, redeployments());
  checkHoursAt(utcAt(1, 23, 0, 0));
  EXPECT_EQ(1u, redeployments());

  options().setOptionString("use_outside_hours_policies", "", false);
  checkHoursAt(utcAt(1, 23, 0, 0));
  EXPECT_EQ("0", volatileOption("is_outside_hours"));
  EXPECT_EQ(1u, redeployments());
}

TEST_F(OutsideModes, AChangedScheduleForcesOneRedeployment) {
  schedule("1,08:00-18:00");
  options().setVolatileOption("outside_hours_changed", "1");
  checkHoursAt(utcAt(1, 12, 0, 0));
  EXPECT_EQ(1u, redeployments());
  EXPECT_EQ("0", volatileOption("outside_hours_changed"));
  EXPECT_EQ(1u, logCount("OutsideHoursChanged is true, redeployPolicies should be true"));
  EXPECT_EQ(1u, logCount("Redeploy policies, set outside_hours_changed=0"));
  checkHoursAt(utcAt(1, 12, 0, 0));
  EXPECT_EQ(1u, redeployments());

  // Leaving the window while the schedule changed redeploys once, not twice.
  options().setVolatileOption("outside_hours_changed", "1");
  checkHoursAt(utcAt(1, 19, 0, 0));
  EXPECT_EQ("1", volatileOption("is_outside_hours"));
  EXPECT_EQ(2u, redeployments());
}

TEST_F(OutsideModes, AResolvingNetworkMappingKeepsTheNormalMode) {
  options().setOptionString("use_outside_network_policies", "localhost=127.0.0.1", false);
  checker().outsideNetworkStatusCheck(agent.context.get());
  EXPECT_FALSE(checker().outsideNetworkMode());
  EXPECT_EQ("<absent>", volatileOption("is_outside_network"));
  EXPECT_EQ(0u, redeployments());
}

TEST_F(OutsideModes, AnUnresolvedHostSetsTheOutsideNetworkModeOnceAndItsReturnEndsIt) {
  options().setOptionString("use_outside_network_policies", "nohost.invalid=10.0.0.1", false);
  checker().outsideNetworkStatusCheck(agent.context.get());
  EXPECT_TRUE(checker().outsideNetworkMode());
  EXPECT_EQ("1", volatileOption("is_outside_network"));
  EXPECT_EQ(1u, redeployments());
  checker().outsideNetworkStatusCheck(agent.context.get());
  EXPECT_EQ(1u, redeployments()) << "set once across failing checks";
  EXPECT_EQ(1u, logCount("setting outside network mode"));

  options().setOptionString("use_outside_network_policies", "localhost=127.0.0.1", false);
  checker().outsideNetworkStatusCheck(agent.context.get());
  EXPECT_FALSE(checker().outsideNetworkMode());
  EXPECT_EQ("0", volatileOption("is_outside_network"));
  EXPECT_EQ(2u, redeployments());
  EXPECT_EQ(1u, logCount("reverting to normal mode from outside network mode"));
  checker().outsideNetworkStatusCheck(agent.context.get());
  EXPECT_EQ(2u, redeployments());
}

TEST_F(OutsideModes, AnEmptiedNetworkMappingEndsTheOutsideNetworkMode) {
  options().setOptionString("use_outside_network_policies", "nohost.invalid=10.0.0.1", false);
  checker().outsideNetworkStatusCheck(agent.context.get());
  ASSERT_TRUE(checker().outsideNetworkMode());

  options().setOptionString("use_outside_network_policies", "", false);
  checker().outsideNetworkStatusCheck(agent.context.get());
  EXPECT_FALSE(checker().outsideNetworkMode());
  EXPECT_EQ("0", volatileOption("is_outside_network"));
  EXPECT_EQ(2u, redeployments());
}

TEST_F(OutsideModes, AnEmptyNetworkMappingOutsideTheModeDoesNothing) {
  options().setOptionString("use_outside_network_policies", "", false);
  checker().outsideNetworkStatusCheck(agent.context.get());
  options().removeOption("use_outside_network_policies", false);
  checker().outsideNetworkStatusCheck(agent.context.get());
  EXPECT_FALSE(checker().outsideNetworkMode());
  EXPECT_EQ("<absent>", volatileOption("is_outside_network"));
  EXPECT_EQ(0u, redeployments());
}

}  // namespace
