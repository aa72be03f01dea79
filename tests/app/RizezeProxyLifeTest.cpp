// The proxy over its life: it is the daemon's own child and nothing else; the
// redirection follows it (loaded only while it listens, removed as soon as it
// ends); it comes back after it ended by itself; and what a daemon that was
// killed left behind is ended at the next start.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/NetworkDlpPrograms.h"
#include "app/RizezeActivation.h"
#include "app/RizezeProxyRecord.h"
#include "db/DbTestSupport.h"
#include "support/ChildProcess.h"
#include "support/OtherUser.h"
#include "support/PortHolders.h"
#include "support/Sanitizers.h"
#include "support/TempRoot.h"
#include "support/WaitUntil.h"

namespace {

using qvp_test::countOf;
using qvp_test::NetworkDlpPrograms;
using qvp_test::processIsAlive;
using qvp_test::TempRoot;
using qvp_test::waitUntil;

struct ProxyLife : qvp_test::NetworkDlpRoot {
  pid_t firstProxy() const { return programs.proxyStarts().at(0).pid; }
  // The proxy's command line with the test's ports.
  std::vector<std::string> commandLine() const {
    std::vector<std::string> arguments = {programs.proxyPath(), "-P"};
    const char* const kinds[] = {"http", "https", "ssl", "tcp"};
    for (size_t index = 0; index < programs.ports().size(); ++index) {
      arguments.insert(arguments.end(), {kinds[index], "127.0.0.1", std::to_string(programs.ports()[index]), "pf"});
    }
    return arguments;
  }
};

using qvp_test::EndedAtExit;
using qvp_test::endProcess;
using qvp_test::listenOnLoopback;

// --- Someone else on the proxy's ports ----------------------------------------------

// What holds a port before the activation: started by the case, ended by the test.
struct HolderCase {
  const char* description;
  // Starts the holder; its pid, and the uid the port's owner is logged with.
  std::function<pid_t(ProxyLife&, uid_t&)> start;
  bool runsTheProxysProgram;
  size_t heldPort;  // the first of the test's ports that it holds
  // Whether the system's tables of listeners show it: a socket bound without
  // listening shows in none.
  bool visible = true;
};

void PrintTo(const HolderCase& c, std::ostream* out) { *out << c.description; }

// Any local user may run a copy of the proxy's program: it is world-executable
// and its ports are not privileged.
pid_t startCopyAsOtherUser(ProxyLife& life, uid_t& owner) {
  owner = qvp_test::OTHER_USER_ID;
  // The user must reach the program through the test's private root.
  chmod(life.root.path("/").c_str(), 0755);
  const std::vector<std::string> arguments = life.commandLine();
  const pid_t child = fork();
  if (child == 0) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    if (setgroups(0, nullptr) != 0 || setgid(owner) != 0 || setuid(owner) != 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return child;
}

// A root process of another program that listens on one of the ports.
pid_t listenAsRootOnAPort(ProxyLife& life, uid_t& owner) {
  owner = 0;
  const uint16_t port = life.programs.ports()[1];
  const pid_t child = fork();
  if (child == 0) {
    if (!listenOnLoopback(port)) _exit(1);
    for (;;) pause();
  }
  return child;
}

// Another user's process that binds one of the ports on `address` and never
// listens: the proxy cannot take the port, yet no table of listeners shows it.
pid_t bindWithoutListening(ProxyLife& life, int family, const char* address, uid_t& owner) {
  owner = qvp_test::OTHER_USER_ID;
  return qvp_test::bindWithoutListening(family, address, life.programs.ports()[1], owner);
}

// Whether something accepts connections on the test's port `index`.
bool listensOn(const ProxyLife& life, size_t index) {
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(life.programs.ports()[index]);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(client);
  return connected;
}

class RizezeProxyPorts : public testing::TestWithParam<HolderCase> {};

std::string holderCaseName(const testing::TestParamInfo<HolderCase>& info) {
  const char* const names[] = {"OtherUsersCopy", "RootListener", "BoundToLoopback", "BoundToAnyIpv4", "BoundToAnyIpv6"};
  return names[info.index];
}

TEST_P(RizezeProxyPorts, APortHeldBySomeoneElseIsNeverRedirectedTo) {
  const HolderCase& c = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "another user's process needs root to start";
  ProxyLife life;
  uid_t owner = 0;
  const pid_t holder = c.start(life, owner);
  ASSERT_GT(holder, 0);
  EndedAtExit holderEnds{holder};
  if (c.visible) {
    ASSERT_TRUE(waitUntil([&] { return listensOn(life, 1); })) << c.description;
  }

  EXPECT_FALSE(qvp::rizeze_activate(rizeze::NoFlags)) << c.description;
  // Tried again, every 10 ms here, while the port stays held.
  ASSERT_TRUE(waitUntil([&] { return life.programs.restarts().size() >= 3; })) << life.log();
  EXPECT_FALSE(qvp::rizeze_activate(rizeze::NoFlags)) << c.description;
  EXPECT_FALSE(life.programs.redirectionLoaded()) << life.log();
  EXPECT_EQ(life.programs.setupRuns(), (std::vector<std::string>{"--provision-ca", "--provision-ca"}));
  EXPECT_TRUE(life.programs.runningProxies().empty()) << "the daemon's own proxy is never started beside it";
  EXPECT_EQ(NetworkDlpPrograms::recordedProxy(), 0);
  const std::string log = life.log();
  // Logged and reported once for the holder, not once for each try.
  const std::string port = std::to_string(life.programs.ports()[c.heldPort]);
  if (c.visible) {
    EXPECT_EQ(countOf(log, "ERROR  port " + port + " is held by pid " + std::to_string(holder) + " of uid " +
                               std::to_string(owner) + ", not by the proxy"),
              1u)
        << log;
    EXPECT_EQ(life.programs.integrityReports(),
              std::vector<std::string>{"Network DLP port " + port + "|Held by uid " + std::to_string(owner) +
                                       " (pid " + std::to_string(holder) + "): network traffic is not scanned"});
  } else {
    EXPECT_EQ(countOf(log, "ERROR  port " + port + " is bound by a process out of sight that does not listen on it"),
              1u)
        << log;
    EXPECT_EQ(life.programs.integrityReports(),
              std::vector<std::string>{"Network DLP port " + port +
                                       "|Held by a socket that does not listen, of a process out of sight: network "
                                       "traffic is not scanned"});
  }
  EXPECT_EQ(countOf(log, "WARN   process " + std::to_string(holder) + " of uid " + std::to_string(owner) + " runs '" +
                             life.programs.proxyPath() + "' but was not started by the agent"),
            c.runsTheProxysProgram ? 1u : 0u)
      << "once: " << log;
  EXPECT_TRUE(processIsAlive(holder)) << "someone else's process is left alone";

  // Once the port is free, the next try brings the proxy up and redirects to it.
  endProcess(holder);
  holderEnds.pid = 0;
  ASSERT_TRUE(waitUntil([&] {
    return life.programs.runningProxies().size() == 1 && life.programs.redirectionLoaded() &&
           life.logCount("INFO   the network-DLP proxy runs again (pid " +
                         std::to_string(life.programs.runningProxies()[0]) + ")") == 1;
  }))
      << life.log();
  EXPECT_EQ(life.logCount("INFO   the network-DLP proxy holds its ports again"), 1u) << life.log();
  EXPECT_EQ(life.programs.integrityReports().size(), 1u) << life.programs.integrityReports().back();
}

INSTANTIATE_TEST_SUITE_P(
    Holders, RizezeProxyPorts,
    testing::Values(
        HolderCase{"a copy of the proxy's program started first by another user", startCopyAsOtherUser, true, 0},
        HolderCase{"a root process of another program on a port", listenAsRootOnAPort, false, 1},
        HolderCase{"another user's socket bound to 127.0.0.1, not listening",
                   [](ProxyLife& life, uid_t& owner) { return bindWithoutListening(life, AF_INET, "127.0.0.1", owner); },
                   false, 1, false},
        HolderCase{"another user's socket bound to 0.0.0.0, not listening",
                   [](ProxyLife& life, uid_t& owner) { return bindWithoutListening(life, AF_INET, "0.0.0.0", owner); },
                   false, 1, false},
        HolderCase{"another user's socket bound to [::], not listening",
                   [](ProxyLife& life, uid_t& owner) { return bindWithoutListening(life, AF_INET6, "::", owner); },
                   false, 1, false}),
    holderCaseName);

// A holder that hands its socket to a new process between tries (a fork, then
// the old one ends) is the same holder: its port and its user. It is told once.
TEST(RizezeProxyPortsHolder, AHolderThatChangesItsProcessIsToldOnce) {
  if (geteuid() != 0) GTEST_SKIP() << "another user's process needs root to start";
  ProxyLife life;
  const uint16_t port = life.programs.ports()[2];
  const pid_t leader = fork();
  if (leader == 0) {
    setpgid(0, 0);
    if (setgroups(0, nullptr) != 0 || setgid(qvp_test::OTHER_USER_ID) != 0 || setuid(qvp_test::OTHER_USER_ID) != 0) {
      _exit(126);
    }
    if (!listenOnLoopback(port)) _exit(1);
    // A new process holds the socket every 30 ms; the one before ends.
    for (;;) {
      usleep(30 * 1000);
      if (fork() != 0) _exit(0);
    }
  }
  ASSERT_GT(leader, 0);
  setpgid(leader, leader);
  struct GroupEnds {
    pid_t group;
    ~GroupEnds() {
      kill(-group, SIGKILL);
      waitpid(group, nullptr, 0);
    }
  } groupEnds{leader};
  ASSERT_TRUE(waitUntil([&] { return listensOn(life, 2); }));

  EXPECT_FALSE(qvp::rizeze_activate(rizeze::NoFlags));
  ASSERT_TRUE(waitUntil([&] { return life.programs.restarts().size() >= 8; }, 30000)) << life.log();
  EXPECT_EQ(life.programs.integrityReports().size(), 1u) << life.log();
  EXPECT_EQ(life.logCount("ERROR  port " + std::to_string(port) + " is held by pid "), 1u) << life.log();
}

// --- A start that fails ----------------------------------------------------------------

// However an activation's start fails, network DLP stays wanted: the start is
// tried again with the growing waits, the administrator is told once, and
// once the cause is gone the proxy runs, redirected to.
struct FailedStartCase {
  const char* description;
  std::function<void(ProxyLife&)> breakIt;
  std::function<void(ProxyLife&)> mendIt;
  const char* event;  // the one event reported; null when none is certain
  // The tries themselves get past the cause (a slow proxy is given longer).
  bool passesByItself = false;
};

void PrintTo(const FailedStartCase& c, std::ostream* out) { *out << c.description; }

class RizezeFailedStart : public testing::TestWithParam<FailedStartCase> {};

TEST_P(RizezeFailedStart, IsTriedAgainToldOnceAndRecoversOnceTheCauseIsGone) {
  const FailedStartCase& c = GetParam();
  ProxyLife life;
  c.breakIt(life);
  // A proxy that ends soon after it listens may end before or after its
  // redirection loaded: a failed start, or an end; tried again either way.
  const bool activated = qvp::rizeze_activate(rizeze::NoFlags);
  if (c.event != nullptr) EXPECT_FALSE(activated) << life.log();
  const auto recovered = [&] {
    const std::vector<pid_t> running = life.programs.runningProxies();
    return running.size() == 1 && life.programs.redirectionLoaded() &&
           life.logCount("INFO   the network-DLP proxy runs again (pid " + std::to_string(running[0]) + ")") == 1;
  };
  ASSERT_TRUE(waitUntil(
      [&] { return life.programs.restarts().size() >= 3 || (c.passesByItself && recovered()); }, 30000))
      << life.log();
  if (c.event != nullptr && !c.passesByItself) EXPECT_EQ(life.logCount("runs again"), 0u) << life.log();
  if (c.event != nullptr) {
    EXPECT_EQ(life.programs.integrityReports(),
              std::vector<std::string>{std::string("Network DLP|") + c.event + ": network traffic is not scanned"})
        << life.log();
  }
  // Each cause is told once, however many tries meet it.
  const std::vector<std::string> told = life.programs.integrityReports();
  const size_t reports = told.size();
  for (size_t index = 0; index < told.size(); ++index) {
    EXPECT_EQ(std::count(told.begin(), told.end(), told[index]), 1) << told[index];
  }

  c.mendIt(life);
  ASSERT_TRUE(waitUntil(recovered, 30000)) << life.log();
  EXPECT_EQ(life.programs.integrityReports().size(), reports) << "nothing more is told as it recovers";
}

INSTANTIATE_TEST_SUITE_P(
    Causes, RizezeFailedStart,
    testing::Values(
        FailedStartCase{"the proxy ends at its first start",
                        [](ProxyLife& life) { life.programs.proxyIsAScript(); },
                        [](ProxyLife& life) { life.programs.proxyIsTheStandIn(); },
                        "The proxy ended or did not listen on its ports"},
        FailedStartCase{"the proxy ends soon after it listens", [](ProxyLife& life) { life.programs.proxyEndsAfter(30); },
                        [](ProxyLife& life) { life.programs.proxyEndsAfter(-1); }, nullptr},
        FailedStartCase{"the proxy needs longer to listen than a first start allows",
                        [](ProxyLife& life) {
                          life.programs.changeEnvironment([](qvp::RizezeActivationEnvironment& environment) {
                            environment.listenTime = std::chrono::milliseconds(300);
                          });
                          life.programs.proxyListensAfter(900);
                        },
                        [](ProxyLife&) {}, "The proxy ended or did not listen on its ports", true},
        FailedStartCase{"the redirection fails", [](ProxyLife& life) { life.programs.setupExits("--provision-pf", 1); },
                        [](ProxyLife& life) { life.programs.setupExits("--provision-pf", 0); },
                        "The redirection to the proxy could not be loaded"},
        FailedStartCase{"the certificate authority fails",
                        [](ProxyLife& life) { life.programs.setupExits("--provision-ca", 1); },
                        [](ProxyLife& life) { life.programs.setupExits("--provision-ca", 0); },
                        "The certificate authority or its trust could not be installed"},
        FailedStartCase{"the setup tool hangs past its limit",
                        [](ProxyLife& life) {
                          life.programs.changeEnvironment([](qvp::RizezeActivationEnvironment& environment) {
                            environment.setupRunLimit = std::chrono::milliseconds(300);
                          });
                          life.programs.holdSetupRuns("--provision-ca");
                        },
                        [](ProxyLife& life) { life.programs.releaseSetupRuns(); },
                        "The certificate authority or its trust could not be installed"}),
    [](const testing::TestParamInfo<FailedStartCase>& info) { return std::to_string(info.index); });

// --- A proxy that ends by itself ------------------------------------------------------

TEST(RizezeProxyLife, AProxyThatEndsIsRedirectedAroundAndStartedAgain) {
  ProxyLife life;
  ASSERT_TRUE(qvp::rizeze_activate(rizeze::NoFlags)) << life.log();
  const pid_t first = life.firstProxy();
  ASSERT_EQ(NetworkDlpPrograms::recordedProxy(), first);

  ASSERT_EQ(kill(first, SIGKILL), 0);
  ASSERT_TRUE(waitUntil([&] {
    return life.programs.proxyStarts().size() == 2 && life.programs.redirectionLoaded() &&
           NetworkDlpPrograms::recordedProxy() == life.programs.proxyStarts()[1].pid &&
           life.logCount("INFO   the network-DLP proxy runs again") == 1;
  }))
      << life.log();
  const pid_t second = life.programs.proxyStarts()[1].pid;
  EXPECT_EQ(life.programs.runningProxies(), std::vector<pid_t>{second});
  // The redirection went at once, before the wait for the restart; it came back
  // once the new proxy listened.
  EXPECT_EQ(life.programs.setupRuns(),
            (std::vector<std::string>{"--provision-ca", "--provision-pf", "--reset-pf", "--provision-pf"}));
  EXPECT_EQ(life.programs.restarts(), std::vector<int>{0});
  EXPECT_EQ(life.programs.redirectedAtRestarts(), std::vector<bool>{false});
  const std::string log = life.log();
  EXPECT_EQ(countOf(log, "WARN   the network-DLP proxy (pid " + std::to_string(first) +
                             ") ended, status: 9: the redirection is removed and traffic passes unscanned"),
            1u)
      << log;
  EXPECT_EQ(countOf(log, "INFO   the network-DLP proxy runs again (pid " + std::to_string(second) + ")"), 1u) << log;
}

// While the proxy cannot come up, nothing is redirected and the waits grow;
// once it can, it runs and is redirected to again.
TEST(RizezeProxyLife, RestartsGoOnWhileTheProxyFailsAndStopWhenItRuns) {
  ProxyLife life;
  ASSERT_TRUE(qvp::rizeze_activate(rizeze::NoFlags)) << life.log();
  life.programs.proxyIsAScript();
  ASSERT_EQ(kill(life.firstProxy(), SIGKILL), 0);
  ASSERT_TRUE(waitUntil([&] { return life.programs.restarts().size() >= 3; })) << life.log();
  EXPECT_FALSE(life.programs.redirectionLoaded());
  const std::vector<int> restarts = life.programs.restarts();
  EXPECT_EQ(std::vector<int>(restarts.begin(), restarts.begin() + 3), (std::vector<int>{0, 1, 2}));

  life.programs.proxyIsTheStandIn();
  ASSERT_TRUE(waitUntil([&] { return life.logCount("INFO   the network-DLP proxy runs again") == 1; })) << life.log();
  EXPECT_TRUE(life.programs.redirectionLoaded());
  ASSERT_TRUE(waitUntil([&] { return life.programs.runningProxies().size() == 1; }));
  const size_t restartsThen = life.programs.restarts().size();
  EXPECT_EQ(NetworkDlpPrograms::recordedProxy(), life.programs.runningProxies()[0]);
  // The scripts never listened: no redirection was loaded for any of them.
  const std::vector<std::string> runs = life.programs.setupRuns();
  EXPECT_EQ(std::count(runs.begin(), runs.end(), "--provision-pf"), 2) << life.log();
  EXPECT_EQ(life.programs.restarts().size(), restartsThen) << "no restart once it runs";
}

TEST(RizezeProxyLife, ADeactivationEndsTheRestarts) {
  ProxyLife life;
  ASSERT_TRUE(qvp::rizeze_activate(rizeze::NoFlags)) << life.log();
  life.programs.proxyIsAScript();
  ASSERT_EQ(kill(life.firstProxy(), SIGKILL), 0);
  ASSERT_TRUE(waitUntil([&] { return !life.programs.restarts().empty(); })) << life.log();

  EXPECT_TRUE(qvp::rizeze_deactivate(rizeze::NoFlags));
  const size_t starts = life.programs.proxyStarts().size();
  const size_t restarts = life.programs.restarts().size();
  // A restart waits 10 ms here: many would have come in the time below.
  usleep(300 * 1000);
  EXPECT_LE(life.programs.restarts().size(), restarts + 1) << life.log();
  EXPECT_LE(life.programs.proxyStarts().size(), starts + 1);
  EXPECT_FALSE(life.programs.redirectionLoaded());
  EXPECT_TRUE(waitUntil([&] { return life.programs.runningProxies().empty(); }));
}

// A proxy that ends soon after each start is not restarted at the same pace
// for ever: the waits grow from try to try unless a proxy stayed up for the
// steady time, and the repeated ends are logged once with their count.
TEST(RizezeProxyLife, QuickEndsMakeTheWaitsGrowAndAreLoggedOnceWithTheirCount) {
  // The steady time counts from the redirection, which follows the proxy's start
  // by a moment that a sanitizer on loaded cores stretches: a proxy meant to stay
  // up for it lives well beyond it.
  const int steadyLife = 1500 * (qvp_test::SANITIZER_SLOWDOWN > 1 ? 4 : 1);
  const struct {
    const char* what;
    std::chrono::milliseconds steadyRun;  // 0: the daemon's minute
    int proxyLife;                        // ms from each proxy's start to its end
    std::vector<int> attempts;            // the first three waits asked for
  } cases[] = {{"each proxy ends within the minute", std::chrono::milliseconds(0), 1000, {0, 1, 2}},
               {"each proxy stays up for the steady time", std::chrono::milliseconds(100), steadyLife, {0, 0, 0}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProxyLife life;
    life.programs.changeEnvironment(
        [&](qvp::RizezeActivationEnvironment& environment) { environment.steadyRun = c.steadyRun; });
    life.programs.proxyEndsAfter(c.proxyLife);
    ASSERT_TRUE(qvp::rizeze_activate(rizeze::NoFlags)) << life.log();
    ASSERT_TRUE(waitUntil([&] { return life.programs.restarts().size() >= 3; }, 120000)) << life.log();
    ASSERT_TRUE(qvp::rizeze_deactivate(rizeze::NoFlags));
    const std::vector<int> restarts = life.programs.restarts();
    EXPECT_EQ(std::vector<int>(restarts.begin(), restarts.begin() + 3), c.attempts) << life.log();

    const std::string log = life.log();
    const size_t ends = countOf(log, "the network-DLP proxy (pid ");
    const bool quick = c.steadyRun.count() == 0;
    EXPECT_EQ(countOf(log, "WARN   the network-DLP proxy ended " + std::to_string(ends - 1) +
                               " more times, each within 60 s of its restart"),
              quick ? 1u : 0u)
        << log;
    // A run of quick ends is told to the server once; ends a while apart are not.
    EXPECT_EQ(life.programs.integrityReports(),
              quick ? std::vector<std::string>{"Network DLP|The proxy ends again soon after each restart: network "
                                               "traffic is not scanned while it is down"}
                    : std::vector<std::string>{})
        << log;
    // Each end is a WARN, one for each step of the waits at most: the log's
    // last word on the proxy is never that traffic is scanned while it is down.
    EXPECT_EQ(countOf(log, "WARN   the network-DLP proxy (pid "), ends) << log;
    // Only a proxy that runs, and holds its ports, is said to run again.
    EXPECT_EQ(countOf(log, "runs again (pid -"), 0u) << log;
    std::vector<pid_t> started;
    for (const qvp_test::ProxyStart& start : life.programs.proxyStarts()) started.push_back(start.pid);
    for (size_t at = log.find("runs again (pid "); at != std::string::npos; at = log.find("runs again (pid ", at + 1)) {
      const pid_t named = static_cast<pid_t>(atol(log.c_str() + at + 16));
      EXPECT_NE(std::find(started.begin(), started.end(), named), started.end()) << named;
    }
  }
}

// A restarted proxy that ends again while its redirection loads is not said to
// run again: only one that runs, and holds its ports, is.
TEST(RizezeProxyLife, AProxyThatEndsWhileItsRedirectionLoadsIsNotSaidToRunAgain) {
  ProxyLife life;
  ASSERT_TRUE(qvp::rizeze_activate(rizeze::NoFlags)) << life.log();
  life.programs.holdSetupRuns("--provision-pf");
  ASSERT_EQ(kill(life.firstProxy(), SIGKILL), 0);
  ASSERT_TRUE(life.programs.waitUntilASetupRunIsHeld()) << life.log();
  ASSERT_TRUE(life.programs.waitForProxyStarts(2));
  const pid_t second = life.programs.proxyStarts()[1].pid;
  ASSERT_EQ(kill(second, SIGKILL), 0);
  ASSERT_TRUE(waitUntil([&] { return !processIsAlive(second); }));
  // Its end is handled before the held load is let go.
  ASSERT_TRUE(waitUntil([&] { return NetworkDlpPrograms::recordedProxy() != second; }));
  life.programs.releaseSetupRuns();

  ASSERT_TRUE(waitUntil([&] { return life.logCount("INFO   the network-DLP proxy runs again (pid ") == 1; }))
      << life.log();
  ASSERT_TRUE(life.programs.waitForProxyStarts(3));
  EXPECT_EQ(life.logCount("INFO   the network-DLP proxy runs again (pid " +
                          std::to_string(life.programs.proxyStarts()[2].pid) + ")"),
            1u)
      << life.log();
}

// The threads that wait for the proxy and bring it back end with network DLP,
// however long a restart still had to wait: nothing of them outlives the stop.
TEST(RizezeProxyLife, TheStopEndsAndJoinsTheThreadsThatWatchAndRestartTheProxy) {
  const auto threads = [] { return qvp_test::entriesIn("/proc/self/task"); };
  ProxyLife life;
  auto waiting = std::make_shared<std::atomic<int>>(0);
  life.programs.changeEnvironment([waiting](qvp::RizezeActivationEnvironment& environment) {
    environment.restartDelay = [waiting](int) {
      ++*waiting;
      return std::chrono::milliseconds(60000);
    };
  });
  const size_t before = threads();
  ASSERT_TRUE(qvp::rizeze_activate(rizeze::NoFlags)) << life.log();
  ASSERT_EQ(kill(life.firstProxy(), SIGKILL), 0);
  ASSERT_TRUE(waitUntil([&] { return *waiting == 1 && !life.programs.redirectionLoaded(); })) << life.log();
  EXPECT_GT(threads(), before) << "a restart waits on a thread of its own";

  qvp::rizeze_shutdown();
  EXPECT_EQ(threads(), before) << "the restart's and the watcher's threads were joined";
  EXPECT_EQ(*waiting, 1) << "no restart was tried";
  EXPECT_TRUE(life.programs.proxyStarts().size() == 1);
}

// --- After the daemon was killed ------------------------------------------------------

struct CrashCase {
  const char* description;
  bool networkDlpOn;  // at the next start
  bool recordLost;    // the proxy's record is gone before the next start
};

void PrintTo(const CrashCase& c, std::ostream* out) { *out << c.description; }

class RizezeProxyAfterACrash : public testing::TestWithParam<CrashCase> {};

// A daemon (a forked child here) activates network DLP and is killed with -9:
// its proxy lives on, redirected to. The next daemon ends it before anything else.
TEST_P(RizezeProxyAfterACrash, TheEarlierProxyIsEndedAndTheRedirectionReset) {
  const CrashCase& c = GetParam();
  ProxyLife life;
  const pid_t daemon = fork();
  if (daemon == 0) {
    if (!qvp::rizeze_activate(rizeze::NoFlags)) _exit(1);
    for (;;) pause();
  }
  ASSERT_GT(daemon, 0);
  ASSERT_TRUE(waitUntil([&] { return NetworkDlpPrograms::recordedProxy() != 0 && life.programs.redirectionLoaded(); }))
      << life.log();
  const pid_t orphan = NetworkDlpPrograms::recordedProxy();
  endProcess(daemon);
  ASSERT_TRUE(processIsAlive(orphan)) << "the proxy outlives its daemon";
  if (c.recordLost) ASSERT_EQ(unlink(qvp::proxyRecordPath().c_str()), 0);

  qvp::rizeze_reconcile();
  EXPECT_TRUE(waitUntil([&] { return !processIsAlive(orphan); })) << life.log();
  EXPECT_FALSE(life.programs.redirectionLoaded());
  EXPECT_EQ(NetworkDlpPrograms::recordedProxy(), 0);
  // Found by its record, or without one as root's proxy program on the ports.
  EXPECT_EQ(life.logCount("WARN   the network-DLP proxy of an earlier run (pid " + std::to_string(orphan) +
                          (c.recordLost ? ") still holds its ports though no record names it: ending it"
                                        : ") still runs: ending it")),
            1u)
      << life.log();

  if (c.networkDlpOn) {
    ASSERT_TRUE(qvp::rizeze_activate(rizeze::NoFlags)) << life.log();
    const std::vector<pid_t> running = life.programs.runningProxies();
    ASSERT_EQ(running.size(), 1u) << "one proxy, not a second beside the orphan";
    EXPECT_NE(running[0], orphan);
    EXPECT_EQ(NetworkDlpPrograms::recordedProxy(), running[0]);
    EXPECT_TRUE(life.programs.redirectionLoaded());
  } else {
    EXPECT_TRUE(life.programs.runningProxies().empty());
    // Nothing is left for a further start to end; it resets the redirection again.
    qvp::rizeze_reconcile();
    EXPECT_EQ(life.logCount("still runs: ending it"), 1u) << life.log();
    EXPECT_EQ(life.programs.setupRuns().back(), "--reset-pf");
  }
}

INSTANTIATE_TEST_SUITE_P(Restarts, RizezeProxyAfterACrash,
                         testing::Values(CrashCase{"network DLP off at the next start", false, false},
                                         CrashCase{"network DLP on at the next start", true, false},
                                         CrashCase{"network DLP on at the next start, the record lost", true, true}),
                         [](const testing::TestParamInfo<CrashCase>& info) {
                           return std::string(info.param.networkDlpOn ? "On" : "Off") +
                                  (info.param.recordLost ? "RecordLost" : "");
                         });

// The recorded id now names another process: it is left alone, and the
// redirection is still reset.
TEST(RizezeProxyAfterACrash, ARecordedIdUsedAgainIsLeftAlone) {
  ProxyLife life;
  const pid_t other = fork();
  if (other == 0) {
    for (;;) pause();
  }
  ASSERT_GT(other, 0);
  ASSERT_TRUE(qvp::recordProxy(other));
  // The record as a daemon left it for the process that had the id before.
  std::string record = life.root.readFile("/private/etc/qvp/rizeze_proxy");
  record.replace(record.find(' '), std::string::npos, " 1000 0\n");
  life.root.writeFile("/private/etc/qvp/rizeze_proxy", record, 0600);

  qvp::rizeze_reconcile();
  EXPECT_TRUE(processIsAlive(other));
  EXPECT_EQ(life.programs.setupRuns(), std::vector<std::string>{"--reset-pf"});
  EXPECT_EQ(NetworkDlpPrograms::recordedProxy(), 0);
  endProcess(other);
}

// Whatever the record of an earlier run says, or whether there is one, the
// start removes the agent's redirection; a recorded process is ended only when
// it is root's running the proxy's program.
TEST(RizezeProxyAfterACrash, EveryStartResetsTheRedirectionAndSignalsNoForeignProcess) {
  enum class Record { MISSING, UNREADABLE, UNWRITABLE, LINK, FIFO, PID_ONE, OTHER_USERS_PROXY, ROOTS_OTHER_PROGRAM };
  const struct {
    const char* what;
    Record record;
  } cases[] = {{"record missing", Record::MISSING},
               {"record unreadable", Record::UNREADABLE},
               {"record folder unwritable (a file)", Record::UNWRITABLE},
               {"record a link", Record::LINK},
               {"record a FIFO", Record::FIFO},
               {"record names pid 1", Record::PID_ONE},
               {"record names another user's copy of the proxy", Record::OTHER_USERS_PROXY},
               {"record names a root process of another program", Record::ROOTS_OTHER_PROGRAM}};
  if (geteuid() != 0) GTEST_SKIP() << "another user's process needs root to start";
  const char RECORD[] = "/private/etc/qvp/rizeze_proxy";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProxyLife life;
    // The anchor an earlier run left loaded.
    ASSERT_EQ(qvp_test::runToEnd(life.root.path(qvp_test::SETUP_TOOL_PATH), {"--provision-pf"}).exitCode, 0);
    ASSERT_TRUE(life.programs.redirectionLoaded());
    pid_t foreign = 0;
    EndedAtExit foreignEnds;
    if (c.record == Record::OTHER_USERS_PROXY) {
      uid_t owner;
      foreign = startCopyAsOtherUser(life, owner);
      ASSERT_TRUE(waitUntil([&] { return listensOn(life, 0); }));
    } else if (c.record == Record::ROOTS_OTHER_PROGRAM || c.record == Record::LINK) {
      foreign = fork();
      if (foreign == 0) {
        for (;;) pause();
      }
    }
    foreignEnds.pid = foreign;
    if (foreign > 0) ASSERT_TRUE(qvp::recordProxy(foreign));
    switch (c.record) {
      case Record::UNREADABLE:
        life.root.writeFile(RECORD, "not a record", 0600);
        break;
      case Record::UNWRITABLE:
        qvp_test::removeTree(life.root.path("/private/etc/qvp"));
        life.root.writeFile("/private/etc/qvp", "a file");
        break;
      case Record::LINK:
        ASSERT_EQ(rename(life.root.path(RECORD).c_str(), life.root.path("/elsewhere").c_str()), 0);
        ASSERT_EQ(symlink(life.root.path("/elsewhere").c_str(), life.root.path(RECORD).c_str()), 0);
        break;
      case Record::FIFO:
        qvp_test::makeDirectories(life.root.path("/private/etc/qvp"));
        ASSERT_EQ(mkfifo(life.root.path(RECORD).c_str(), 0600), 0);
        break;
      case Record::PID_ONE:
        life.root.writeFile(RECORD, "1 0 0\n", 0600);
        break;
      default:
        break;
    }

    qvp::rizeze_reconcile();
    EXPECT_FALSE(life.programs.redirectionLoaded()) << life.log();
    EXPECT_EQ(life.programs.setupRuns().back(), "--reset-pf");
    EXPECT_EQ(life.logCount("still runs: ending it"), 0u) << life.log();
    if (foreign > 0) {
      EXPECT_TRUE(processIsAlive(foreign)) << "someone else's process is never signalled";
    }
    if (c.record != Record::MISSING && c.record != Record::UNWRITABLE) {
      EXPECT_FALSE(life.root.exists(RECORD)) << "a record that names nothing of the agent's goes";
    }
  }
}

// Without its record a proxy could not be found again after a crash: it is
// stopped, and nothing is redirected to it.
TEST(RizezeProxyRecord, AProxyThatCannotBeRecordedIsStoppedAndNeverRedirectedTo) {
  ProxyLife life;
  qvp_test::removeTree(life.root.path("/private/etc/qvp"));
  life.root.writeFile("/private/etc/qvp", "a file");
  EXPECT_FALSE(qvp::rizeze_activate(rizeze::NoFlags));
  const std::string line = "ERROR  the network-DLP proxy (pid ";
  const std::string log = life.log();
  const size_t at = log.find(line);
  ASSERT_NE(at, std::string::npos) << log;
  const pid_t proxy = static_cast<pid_t>(atol(log.c_str() + at + line.size()));
  EXPECT_EQ(life.logCount(line + std::to_string(proxy) +
                          ") could not be recorded: it is stopped and nothing is redirected to it"),
            1u)
      << log;
  EXPECT_TRUE(waitUntil([&] { return !processIsAlive(proxy); })) << life.log();
  EXPECT_EQ(life.programs.setupRuns(), std::vector<std::string>{"--provision-ca"});
  EXPECT_FALSE(life.programs.redirectionLoaded());
  EXPECT_EQ(life.logCount("the network-DLP proxy (pid " + std::to_string(proxy) + ") ended"), 0u)
      << "its stop is no failure: " << life.log();
}

TEST(RizezeProxyRecord, IsRootsAloneAndAnUnreadableOneIsRemoved) {
  ProxyLife life;
  ASSERT_TRUE(qvp::rizeze_activate(rizeze::NoFlags)) << life.log();
  struct stat status;
  ASSERT_EQ(stat(qvp::proxyRecordPath().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(status.st_uid, geteuid());

  life.root.writeFile("/private/etc/qvp/rizeze_proxy", "not a record", 0600);
  qvp::ProxyRecord record;
  EXPECT_FALSE(qvp::readProxyRecord(record));
  EXPECT_FALSE(life.root.exists("/private/etc/qvp/rizeze_proxy"));
  EXPECT_EQ(life.logCount("cannot be read: removed"), 1u) << life.log();
}

}  // namespace
