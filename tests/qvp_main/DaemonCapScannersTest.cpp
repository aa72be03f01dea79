#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>

#include "src/dlp/cap/scanners/CapScanner.h"
#include "support/RunningDaemon.h"
#include "support/WaitUntil.h"

namespace {

using qvp_test::RunningDaemon;

size_t countOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

size_t registrations(const qvp_test::Qvpkauth& qvpkauth) {
  size_t count = 0;
  for (const auto& option : qvpkauth.receivedOptions()) count += option.option == qvp::QVP_CAP_KCTL_USPID;
  return count;
}

TEST(DaemonCapScanners, IdleScannersWaitQuietlyAndEndAtTheStop) {
  RunningDaemon running;
  ASSERT_TRUE(running.started());
  ASSERT_TRUE(qvp_test::waitUntil([&] { return registrations(running.qvpkauth) >= 4; }, 20000));
  // Several of the extension's empty waits (100 ms each) pass.
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  running.daemon.signal(SIGTERM);
  const int status = running.daemon.waitForExit();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  const std::string log = running.root.logText();
  EXPECT_EQ(log.find("ENODATA"), std::string::npos);
  EXPECT_EQ(countOf(log, "CAP scanner initialized; entering scan loop"), 4u) << log;
  EXPECT_EQ(countOf(log, "isStopRequested_; exiting scan loop"), 4u);
  EXPECT_EQ(countOf(log, "join #3 OK"), 1u);
}

}  // namespace
