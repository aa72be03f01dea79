#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <string>

#include "dlp/cap/PolicyDocumentFixture.h"
#include "src/dlp/cap/TransferChannels.h"
#include "support/ChildProcess.h"
#include "support/RunningDaemon.h"
#include "support/TempRoot.h"

namespace {

using qvp_test::RunningDaemon;
using qvp_test::TempRoot;

// The daemon's program folder: where it looks for the network-DLP programs.
std::string daemonFolder() {
  char canonical[PATH_MAX];
  if (realpath(qvp_test::DAEMON_PROGRAM, canonical) == nullptr) return std::string();
  std::string path = canonical;
  return path.substr(0, path.rfind('/') + 1);
}

// With a stored policy that scans network traffic, the daemon activates network
// DLP once its IPC server is up; the build folder holds no "libevent.dylib", so
// the activation stops at that first required program and runs nothing.
TEST(DaemonNetworkDlp, TrafficScanningStopsTheActivationAtTheFirstMissingProgram) {
  RunningDaemon running([](const TempRoot& root) {
    root.writeFile("/private/etc/qvp/options.ini", "rizeze.enable=1\n");
    const qvp_test::PolicyDocument document = qvp_test::PolicyDocument().policy(
        "Web", {{"kind", "0"},
                {"policy-action", "block"},
                {"app-list-channel", qvp_test::appChannelList({{"Uploader", cf::CHANNEL_NETWORK_FIRST}})}});
    qvp_test::storeReply(root.path("/private/etc/qvp/reprovision.db"), qvp_test::contentReply(document));
  });
  auto& [root, log, qvpkauth, daemon] = running;
  ASSERT_TRUE(running.started()) << root.logText();
  const std::string folder = daemonFolder();
  ASSERT_FALSE(folder.empty());
  ASSERT_NE(access((folder + "libevent.dylib").c_str(), F_OK), 0) << "the build folder holds no libevent.dylib";

  EXPECT_TRUE(qvp_test::waitForFileText(log, "WARN   required file: '" + folder +
                                                 "libevent.dylib' not found, skipping RizEZE activation!"))
      << root.logText();
  const std::string text = root.logText();
  EXPECT_NE(text.find("event: 'InitializeEvent', activation: 1, deactivation: 0"), std::string::npos) << text;
  EXPECT_EQ(text.find("running VerURI rovud action: 1"), std::string::npos) << "nothing was run: " << text;

  daemon.signal(SIGTERM);
  const int status = daemon.waitForExit();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
