// Network DLP with its setup tool itself, on the packet filter and the
// preferences as they keep their state: browsers keep trusting the authority
// through every re-activation, and a local user who takes the proxy's port
// never receives anyone's redirected traffic, nor keeps network DLP off.
#include <ListeningPorts.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/NetworkDlpPrograms.h"
#include "app/NetworkDlpSetupTool.h"
#include "app/RizezeActivation.h"
#include "support/NetworkNamespace.h"
#include "support/OtherUser.h"
#include "support/PacketFilterRules.h"
#include "support/PortHolders.h"
#include "support/ChildProcess.h"
#include "support/WaitUntil.h"

namespace {

using qvp_test::NetworkDlpPrograms;
using qvp_test::waitUntil;

// Network DLP below a private root, inside a private network namespace: the
// proxy on the daemon's own ports, the setup tool itself, the loopback and one
// link up.
struct Interception {
  qvp_test::TempRoot root;
  std::string logFile = root.enableLog();
  NetworkDlpPrograms programs{root, NetworkDlpPrograms::Ports::THE_DAEMONS};
  qvp_test::NetworkDlpSetupTool tool{root, programs};

  bool prepared() const { return tool.ready; }
  std::string log() const { return root.logText(); }
  size_t logCount(const std::string& text) const { return qvp_test::countOf(log(), text); }
  pid_t runningProxy() const {
    const std::vector<pid_t> running = programs.runningProxies();
    return running.size() == 1 ? running[0] : 0;
  }
  // The proxy runs, alone, and the anchor redirects to it.
  bool redirectedToTheProxy() const { return runningProxy() != 0 && !tool.anchorRules().empty(); }
};

// In the namespace: the loopback, where the proxy listens, and a link that the
// rules redirect from.
bool bringUpALink() {
  return qvp_test::runIp({"link", "set", "lo", "up"}) == 0 && qvp_test::addRunningLink("rv0", "rv1", "10.93.0.1/24");
}

// A change that network DLP goes through while it is on.
struct Change {
  const char* what;
  std::function<void(Interception&)> make;
};

void linkComesUp(Interception&) { qvp::rizeze_activate(rizeze::NetworkChanged); }
void proxyIsKilled(Interception& network) { ASSERT_EQ(kill(network.runningProxy(), SIGKILL), 0); }

// For each change, inside a private network namespace with a link up: network
// DLP switched on below a fresh root, then the change, then `check`.
void afterEachChange(const std::vector<Change>& changes, const std::function<void(Interception&)>& check) {
  ASSERT_TRUE(bringUpALink());
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    Interception network;
    ASSERT_TRUE(network.prepared());
    ASSERT_TRUE(qvp::rizeze_activate(rizeze::NoFlags)) << network.log();
    ASSERT_TRUE(network.redirectedToTheProxy());
    check(network);
    if (testing::Test::HasFatalFailure()) return;
  }
}

// --- Browsers keep trusting the authority -------------------------------------------

TEST(RizezeWithTheSetupTool, BrowsersKeepTrustingTheAuthorityThroughEveryReactivation) {
  if (geteuid() != 0) GTEST_SKIP() << "the setup tool runs only as root";
  const auto body = [] {
    const std::vector<Change> changes = {
        {"a link came up", linkComesUp},
        {"the proxy's settings changed",
         [](Interception& network) {
           network.root.writeFile(qvp_test::PROXY_SETTINGS_FILE, "{\"rizeze\":{\"url_blacklist\":[]}}");
           qvp::rizeze_activate(rizeze::PolicyChanged);
         }},
        {"the proxy ended and was started again", proxyIsKilled},
    };
    size_t row = 0;
    afterEachChange(changes, [&](Interception& network) {
      ASSERT_TRUE(network.tool.browsersTrustTheSystemKeychain());
      const pid_t before = network.runningProxy();
      changes[row++].make(network);
      EXPECT_TRUE(waitUntil([&] { return network.redirectedToTheProxy() && network.runningProxy() != before; }))
          << network.log();
      EXPECT_TRUE(network.tool.browsersTrustTheSystemKeychain()) << network.log();
    });
  };
  QVP_IN_NETWORK_NAMESPACE(body);
}

// --- A local user on the proxy's port ----------------------------------------------

using qvp_test::BindLoop;

// Looks, every few milliseconds until stopped, at the anchor's rules in force and
// at who listens on each port they redirect to, and counts the moments when
// redirected traffic would reach a listener of the user's.
class RedirectionWatch {
 public:
  explicit RedirectionWatch(const qvp_test::NetworkDlpSetupTool& tool)
      : thread_([this, &tool] {
          while (!stop_) {
            const std::string rules = tool.anchorRules();
            for (const uint16_t port : qvp_test::redirectedPorts(rules)) {
              tcp_port_listener listeners[8];
              const int count = tcp_loopback_listeners_of(&port, 1, listeners, 8);
              for (int index = 0; index < count && index < 8; ++index) {
                if (listeners[index].uid == qvp_test::OTHER_USER_ID &&
                    qvp_test::redirectedTrafficReaches(rules, port, listeners[index].uid)) {
                  ++reached_;
                }
              }
            }
            ++looks_;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
        }) {}
  ~RedirectionWatch() { stop(); }

  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int reached() const { return reached_; }
  int looks() const { return looks_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> reached_{0};
  std::atomic<int> looks_{0};
  std::thread thread_;
};

// The user takes the port the moment it is free: when the proxy is restarted for
// a link that came up, or when it was killed. Network DLP reports the holder
// and keeps trying; no redirected connection ever reaches the user's socket,
// and once the user lets go the proxy is back, redirected to.
TEST(RizezeWithTheSetupTool, AUserOnTheProxysPortNeitherCatchesTrafficNorKeepsNetworkDlpOff) {
  if (geteuid() != 0) GTEST_SKIP() << "the setup tool runs only as root, and another user needs root to start";
  const auto body = [] {
    const std::vector<Change> changes = {{"a link came up", linkComesUp}, {"the proxy was killed", proxyIsKilled}};
    const uint16_t port = 27443;
    size_t row = 0;
    afterEachChange(changes, [&](Interception& network) {
      RedirectionWatch watch(network.tool);
      BindLoop user(port);
      changes[row++].make(network);
      ASSERT_TRUE(waitUntil([&] { return user.won(); })) << "the user never got the port\n" << network.log();
      // Reported once, and tried again while the user holds the port. A look
      // that falls between the user's bind and listen sees a holder out of
      // sight, which is told once apart.
      const size_t tries = network.programs.restarts().size();
      ASSERT_TRUE(waitUntil([&] { return network.programs.restarts().size() >= tries + 3; })) << network.log();
      size_t namingTheUser = 0;
      for (const std::string& report : network.programs.integrityReports()) {
        if (report.find("Network DLP port 27443|Held by uid 65534") != std::string::npos) {
          ++namingTheUser;
        } else {
          EXPECT_NE(report.find("Network DLP port 27443|Held by a socket that does not listen"), std::string::npos)
              << report;
        }
      }
      EXPECT_EQ(namingTheUser, 1u) << network.log();
      EXPECT_LE(network.programs.integrityReports().size(), 2u) << network.log();
      EXPECT_EQ(network.logCount("ERROR  port 27443 is held by pid "), 1u) << network.log();

      user.letGo();
      EXPECT_TRUE(waitUntil([&] { return network.redirectedToTheProxy(); })) << network.log();
      watch.stop();
      EXPECT_GT(watch.looks(), 10);
      EXPECT_EQ(watch.reached(), 0) << "redirected traffic could reach the user's socket";
      for (const std::string& rules : network.tool.filter.loads(qvp_test::RIZEZE_ANCHOR)) {
        EXPECT_FALSE(qvp_test::redirectedTrafficReaches(rules, port, qvp_test::OTHER_USER_ID)) << rules;
      }
    });
  };
  QVP_IN_NETWORK_NAMESPACE(body);
}

// --- What cannot be removed ------------------------------------------------------------

const char FIREFOX[] = "/Library/Preferences/org.mozilla.firefox";

// A flush of the anchor that fails when network DLP goes off: the setup tool
// still releases its reference and fails, and the daemon tells it once and
// tries again with the growing waits until the anchor is empty.
TEST(RizezeWithTheSetupTool, AFlushThatFailsWhenNetworkDlpGoesOffIsToldAndTriedUntilTheAnchorIsEmpty) {
  if (geteuid() != 0) GTEST_SKIP() << "the setup tool runs only as root";
  const auto body = [] {
    ASSERT_TRUE(bringUpALink());
    Interception network;
    ASSERT_TRUE(network.prepared());
    ASSERT_TRUE(qvp::rizeze_activate(rizeze::NoFlags)) << network.log();
    ASSERT_TRUE(network.redirectedToTheProxy());
    network.tool.filter.refuseFlushes(true);
    EXPECT_FALSE(qvp::rizeze_deactivate(rizeze::NoFlags));
    EXPECT_FALSE(network.tool.anchorRules().empty()) << "the flush failed";
    EXPECT_EQ(network.tool.filter.references(), 0u) << "the reference was released all the same";
    ASSERT_TRUE(waitUntil([&] { return network.programs.restarts().size() >= 3; }, 60000)) << network.log();
    EXPECT_EQ(network.programs.integrityReports(),
              std::vector<std::string>{"Network DLP|The redirection to the proxy could not be removed: web and mail "
                                       "connections may fail until it is; it is tried again"});
    EXPECT_EQ(NetworkDlpPrograms::pendingRemoval(), "--reset-pf");

    network.tool.filter.refuseFlushes(false);
    EXPECT_TRUE(waitUntil(
        [&] { return network.tool.anchorRules().empty() && NetworkDlpPrograms::pendingRemoval().empty(); }, 60000))
        << network.log();
    EXPECT_EQ(network.programs.integrityReports().size(), 1u);
  };
  QVP_IN_NETWORK_NAMESPACE(body);
}

// The unload takes the authority away while Firefox's preferences refuse the
// restore of what the administrator had set: the uninstall fails, it is told,
// and the next start puts the administrator's value back; only that clean
// uninstall removes the agent's folder.
TEST(RizezeWithTheSetupTool, AnUnloadWhoseMozillaRestoreFailsIsToldAndTheNextStartPutsThePolicyBack) {
  if (geteuid() != 0) GTEST_SKIP() << "the setup tool runs only as root";
  const auto body = [] {
    ASSERT_TRUE(bringUpALink());
    Interception network;
    ASSERT_TRUE(network.prepared());
    // The administrator's Firefox trusts only its own roots.
    ASSERT_EQ(qvp_test::runToEnd(network.root.path("/usr/bin/defaults"),
                                 {"write", network.root.path(FIREFOX), "Certificates", "-dict-add",
                                  "ImportEnterpriseRoots", "-bool", "false"})
                  .exitCode,
              0);
    const std::string administrators = network.tool.preferences.read(FIREFOX, "Certificates");
    ASSERT_TRUE(qvp::rizeze_activate(rizeze::NoFlags)) << network.log();
    ASSERT_TRUE(network.tool.browsersTrustTheSystemKeychain());

    network.tool.preferences.refuseChanges(FIREFOX, true);
    qvp::rizeze_unload(rizeze::UninstallCerts);
    EXPECT_TRUE(network.tool.anchorRules().empty());
    EXPECT_NE(network.tool.preferences.read(FIREFOX, "Certificates"), administrators);
    EXPECT_EQ(network.programs.integrityReports(),
              std::vector<std::string>{"Network DLP|What network DLP installed (redirection, certificate authority, "
                                       "its trust, Mozilla policy) could not all be removed: it is tried again"})
        << network.log();
    EXPECT_EQ(NetworkDlpPrograms::pendingRemoval(), "--uninstall");
    EXPECT_TRUE(network.root.exists("/etc/qvp/rizeze")) << "what Firefox held is still recorded there";

    network.tool.preferences.refuseChanges(FIREFOX, false);
    qvp::rizeze_reconcile();
    EXPECT_EQ(network.tool.preferences.read(FIREFOX, "Certificates"), administrators) << network.log();
    EXPECT_EQ(NetworkDlpPrograms::pendingRemoval(), "");
    EXPECT_FALSE(network.root.exists("/etc/qvp/rizeze")) << "a clean uninstall removes what the agent made";
    EXPECT_EQ(network.programs.integrityReports().size(), 1u);
  };
  QVP_IN_NETWORK_NAMESPACE(body);
}

}  // namespace
