#include "src/util/TimedMutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

long elapsedMs(Clock::time_point since) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

TEST(TimedMutex, ZeroWaitReportsWhetherSignalled) {
  qvp::TimedMutex event;
  EXPECT_TRUE(event.timedLock(0));  // free after construction
  const auto start = Clock::now();
  EXPECT_FALSE(event.timedLock(0));  // taken: not signalled
  EXPECT_LT(elapsedMs(start), 50);
}

TEST(TimedMutex, SeveralUnlocksCountAsOneWakeUp) {
  qvp::TimedMutex event;
  event.lock();
  event.unlock();
  event.unlock();
  auto start = Clock::now();
  EXPECT_TRUE(event.timedLock(100));
  EXPECT_LT(elapsedMs(start), 50);
  start = Clock::now();
  EXPECT_FALSE(event.timedLock(100));
  EXPECT_GE(elapsedMs(start), 90);
}

TEST(TimedMutex, UnlockFromAnotherThreadWakesTheWaiter) {
  qvp::TimedMutex event;
  event.lock();
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    event.unlock();
  });
  const auto start = Clock::now();
  EXPECT_TRUE(event.timedLock(5000));
  EXPECT_LT(elapsedMs(start), 2000);
  waker.join();
}

TEST(TimedMutex, DeadlineCarriesMicrosecondsIntoSeconds) {
  const struct {
    timeval now;
    unsigned ms;
    long seconds;
    long nanoseconds;
  } cases[] = {
      {{100, 600000}, 1500, 102, 100000000},  // 600000 + 500000 us carries a second
      {{100, 0}, 0, 100, 0},
      {{100, 999999}, 1, 101, 999000},
      {{100, 250000}, 250, 100, 500000000},
  };
  for (const auto& c : cases) {
    const timespec deadline = qvp::detail::deadlineAfter(c.now, c.ms);
    EXPECT_EQ(deadline.tv_sec, c.seconds) << c.ms;
    EXPECT_EQ(deadline.tv_nsec, c.nanoseconds) << c.ms;
  }
}

}  // namespace
