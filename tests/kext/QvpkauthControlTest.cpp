#include "kext/QvpkauthControl.h"

#include <gtest/gtest.h>
#include <stdint.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "PlatformTestInterface.h"
#include "support/TempRoot.h"

namespace {

using qvp::controlQvpkauth;
using qvp::waitQvpkauthUp;
using qvp_platform::KernelControlPeer;
using qvp_test::TempRoot;

struct QvpkauthTest : ::testing::Test {
  TempRoot root;
  std::vector<unsigned> sleeps;
  QvpkauthTest() { root.enableLog(); }
  std::function<void(unsigned)> recordSleeps() {
    return [this](unsigned seconds) { sleeps.push_back(seconds); };
  }
  size_t occurrences(const std::string& text) const {
    const std::string log = root.logText();
    size_t count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
  }
};

using QvpkauthStartup = QvpkauthTest;
using QvpkauthOptions = QvpkauthTest;

TEST_F(QvpkauthStartup, FindsTheControlAtTheFirstTry) {
  KernelControlPeer qvpkauth(qvp::QVPKAUTH_CONTROL_NAME);
  ASSERT_TRUE(qvpkauth.isListening());
  EXPECT_TRUE(waitQvpkauthUp(3, 1, recordSleeps()));
  EXPECT_TRUE(sleeps.empty());
  EXPECT_EQ(occurrences("does not exist"), 0u);
}

TEST_F(QvpkauthStartup, WithoutTheControlTriesThreeTimesOneSecondApart) {
  EXPECT_FALSE(waitQvpkauthUp(3, 1, recordSleeps()));
  EXPECT_EQ(sleeps, (std::vector<unsigned>{1, 1})) << "no sleep after the last try";
  EXPECT_EQ(occurrences("INFO   The kernel control socket does not exist! ["), 3u);
}

TEST_F(QvpkauthStartup, ControlThatAppearsWhileWaitingIsFound) {
  std::unique_ptr<KernelControlPeer> qvpkauth;
  EXPECT_TRUE(waitQvpkauthUp(3, 1, [&](unsigned seconds) {
    sleeps.push_back(seconds);
    qvpkauth.reset(new KernelControlPeer(qvp::QVPKAUTH_CONTROL_NAME));
  }));
  EXPECT_EQ(sleeps, std::vector<unsigned>{1});
  EXPECT_EQ(occurrences("The kernel control socket does not exist!"), 1u);
}

TEST_F(QvpkauthOptions, MountEntryIsSentWithItsNul) {
  KernelControlPeer qvpkauth(qvp::QVPKAUTH_CONTROL_NAME);
  const std::string entry = "/Volumes/KEY\t0000\t0002";
  EXPECT_EQ(controlQvpkauth(qvp::QVPKAUTH_ADD_MOUNT_ENTRY, entry.c_str(), entry.size() + 1), 0);
  EXPECT_EQ(controlQvpkauth(qvp::QVPKAUTH_REMOVE_MOUNT_ENTRY, entry.c_str(), entry.size() + 1), 0);
  const auto options = qvpkauth.receivedOptions();
  ASSERT_EQ(options.size(), 2u);
  EXPECT_EQ(options[0].option, 4);
  EXPECT_EQ(options[0].value, std::string("/Volumes/KEY\t0000\t0002\0", 23));
  EXPECT_EQ(options[1].option, 5);
  EXPECT_EQ(options[1].value, options[0].value);
  EXPECT_EQ(qvpkauth.connectionCount(), 2u) << "one connection per call";
  EXPECT_EQ(root.logText(), "");
}

TEST_F(QvpkauthOptions, FlagWordIsSentAsFourBytes) {
  KernelControlPeer qvpkauth(qvp::QVPKAUTH_CONTROL_NAME);
  const uint32_t flags = 8;  // print-screen monitoring only
  EXPECT_EQ(controlQvpkauth(qvp::QVPKAUTH_SET_FLAGS, &flags, sizeof(flags)), 0);
  const auto options = qvpkauth.receivedOptions();
  ASSERT_EQ(options.size(), 1u);
  EXPECT_EQ(options[0].option, 6);
  EXPECT_EQ(options[0].value, std::string("\x08\0\0\0", 4));
}

TEST_F(QvpkauthOptions, AbsentExtensionGivesTheLookUpErrorLoggedTwice) {
  const uint32_t flags = 1;
  EXPECT_EQ(controlQvpkauth(qvp::QVPKAUTH_SET_FLAGS, &flags, sizeof(flags)), ENOENT);
  const std::string log = root.logText();
  const size_t step = log.find("ERROR  setupQvpkauthConnection: ioctl CTLIOCGINFO FAILED [");
  const size_t outcome = log.find("ERROR  failed to connect to the kernel socket: " + std::to_string(ENOENT) + " [");
  ASSERT_NE(step, std::string::npos) << log;
  ASSERT_NE(outcome, std::string::npos) << log;
  EXPECT_LT(step, outcome);
}

TEST_F(QvpkauthOptions, RefusedOptionGivesTheExtensionsErrno) {
  KernelControlPeer qvpkauth(qvp::QVPKAUTH_CONTROL_NAME);
  qvpkauth.failOption(6, EINVAL);
  const uint32_t flags = 2;
  EXPECT_EQ(controlQvpkauth(qvp::QVPKAUTH_SET_FLAGS, &flags, sizeof(flags)), EINVAL);
  EXPECT_EQ(occurrences("ERROR  setsockopt FAILED for option: 6, errno: " + std::to_string(EINVAL) + ",Invalid argument ["),
            1u)
      << root.logText();
}

}  // namespace
