#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "PlatformTestInterface.h"
#include "app/DeviceStatusChecker.h"
#include "support/TempRoot.h"

namespace {

using Block = qvp::DeviceStatusChecker::SystemEventsSourceBlock;
using qvp::DeviceStatusChecker;
using qvp_test::TempRoot;

// Long enough that a wait which should end early never ends by its time-out.
const unsigned LONG_WAIT_MS = 30000;
const unsigned SHORT_WAIT_MS = 20;

// The waits' sleeps, recorded instead of slept.
struct RecordedSleeps {
  std::vector<unsigned> milliseconds;
  void attachTo(Block& block) {
    block.setSleep([this](unsigned ms) { milliseconds.push_back(ms); });
  }
};

// Kernel-event sockets cannot be opened while it lives.
struct KernelEventsUnavailable {
  KernelEventsUnavailable() { qvp_platform::setKernelEventsAvailable(false); }
  ~KernelEventsUnavailable() { qvp_platform::setKernelEventsAvailable(true); }
};

unsigned openDescriptors() {
  unsigned count = 0;
  for (int fd = 0; fd < 1024; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) ++count;
  }
  return count;
}

struct EventCase {
  const char* name;
  std::vector<uint32_t> codes;     // sent before the waits, in order
  std::vector<unsigned> expected;  // what each wait ends with
};

class KernelEventCodes : public ::testing::TestWithParam<EventCase> {};

TEST_P(KernelEventCodes, EachWaitReportsWhatItsEventMeans) {
  TempRoot root;
  Block block;
  RecordedSleeps sleeps;
  sleeps.attachTo(block);
  ASSERT_TRUE(block.hasSocket());
  for (uint32_t code : GetParam().codes) ASSERT_TRUE(qvp_platform::sendKernelEvent(code));
  std::vector<unsigned> results;
  for (size_t i = 0; i < GetParam().expected.size(); ++i) results.push_back(block.waitEvent(LONG_WAIT_MS));
  EXPECT_EQ(results, GetParam().expected);
  // Nothing is left over: the next wait times out.
  EXPECT_EQ(block.waitEvent(SHORT_WAIT_MS), DeviceStatusChecker::WAIT_TIMEOUT);
  EXPECT_TRUE(sleeps.milliseconds.empty());
}

INSTANTIATE_TEST_SUITE_P(
    SystemEventsSource, KernelEventCodes,
    ::testing::Values(EventCase{"LinkOnThenAddress3IsLinkUp", {13, 3}, {0, 4}},
                      EventCase{"LinkOnThenAddress4IsLinkUp", {13, 4}, {0, 4}},
                      EventCase{"LinkUpOncePerLinkOn", {13, 3, 4, 3}, {0, 4, 0, 0}},
                      EventCase{"AddressWithoutLinkOnIsNothing", {3, 4}, {0, 0}},
                      EventCase{"EachLinkOnGivesOneLinkUp", {13, 4, 13, 3}, {0, 4, 0, 4}},
                      EventCase{"LinkOnSurvivesOtherEvents", {13, 7, 4}, {0, 0, 4}},
                      EventCase{"Detached", {11}, {6}},
                      EventCase{"LinkOff", {12}, {5}},
                      EventCase{"OtherCodesAreNothing", {0, 1, 2, 5, 10, 14, 0xffffffffu}, {0, 0, 0, 0, 0, 0, 0}}),
    [](const ::testing::TestParamInfo<EventCase>& info) { return std::string(info.param.name); });

TEST(SystemEventsSource, LinkUpIsLogged) {
  TempRoot root;
  root.enableLog();
  Block block;
  ASSERT_TRUE(qvp_platform::sendKernelEvent(13));
  ASSERT_TRUE(qvp_platform::sendKernelEvent(4));
  EXPECT_EQ(block.waitEvent(LONG_WAIT_MS), DeviceStatusChecker::WAIT_NOTHING);
  EXPECT_EQ(block.waitEvent(LONG_WAIT_MS), DeviceStatusChecker::WAIT_LINK_UP);
  const std::string log = root.logText();
  EXPECT_NE(log.find("interface is turned on"), std::string::npos) << log;
  EXPECT_NE(log.find("interface is turned on and an IP is configured"), std::string::npos) << log;
}

TEST(SystemEventsSource, StopSignalledBeforeTheWaitEndsItAtOnce) {
  TempRoot root;
  Block block;
  ASSERT_TRUE(block.signalStop());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(block.waitEvent(LONG_WAIT_MS), DeviceStatusChecker::WAIT_STOP);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // The stop byte was taken: the next wait runs its time.
  EXPECT_EQ(block.waitEvent(SHORT_WAIT_MS), DeviceStatusChecker::WAIT_TIMEOUT);
}

TEST(SystemEventsSource, StopFromAnotherThreadEndsARunningWait) {
  TempRoot root;
  Block block;
  auto waiting = std::async(std::launch::async, [&block] { return block.waitEvent(LONG_WAIT_MS); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  ASSERT_TRUE(block.signalStop());
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(waiting.get(), DeviceStatusChecker::WAIT_STOP);
}

TEST(SystemEventsSource, StopWinsOverAPendingEvent) {
  TempRoot root;
  Block block;
  ASSERT_TRUE(qvp_platform::sendKernelEvent(12));
  ASSERT_TRUE(block.signalStop());
  EXPECT_EQ(block.waitEvent(LONG_WAIT_MS), DeviceStatusChecker::WAIT_STOP);
  EXPECT_EQ(block.waitEvent(LONG_WAIT_MS), DeviceStatusChecker::WAIT_LINK_OFF);
}

TEST(SystemEventsSource, IntervalPassingIsATimeOutWithoutExtraSleep) {
  TempRoot root;
  Block block;
  RecordedSleeps sleeps;
  sleeps.attachTo(block);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(block.waitEvent(SHORT_WAIT_MS), DeviceStatusChecker::WAIT_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(SHORT_WAIT_MS));
  EXPECT_TRUE(sleeps.milliseconds.empty());
}

void ignoreSignal(int) {}

TEST(SystemEventsSource, SignalInterruptsTheWait) {
  TempRoot root;
  Block block;
  struct sigaction action = {};
  action.sa_handler = ignoreSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART
  struct sigaction previous = {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  std::atomic<bool> done{false};
  unsigned result = 99;
  std::thread waiter([&] {
    result = block.waitEvent(LONG_WAIT_MS);
    done = true;
  });
  // A signal that comes before the thread is in its wait is spent on nothing, so
  // keep sending until one interrupts it.
  while (!done) {
    pthread_kill(waiter.native_handle(), SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  waiter.join();
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(result, DeviceStatusChecker::WAIT_INTERRUPTED);
}

TEST(SystemEventsSource, FailedWaitIsLoggedSleptAndCountedAsTimeOut) {
  TempRoot root;
  root.enableLog();
  Block block;
  RecordedSleeps sleeps;
  sleeps.attachTo(block);
  qvp_platform::failNextKernelEventSelect(EBADF);
  EXPECT_EQ(block.waitEvent(1234), DeviceStatusChecker::WAIT_TIMEOUT);
  EXPECT_EQ(sleeps.milliseconds, std::vector<unsigned>{1234});
  const std::string log = root.logText();
  EXPECT_NE(log.find("select failed, errno: " + std::to_string(EBADF)), std::string::npos) << log;
  // The block keeps working: an event and a stop still end later waits.
  ASSERT_TRUE(qvp_platform::sendKernelEvent(11));
  EXPECT_EQ(block.waitEvent(LONG_WAIT_MS), DeviceStatusChecker::WAIT_DETACHED);
  ASSERT_TRUE(block.signalStop());
  EXPECT_EQ(block.waitEvent(LONG_WAIT_MS), DeviceStatusChecker::WAIT_STOP);
  EXPECT_EQ(sleeps.milliseconds.size(), 1u);
}

TEST(SystemEventsSource, WithoutSocketWaitsArePlainSleepsAndStopCannotBeSignalled) {
  TempRoot root;
  root.enableLog();
  KernelEventsUnavailable unavailable;
  Block block;
  RecordedSleeps sleeps;
  sleeps.attachTo(block);
  EXPECT_FALSE(block.hasSocket());
  EXPECT_NE(root.logText().find("failed to create socket (PF_SYSTEM, SOCK_RAW, SYSPROTO_EVENT), errno: " +
                                std::to_string(EPROTONOSUPPORT)),
            std::string::npos)
      << root.logText();
  EXPECT_FALSE(block.signalStop());
  EXPECT_EQ(block.waitEvent(10000), DeviceStatusChecker::WAIT_TIMEOUT);
  EXPECT_EQ(block.waitEvent(300000), DeviceStatusChecker::WAIT_TIMEOUT);
  EXPECT_EQ(sleeps.milliseconds, (std::vector<unsigned>{10000, 300000}));
  // No pipe either: nothing of the failed block stays open.
  EXPECT_EQ(root.logText().find("failed to create pipe"), std::string::npos);
}

TEST(SystemEventsSource, EmptyEventMessageIsAFailedReceive) {
  TempRoot root;
  root.enableLog();
  Block block;
  ASSERT_TRUE(qvp_platform::sendKernelEventMessage(std::string()));
  EXPECT_EQ(block.waitEvent(LONG_WAIT_MS), DeviceStatusChecker::WAIT_NOTHING);
  EXPECT_NE(root.logText().find("recv returned: 0, errno: "), std::string::npos) << root.logText();
}

TEST(SystemEventsSource, MessageTooShortForACodeIsNothing) {
  TempRoot root;
  Block block;
  ASSERT_TRUE(qvp_platform::sendKernelEventMessage(std::string(20, '\x0b')));
  EXPECT_EQ(block.waitEvent(LONG_WAIT_MS), DeviceStatusChecker::WAIT_NOTHING);
}

TEST(SystemEventsSource, ReleasesItsDescriptors) {
  TempRoot root;
  const unsigned before = openDescriptors();
  {
    Block block;
    ASSERT_TRUE(block.hasSocket());
    EXPECT_EQ(openDescriptors(), before + 3);
  }
  EXPECT_EQ(openDescriptors(), before);
}

TEST(SystemEventsSource, NewBlockTakesOverTheSocketOfAnEarlierOne) {
  TempRoot root;
  { Block earlier; }
  Block block;
  ASSERT_TRUE(block.hasSocket());
  ASSERT_TRUE(qvp_platform::sendKernelEvent(12));
  EXPECT_EQ(block.waitEvent(LONG_WAIT_MS), DeviceStatusChecker::WAIT_LINK_OFF);
}

}  // namespace
