#include <CoreFoundation/CoreFoundation.h>
#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(CFRunLoop, ReturnsAtOnceWithNothingToServe) {
  CFRunLoopRun();  // would hang the test if it waited
  SUCCEED();
}

TEST(CFRunLoop, MainLoopIsTheMainThreadsOwn) {
  EXPECT_EQ(CFRunLoopGetCurrent(), CFRunLoopGetMain());
  CFRunLoopRef other = nullptr;
  std::thread([&] { other = CFRunLoopGetCurrent(); }).join();
  EXPECT_NE(other, CFRunLoopGetMain());
  CFRunLoopStop(CFRunLoopGetMain());  // a loop that is not running ignores it
  CFRunLoopRun();
}

}  // namespace
