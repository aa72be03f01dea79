#include <CoreFoundation/CoreFoundation.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

TEST(CFRunLoop, ReturnsAtOnceWithNothingToServe) {
  CFRunLoopRun();  // would hang the test if it waited
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 10, false), kCFRunLoopRunFinished);
}

TEST(CFRunLoop, MainLoopIsTheMainThreadsOwn) {
  EXPECT_EQ(CFRunLoopGetCurrent(), CFRunLoopGetMain());
  CFRunLoopRef other = nullptr;
  std::thread([&] { other = CFRunLoopGetCurrent(); }).join();
  EXPECT_NE(other, CFRunLoopGetMain());
  CFRunLoopStop(CFRunLoopGetMain());  // a loop that is not running ignores it
  CFRunLoopRun();
}

// A source that counts its performs, on whichever thread serves it, and can stop
// the loop that serves it.
struct Counter {
  std::atomic<int> performed{0};
  std::atomic<bool> stopOnPerform{false};
  std::thread::id performedOn;
  int released = 0;
};

void perform(void* info) {
  auto* counter = static_cast<Counter*>(info);
  counter->performedOn = std::this_thread::get_id();
  ++counter->performed;
  if (counter->stopOnPerform) CFRunLoopStop(CFRunLoopGetCurrent());
}

void release(const void* info) { ++static_cast<Counter*>(const_cast<void*>(info))->released; }

CFRunLoopSourceRef makeSource(Counter& counter) {
  CFRunLoopSourceContext context = {};
  context.info = &counter;
  context.release = &release;
  context.perform = &perform;
  return CFRunLoopSourceCreate(kCFAllocatorDefault, 0, &context);
}

// Holds the current loop busy with a source, for the length of a test.
struct AttachedSource {
  Counter counter;
  CFRunLoopSourceRef source = makeSource(counter);
  CFRunLoopMode mode;
  explicit AttachedSource(CFRunLoopMode attachedMode = kCFRunLoopDefaultMode) : mode(attachedMode) {
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source, mode);
  }
  ~AttachedSource() {
    CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source, mode);
    CFRelease(source);
  }
};

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(CFRunLoop, SignalledSourceIsPerformedOnTheLoopsThreadWhenWokenUp) {
  AttachedSource attached;
  CFRunLoopRef loop = CFRunLoopGetCurrent();
  std::thread signaller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    CFRunLoopSourceSignal(attached.source);
    CFRunLoopWakeUp(loop);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 5, true), kCFRunLoopRunHandledSource);
  signaller.join();
  EXPECT_LT(secondsSince(start), 2.0);
  EXPECT_EQ(attached.counter.performed, 1);
  EXPECT_EQ(attached.counter.performedOn, std::this_thread::get_id());
}

TEST(CFRunLoop, RunsToItsTimeLimitWithoutWork) {
  AttachedSource attached;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.1, false), kCFRunLoopRunTimedOut);
  EXPECT_GE(secondsSince(start), 0.1);
  EXPECT_EQ(attached.counter.performed, 0);
}

TEST(CFRunLoop, SignalBeforeTheRunIsServedAtItsStart) {
  AttachedSource attached;
  CFRunLoopSourceSignal(attached.source);
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false), kCFRunLoopRunTimedOut);
  EXPECT_EQ(attached.counter.performed, 1);
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false), kCFRunLoopRunTimedOut);
  EXPECT_EQ(attached.counter.performed, 1) << "a signal is served once";
}

TEST(CFRunLoop, StopFromACallBackEndsTheRunEarly) {
  AttachedSource attached;
  attached.counter.stopOnPerform = true;
  CFRunLoopSourceSignal(attached.source);
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 5, false), kCFRunLoopRunStopped);
  CFRunLoopSourceSignal(attached.source);
  CFRunLoopRun();  // ends at the stop
  EXPECT_EQ(attached.counter.performed, 2);
}

TEST(CFRunLoop, StopFromAnotherThreadEndsTheRun) {
  AttachedSource attached;
  CFRunLoopRef loop = CFRunLoopGetCurrent();
  std::thread stopper([loop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    CFRunLoopStop(loop);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 5, false), kCFRunLoopRunStopped);
  stopper.join();
  EXPECT_LT(secondsSince(start), 2.0);
}

TEST(CFRunLoop, ServesOnlyTheSourcesOfItsMode) {
  AttachedSource common(kCFRunLoopCommonModes);
  AttachedSource other(CFSTR("other mode"));
  CFRunLoopSourceSignal(common.source);
  CFRunLoopSourceSignal(other.source);
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false), kCFRunLoopRunTimedOut);
  EXPECT_EQ(common.counter.performed, 1) << "the common modes include the default mode";
  EXPECT_EQ(other.counter.performed, 0);
  EXPECT_EQ(CFRunLoopRunInMode(CFSTR("other mode"), 0, false), kCFRunLoopRunTimedOut);
  EXPECT_EQ(other.counter.performed, 1);
}

TEST(CFRunLoop, LoopKeepsItsSourcesUntilTheyAreRemoved) {
  Counter counter;
  CFRunLoopSourceRef source = makeSource(counter);
  CFRunLoopRef loop = CFRunLoopGetCurrent();
  CFRunLoopAddSource(loop, source, kCFRunLoopDefaultMode);
  CFRunLoopAddSource(loop, source, kCFRunLoopDefaultMode);  // once only
  EXPECT_TRUE(CFRunLoopContainsSource(loop, source, kCFRunLoopDefaultMode));
  EXPECT_FALSE(CFRunLoopContainsSource(loop, source, CFSTR("other mode")));
  CFRelease(source);
  EXPECT_EQ(counter.released, 0) << "the loop holds the source";
  CFRunLoopRemoveSource(loop, source, kCFRunLoopDefaultMode);
  EXPECT_EQ(counter.released, 1);
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 5, false), kCFRunLoopRunFinished);
}

TEST(CFRunLoop, RemovingTheLastSourceEndsARunningLoop) {
  Counter counter;
  CFRunLoopSourceRef source = makeSource(counter);
  std::atomic<CFRunLoopRef> loop{nullptr};
  std::thread runner([&] {
    loop = CFRunLoopGetCurrent();
    CFRunLoopAddSource(loop, source, kCFRunLoopDefaultMode);
    CFRunLoopRun();
  });
  while (loop == nullptr || !CFRunLoopContainsSource(loop, source, kCFRunLoopDefaultMode)) std::this_thread::yield();
  CFRunLoopRemoveSource(loop, source, kCFRunLoopDefaultMode);
  runner.join();  // would hang if the loop kept waiting
  CFRelease(source);
  EXPECT_EQ(counter.released, 1);
}

TEST(CFRunLoop, OnlyVersionZeroSourcesWithAPerformCallBackExist) {
  CFRunLoopSourceContext context = {};
  EXPECT_EQ(CFRunLoopSourceCreate(kCFAllocatorDefault, 0, &context), nullptr);
  context.perform = &perform;
  context.version = 1;
  EXPECT_EQ(CFRunLoopSourceCreate(kCFAllocatorDefault, 0, &context), nullptr);
  EXPECT_EQ(CFRunLoopSourceCreate(kCFAllocatorDefault, 0, nullptr), nullptr);
}

}  // namespace
