#include "src/util/Mutex.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "src/util/ConditionVariable.h"

namespace {

TEST(Mutex, SerialisesThreads) {
  qvp::Mutex mutex;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        std::lock_guard<qvp::Mutex> guard(mutex);
        ++counter;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, 40000);
}

TEST(Mutex, TryLockTakesOnlyAFreeMutex) {
  qvp::Mutex mutex;
  ASSERT_TRUE(mutex.tryLock());
  bool takenElsewhere = true;
  std::thread([&] { takenElsewhere = mutex.tryLock(); }).join();
  EXPECT_FALSE(takenElsewhere);
  EXPECT_EQ(mutex.unlock(), 0);
  std::thread([&] {
    takenElsewhere = mutex.tryLock();
    if (takenElsewhere) mutex.unlock();
  }).join();
  EXPECT_TRUE(takenElsewhere);
}

TEST(RecursiveMutex, OwnerMayLockAgain) {
  qvp::RecursiveMutex mutex;
  ASSERT_EQ(mutex.lock(), 0);
  ASSERT_EQ(mutex.lock(), 0);
  EXPECT_EQ(mutex.unlock(), 0);
  EXPECT_EQ(mutex.unlock(), 0);
}

TEST(ConditionVariable, WakesAWaiter) {
  qvp::Mutex mutex;
  qvp::ConditionVariable cond;
  bool ready = false;
  std::thread producer([&] {
    std::lock_guard<qvp::Mutex> guard(mutex);
    ready = true;
    cond.notify_one();
  });
  mutex.lock();
  while (!ready) cond.wait(mutex.native());
  mutex.unlock();
  producer.join();
  EXPECT_TRUE(ready);
}

}  // namespace
