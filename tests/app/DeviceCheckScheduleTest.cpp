#include "app/DeviceCheckSchedule.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using qvp::DeviceCheckSchedule;
using Pass = DeviceCheckSchedule::Pass;

const uint64_t DEFAULT_INTERVAL_MS = 10000;

// The numbers of the passes, among the first `passes`, at which `duty` is due.
std::vector<unsigned> passesWhere(const std::function<bool(const Pass&)>& duty, unsigned passes,
                                  uint64_t intervalMs = DEFAULT_INTERVAL_MS) {
  DeviceCheckSchedule schedule;
  std::vector<unsigned> due;
  for (unsigned i = 0; i < passes; ++i) {
    const Pass pass = schedule.next(intervalMs);
    if (duty(pass)) due.push_back(pass.number);
  }
  return due;
}

TEST(DeviceCheckSchedule, EachDutyIsDueAtItsPassesWithTheDefaultInterval) {
  const struct {
    const char* duty;
    std::function<bool(const Pass&)> isDue;
    std::vector<unsigned> passes;
  } cases[] = {
      {"allowed devices: pass 3, then every 6 passes", [](const Pass& p) { return p.allowedDevices; }, {3, 9, 15, 21}},
      {"integrity group: pass 1, then every 12 passes", [](const Pass& p) { return p.integrityGroup; }, {1, 13}},
      {"outside hours and network: pass 1, then every 30", [](const Pass& p) { return p.outsideHoursAndNetwork; },
       {1}},
      {"notifier", [](const Pass& p) { return p.notifier; }, {1}},
      {"transfer limits", [](const Pass& p) { return p.transferLimits; }, {1}},
      {"recovery folder", [](const Pass& p) { return p.recoveryFolder; }, {1}},
      {"log pruning", [](const Pass& p) { return p.logPruning; }, {1}},
      {"first pass only", [](const Pass& p) { return p.firstPass; }, {1}},
  };
  for (const auto& c : cases) EXPECT_EQ(passesWhere(c.isDue, 24), c.passes) << c.duty;
}

TEST(DeviceCheckSchedule, FiveMinuteDutiesComeBackEveryThirtyPasses) {
  EXPECT_EQ(passesWhere([](const Pass& p) { return p.outsideHoursAndNetwork; }, 61), (std::vector<unsigned>{1, 31, 61}));
  EXPECT_EQ(passesWhere([](const Pass& p) { return p.transferLimits && p.notifier; }, 61),
            (std::vector<unsigned>{1, 31, 61}));
}

TEST(DeviceCheckSchedule, TheRecoveryFolderIsCheckedEveryTwoHours) {
  EXPECT_EQ(passesWhere([](const Pass& p) { return p.recoveryFolder; }, 1441), (std::vector<unsigned>{1, 721, 1441}));
}

// Pruning runs when its counter is 0 or past the period, so it runs twice in a
// row each time the period has passed.
TEST(DeviceCheckSchedule, PruningRunsAtTheFirstPassThenTwiceInARowAfterEachPeriod) {
  EXPECT_EQ(passesWhere([](const Pass& p) { return p.logPruning; }, 1500), (std::vector<unsigned>{1, 722, 723, 1444, 1445}));
}

TEST(DeviceCheckSchedule, TheOfflinePasswordTimerRestartsOnlyWhenTheDutyRan) {
  DeviceCheckSchedule schedule;
  std::vector<unsigned> due;
  for (unsigned i = 0; i < 40; ++i) {
    const Pass pass = schedule.next(DEFAULT_INTERVAL_MS);
    if (pass.offlinePasswords) due.push_back(pass.number);
  }
  // No password held: the counter keeps growing, so the duty is due at every
  // pass from the thirtieth on.
  EXPECT_EQ(due.front(), 30u);
  EXPECT_EQ(due.size(), 11u);

  schedule.offlinePasswordsRan();
  due.clear();
  for (unsigned i = 0; i < 60; ++i) {
    const Pass pass = schedule.next(DEFAULT_INTERVAL_MS);
    if (pass.offlinePasswords) {
      due.push_back(pass.number);
      schedule.offlinePasswordsRan();
    }
  }
  EXPECT_EQ(due, (std::vector<unsigned>{70, 100}));
}

TEST(DeviceCheckSchedule, CountersFollowTheConfiguredIntervalNotTheClock) {
  // With a one-minute interval the allowed-devices duty (60 s) is due at every
  // pass and the integrity group (120 s) every second pass.
  EXPECT_EQ(passesWhere([](const Pass& p) { return p.allowedDevices; }, 4, 60000), (std::vector<unsigned>{1, 2, 3, 4}));
  EXPECT_EQ(passesWhere([](const Pass& p) { return p.integrityGroup; }, 5, 60000), (std::vector<unsigned>{1, 3, 5}));
}

}  // namespace
