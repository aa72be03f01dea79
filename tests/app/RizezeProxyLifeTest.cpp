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
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "app/NetworkDlpPrograms.h"
#include "app/RizezeActivation.h"
#include "app/RizezeProxyRecord.h"
#include "db/DbTestSupport.h"
#include "support/OtherUser.h"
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

// Ends `pid` and reaps it when it is a child of the test.
void endProcess(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// --- Someone else on the proxy's ports ----------------------------------------------

// What holds a port before the activation: started by the case, ended by the test.
struct HolderCase {
  const char* description;
  // Starts the holder; its pid, and the uid the port's owner is logged with.
  std::function<pid_t(ProxyLife&, uid_t&)> start;
  bool runsTheProxysProgram;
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
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(listener, 1) != 0) {
      _exit(1);
    }
    for (;;) pause();
  }
  return child;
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

TEST_P(RizezeProxyPorts, APortHeldBySomeoneElseIsNeverRedirectedTo) {
  const HolderCase& c = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "another user's process needs root to start";
  ProxyLife life;
  uid_t owner = 0;
  const pid_t holder = c.start(life, owner);
  ASSERT_GT(holder, 0);
  ASSERT_TRUE(waitUntil([&] { return listensOn(life, 1); })) << c.description;

  EXPECT_FALSE(qvp::rizeze_activate(rizeze::NoFlags)) << c.description;
  EXPECT_FALSE(qvp::rizeze_activate(rizeze::NoFlags)) << c.description;
  EXPECT_FALSE(life.programs.redirectionLoaded()) << life.log();
  EXPECT_EQ(life.programs.setupRuns(), (std::vector<std::string>{"--provision-ca", "--provision-ca"}));
  EXPECT_TRUE(life.programs.runningProxies().empty()) << "the daemon's own proxy is never started beside it";
  EXPECT_EQ(NetworkDlpPrograms::recordedProxy(), 0);
  const std::string log = life.log();
  EXPECT_EQ(countOf(log, " is held by pid " + std::to_string(holder) + " of uid " + std::to_string(owner) +
                             ", not by the proxy"),
            2u)
      << log;
  EXPECT_EQ(countOf(log, "WARN   process " + std::to_string(holder) + " of uid " + std::to_string(owner) + " runs '" +
                             life.programs.proxyPath() + "' but was not started by the agent"),
            c.runsTheProxysProgram ? 1u : 0u)
      << "once: " << log;
  EXPECT_TRUE(processIsAlive(holder)) << "someone else's process is left alone";
  endProcess(holder);
}

INSTANTIATE_TEST_SUITE_P(
    Holders, RizezeProxyPorts,
    testing::Values(HolderCase{"a copy of the proxy's program started first by another user", startCopyAsOtherUser, true},
                    HolderCase{"a root process of another program on a port", listenAsRootOnAPort, false}),
    [](const testing::TestParamInfo<HolderCase>& info) { return info.index == 0 ? "OtherUsersCopy" : "RootListener"; });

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

// --- After the daemon was killed ------------------------------------------------------

struct CrashCase {
  const char* description;
  bool networkDlpOn;  // at the next start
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

  qvp::rizeze_reconcile();
  EXPECT_TRUE(waitUntil([&] { return !processIsAlive(orphan); })) << life.log();
  EXPECT_FALSE(life.programs.redirectionLoaded());
  EXPECT_EQ(NetworkDlpPrograms::recordedProxy(), 0);
  EXPECT_EQ(life.logCount("WARN   the network-DLP proxy of an earlier run (pid " + std::to_string(orphan) +
                          ") still runs: ending it"),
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
    // Nothing is left for a further start.
    const size_t runs = life.programs.setupRuns().size();
    qvp::rizeze_reconcile();
    EXPECT_EQ(life.programs.setupRuns().size(), runs);
  }
}

INSTANTIATE_TEST_SUITE_P(Restarts, RizezeProxyAfterACrash,
                         testing::Values(CrashCase{"network DLP off at the next start", false},
                                         CrashCase{"network DLP on at the next start", true}),
                         [](const testing::TestParamInfo<CrashCase>& info) {
                           return info.param.networkDlpOn ? "On" : "Off";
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
