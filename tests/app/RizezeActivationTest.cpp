#include "app/RizezeActivation.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/NetworkDlpPrograms.h"
#include "app/RizezeDefaultSettings.h"
#include "app/RizezeProxyProcesses.h"
#include "db/DbTestSupport.h"
#include "src/util/Process.h"
#include "support/OtherUser.h"
#include "support/TempRoot.h"

namespace {

using qvp_test::countOf;
using qvp_test::NetworkDlpPrograms;
using qvp_test::NETWORK_DLP_FOLDER;
using qvp_test::NetworkDlpPrograms;
using qvp_test::PROXY_SETTINGS_FILE;
using qvp_test::TempRoot;

const char ACTIVATE_LINE[] = "INFO   running VerURI rovud action: 1 (Activate) flags: ";
const char STOPPED_LINE[] = "DEBUG  successfully stopped the proxy processes";
const char NOT_STOPPED_LINE[] = "ERROR  Failed to stop proxy processes!";
const char RUNNING_LINE[] = "DEBUG  sslsplit is running";

using Activation = qvp_test::NetworkDlpRoot;

const std::vector<std::string> ACTIVATION_RUNS = {"--provision-ca", "--provision-pf"};

// The proxy's command line, with the paths below the test's root and the test's ports.
std::vector<std::string> proxyCommandLine(const Activation& activation) {
  const TempRoot& root = activation.root;
  const std::vector<uint16_t>& ports = activation.programs.ports();
  return {activation.programs.proxyPath(),
          "-i", "-k", root.path("/etc/qvp/rizeze/key.pem"), "-c", root.path("/etc/qvp/rizeze/cert.pem"),
          "-N", root.path(PROXY_SETTINGS_FILE), "-P",
          "http", "127.0.0.1", std::to_string(ports[0]), "pf",
          "https", "127.0.0.1", std::to_string(ports[1]), "pf",
          "ssl", "127.0.0.1", std::to_string(ports[2]), "pf",
          "tcp", "127.0.0.1", std::to_string(ports[3]), "pf"};
}

// Keeps the tries that follow a failed start out of a test about the action
// alone: each waits longer than any test runs.
void noTriesDuringTheTest(const Activation& activation) { activation.programs.triesWait(std::chrono::minutes(10)); }

// The event of a failed start of the given cause, as reported to the server.
std::string outageEvent(const char* what) {
  return std::string("Network DLP|") + what + ": network traffic is not scanned";
}

// The waits of `length` milliseconds among those the activation asked for.
size_t waitsOf(const Activation& activation, long length) {
  const std::vector<long> pauses = activation.programs.pauses();
  return static_cast<size_t>(std::count(pauses.begin(), pauses.end(), length));
}

// --- Activation ------------------------------------------------------------------

// The authority first, then the proxy, and the redirection only once the proxy
// listens.
TEST(RizezeActivation, InstallsWritesTheDefaultSettingsAndStartsTheProxyWithItsCommandLine) {
  Activation activation;
  ASSERT_TRUE(qvp::rizeze_activate(rizeze::NoFlags)) << activation.log();

  EXPECT_EQ(activation.programs.setupRuns(), ACTIVATION_RUNS);
  EXPECT_TRUE(activation.programs.redirectionLoaded());
  ASSERT_TRUE(activation.programs.waitForProxyStarts(1));
  const auto starts = activation.programs.proxyStarts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].arguments, proxyCommandLine(activation));
  EXPECT_EQ(activation.programs.runningProxies(), std::vector<pid_t>{starts[0].pid});
  EXPECT_EQ(NetworkDlpPrograms::recordedProxy(), starts[0].pid);
  // It holds nothing of the daemon's: no log file, no socket or pipe of another thread.
  const std::vector<std::string> descriptors = qvp_test::openDescriptorsOf(starts[0].pid);
  for (const std::string& target : descriptors) {
    EXPECT_NE(target, activation.logFile) << "the proxy holds the daemon's log";
  }
  EXPECT_EQ(descriptors.size(), 3u + activation.programs.ports().size())
      << "standard input, output and error, and its own listeners";

  const std::string log = activation.log();
  EXPECT_NE(log.find(std::string(ACTIVATE_LINE) + " ["), std::string::npos) << log;
  EXPECT_NE(log.find("INFO   creating default settings file: '" + activation.root.path(PROXY_SETTINGS_FILE) + "'"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("INFO   starting process: '" + activation.programs.proxyPath() + "'"), std::string::npos) << log;
  EXPECT_EQ(countOf(log, RUNNING_LINE), 1u) << log;
  EXPECT_EQ(countOf(log, "proxy processes need to be stopped"), 0u) << "nothing was running: " << log;
  EXPECT_NE(log.find("DEBUG  child process "), std::string::npos) << log;
  // Other programs named like the proxy may end while the table is read: no error.
  EXPECT_EQ(countOf(log, "ERROR"), 0u) << log;
  EXPECT_EQ(waitsOf(activation, 3000), 0u) << "no wait without a change of the interfaces";
  const size_t started = log.find("INFO   starting process");
  EXPECT_LT(started, log.find(RUNNING_LINE)) << log;
}

// The proxy lets the agent's own programs pass (any executable below the
// program folder) and connections of no known process.
TEST(RizezeActivation, DefaultSettingsNameTheProgramFolderAndAreReadableByAll) {
  Activation activation;
  ASSERT_TRUE(qvp::rizeze_activate(rizeze::NoFlags)) << activation.log();
  const std::string expected =
      "{\"meta\":{\"root\":\"rizeze\",\"type\":\"RizEzeSettings\",\"version\":\"1.0.0\"},\"rizeze\":{\"app_whitelist\":"
      "[{\"exec_path_glob\":\"" +
      activation.programs.folder() + "*\"},{\"pid\":-1}]}}";
  EXPECT_EQ(activation.root.readFile(PROXY_SETTINGS_FILE), expected);
  EXPECT_EQ(qvp::defaultRizezeSettings(activation.programs.folder()), expected);
  struct stat status;
  ASSERT_EQ(stat(activation.root.path(PROXY_SETTINGS_FILE).c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0644u);
}

TEST(RizezeActivation, AnExistingSettingsFileIsNeverOverwritten) {
  Activation activation;
  activation.root.writeFile(PROXY_SETTINGS_FILE, "{\"written\":\"by the engine\"}", 0600);
  ASSERT_TRUE(qvp::rizeze_activate(rizeze::NoFlags)) << activation.log();
  EXPECT_EQ(activation.root.readFile(PROXY_SETTINGS_FILE), "{\"written\":\"by the engine\"}");
  EXPECT_EQ(activation.logCount("creating default settings file"), 0u) << activation.log();
}

// The engine may write its settings between the activation's look and its write:
// the default never replaces them.
TEST(RizezeActivation, DefaultSettingsRacingTheEnginesWriteNeverReplaceIt) {
  Activation activation;
  const std::string path = activation.root.path(PROXY_SETTINGS_FILE);
  activation.root.writeFile(PROXY_SETTINGS_FILE, "{\"written\":\"by the engine\"}", 0600);
  EXPECT_FALSE(qvp::createDefaultRizezeSettings(path, activation.programs.folder()));
  EXPECT_EQ(activation.root.readFile(PROXY_SETTINGS_FILE), "{\"written\":\"by the engine\"}");
  EXPECT_EQ(activation.logCount("INFO   failed to create default settings file errno: 17, '" + path + "'"), 1u)
      << activation.log();
  EXPECT_EQ(qvp_test::entriesIn(activation.root.path("/etc/qvp/rizeze")), 1u) << "no temporary file is left";
}

TEST(RizezeActivation, SettingsThatCannotBeWrittenStillStartTheProxy) {
  Activation activation;
  qvp_test::removeTree(activation.root.path("/etc/qvp/rizeze"));
  ASSERT_TRUE(qvp::rizeze_activate(rizeze::NoFlags)) << activation.log();
  EXPECT_EQ(activation.logCount("INFO   failed to create default settings file errno: 2, '" +
                                activation.root.path(PROXY_SETTINGS_FILE) + "'"),
            1u)
      << activation.log();
  EXPECT_TRUE(activation.programs.waitForProxyStarts(1));
}

struct MissingFileCase {
  const char* name;  // the first required file that is missing
};

void PrintTo(const MissingFileCase& c, std::ostream* out) { *out << c.name; }

class RizezeRequiredFiles : public testing::TestWithParam<MissingFileCase> {};

// Nothing runs while a program is missing; network DLP stays wanted, the
// administrator is told once, and the tries take it up once the file is back.
TEST_P(RizezeRequiredFiles, AMissingFileStopsTheActivationBeforeAnythingRunsUntilItIsBack) {
  Activation activation;
  const std::string missing = activation.root.path(activation.inFolder(GetParam().name));
  ASSERT_EQ(rename(missing.c_str(), (missing + ".aside").c_str()), 0);
  EXPECT_FALSE(qvp::rizeze_activate(rizeze::NoFlags));
  ASSERT_TRUE(qvp_test::waitUntil([&] { return activation.programs.restarts().size() >= 3; })) << activation.log();
  EXPECT_GE(activation.logCount("WARN   required file: '" + missing + "' not found, skipping RizEZE activation!"), 1u)
      << activation.log();
  EXPECT_EQ(activation.logCount("running VerURI rovud action"), 0u);
  EXPECT_TRUE(activation.programs.setupRuns().empty());
  EXPECT_TRUE(activation.programs.proxyStarts().empty());
  EXPECT_EQ(activation.programs.integrityReports(),
            std::vector<std::string>{outageEvent("A program it needs is missing or not safe to run")});

  ASSERT_EQ(rename((missing + ".aside").c_str(), missing.c_str()), 0);
  EXPECT_TRUE(qvp_test::waitUntil([&] {
    return activation.programs.runningProxies().size() == 1 && activation.programs.redirectionLoaded();
  }))
      << activation.log();
  EXPECT_EQ(activation.programs.integrityReports().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(EachFile, RizezeRequiredFiles,
                         testing::Values(MissingFileCase{"libevent.dylib"}, MissingFileCase{"trelvik"},
                                         MissingFileCase{"sslsplit"}));

// Root runs these programs: one that another user could change would run their code.
struct UnsafeFileCase {
  const char* description;
  const char* name;
  int mode;         // applied when not 0
  uid_t owner;      // applied when not root
  bool symbolicLink;  // the name becomes a link to a root-owned copy
};

void PrintTo(const UnsafeFileCase& c, std::ostream* out) { *out << c.description; }

class RizezeUnsafeFiles : public testing::TestWithParam<UnsafeFileCase> {};

TEST_P(RizezeUnsafeFiles, AFileOthersCouldChangeStopsTheActivation) {
  const UnsafeFileCase& c = GetParam();
  Activation activation;
  const std::string path = activation.root.path(activation.inFolder(c.name));
  if (c.symbolicLink) {
    const std::string target = path + ".real";
    ASSERT_EQ(rename(path.c_str(), target.c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  }
  if (c.mode != 0) {
    ASSERT_EQ(chmod(path.c_str(), static_cast<mode_t>(c.mode)), 0);
  }
  if (c.owner != 0) {
    ASSERT_EQ(chown(path.c_str(), c.owner, c.owner), 0);
  }

  noTriesDuringTheTest(activation);
  EXPECT_FALSE(qvp::rizeze_activate(rizeze::NoFlags)) << c.description;
  EXPECT_EQ(activation.logCount("WARN   required file: '" + path +
                                "' not owned by root or writable by others, skipping RizEZE activation!"),
            1u)
      << c.description << "\n"
      << activation.log();
  EXPECT_TRUE(activation.programs.setupRuns().empty()) << c.description;
  EXPECT_TRUE(activation.programs.proxyStarts().empty()) << c.description;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RizezeUnsafeFiles,
    testing::Values(UnsafeFileCase{"library owned by another user", "libevent.dylib", 0, qvp_test::OTHER_USER_ID, false},
                    UnsafeFileCase{"group-writable setup tool", "trelvik", 0775, 0, false},
                    UnsafeFileCase{"proxy writable by all", "sslsplit", 0757, 0, false},
                    UnsafeFileCase{"proxy owned by another user", "sslsplit", 0, qvp_test::OTHER_USER_ID, false},
                    UnsafeFileCase{"setup tool behind a link", "trelvik", 0, 0, true}),
    [](const testing::TestParamInfo<UnsafeFileCase>& info) { return std::to_string(info.index); });

TEST(RizezeActivation, WithoutAProgramFolderNothingRuns) {
  Activation activation;
  qvp::RizezeActivationEnvironment environment;
  environment.programFolder = [] { return std::string(); };
  qvp::setRizezeActivationEnvironmentForTesting(environment);
  noTriesDuringTheTest(activation);
  EXPECT_FALSE(qvp::rizeze_activate(rizeze::NoFlags));
  EXPECT_FALSE(qvp::rizeze_deactivate(rizeze::NoFlags));
  EXPECT_EQ(activation.logCount("ERROR  failed to get current program path"), 2u) << activation.log();
  EXPECT_TRUE(activation.programs.setupRuns().empty());
}

// --- The setup tool ---------------------------------------------------------------

TEST(RizezeSetupTool, AFailingRunIsRepeatedThreeTimesThenNoProxyStarts) {
  Activation activation;
  noTriesDuringTheTest(activation);
  activation.programs.setupExits("--provision-ca", 1);
  EXPECT_FALSE(qvp::rizeze_activate(rizeze::NoFlags));
  EXPECT_EQ(activation.programs.setupRuns(),
            (std::vector<std::string>{"--provision-ca", "--provision-ca", "--provision-ca"}));
  const std::string log = activation.log();
  EXPECT_EQ(countOf(log, "ERROR  setup process failure!"), 3u) << log;
  EXPECT_EQ(countOf(log, "status is: 256 (x00000100)"), 3u) << log;
  EXPECT_EQ(countOf(log, "starting process"), 0u) << log;
  EXPECT_FALSE(activation.root.exists(PROXY_SETTINGS_FILE)) << "no settings without a setup";
  EXPECT_TRUE(activation.programs.proxyStarts().empty());
  EXPECT_EQ(activation.programs.integrityReports(),
            std::vector<std::string>{outageEvent("The certificate authority or its trust could not be installed")});
}

TEST(RizezeSetupTool, ARunThatSucceedsAfterAFailureEndsTheRuns) {
  Activation activation;
  // A tool that fails its first run only.
  activation.root.writeFile(activation.inFolder("trelvik"),
                            "#!/bin/sh\n"
                            "echo \"$1\" >> \"$0.runs\"\n"
                            "[ \"$(wc -l < \"$0.runs\")\" -ge 2 ]\n",
                            0755);
  EXPECT_TRUE(qvp::rizeze_activate(rizeze::NoFlags)) << activation.log();
  EXPECT_EQ(activation.root.readFile(activation.inFolder("trelvik.runs")),
            "--provision-ca\n--provision-ca\n--provision-pf\n");
  EXPECT_EQ(activation.logCount("ERROR  setup process failure!"), 1u);
  EXPECT_TRUE(activation.programs.waitForProxyStarts(1));
}

// A tool that cannot be executed counts as a failed run, each of the three times.
TEST(RizezeSetupTool, AToolThatCannotBeExecutedCountsAsAFailedRun) {
  Activation activation;
  noTriesDuringTheTest(activation);
  ASSERT_EQ(chmod(activation.root.path(activation.inFolder("trelvik")).c_str(), 0644), 0);
  EXPECT_FALSE(qvp::rizeze_activate(rizeze::NoFlags));
  const std::string log = activation.log();
  EXPECT_EQ(countOf(log, "DEBUG  Waiting child process: "), 3u) << log;
  EXPECT_EQ(countOf(log, "status is: 65280 (x0000ff00)"), 3u) << log;
  EXPECT_EQ(countOf(log, "ERROR  failed to `execv` child process"), 3u) << log;
  EXPECT_EQ(countOf(log, "setup process failure!"), 0u) << log;
  EXPECT_TRUE(activation.programs.proxyStarts().empty());
}

TEST(RizezeSetupTool, ChangedInterfacesWaitThreeSecondsBeforeEachRun) {
  Activation activation;
  noTriesDuringTheTest(activation);
  activation.programs.setupExits("--provision-ca", 1);
  EXPECT_FALSE(qvp::rizeze_activate(rizeze::NetworkChanged));
  EXPECT_EQ(activation.logCount(std::string(ACTIVATE_LINE) + "netwChanged ["), 1u) << activation.log();
  EXPECT_EQ(activation.programs.pauses(), (std::vector<long>{3000, 3000, 3000}));
  EXPECT_TRUE(activation.programs.proxyStarts().empty());
}

// Without a network interface up the tool cannot do better on a second run; the
// next link-up activates again.
TEST(RizezeSetupTool, NoInterfaceUpEndsTheRunsAtOnce) {
  Activation activation;
  noTriesDuringTheTest(activation);
  activation.programs.setupExits("--provision-ca", 3);
  EXPECT_FALSE(qvp::rizeze_activate(rizeze::NetworkChanged));
  EXPECT_EQ(activation.programs.setupRuns(), std::vector<std::string>{"--provision-ca"});
  EXPECT_EQ(activation.logCount("INFO   no network interface is up: '--provision-ca' is tried again when a link "
                                "comes up"),
            1u)
      << activation.log();
  EXPECT_TRUE(activation.programs.proxyStarts().empty());
}

// A run that hangs (a `security` or `pfctl` that never answers) cannot hold
// the network-DLP queue, nor the daemon's stop with it: past its limit it is
// ended, with what it started, and has failed; when the daemon stops it is
// ended at once and no other run follows.
TEST(RizezeSetupTool, ARunThatHangsIsEndedAtItsLimitOrTheDaemonsStop) {
  for (const bool daemonStops : {false, true}) {
    SCOPED_TRACE(daemonStops ? "the daemon stops" : "the run's limit");
    Activation activation;
    noTriesDuringTheTest(activation);
    auto stopping = std::make_shared<std::atomic<bool>>(false);
    activation.programs.changeEnvironment([&](qvp::RizezeActivationEnvironment& environment) {
      environment.setupRunLimit = daemonStops ? std::chrono::minutes(5) : std::chrono::milliseconds(300);
      environment.stopping = [stopping] { return stopping->load(); };
    });
    activation.programs.holdSetupRuns("--provision-ca");
    std::atomic<bool> returned{false};
    std::thread action([&] {
      EXPECT_FALSE(qvp::rizeze_activate(rizeze::NoFlags));
      returned = true;
    });
    if (daemonStops) {
      ASSERT_TRUE(activation.programs.waitUntilASetupRunIsHeld()) << activation.log();
      *stopping = true;
    }
    EXPECT_TRUE(qvp_test::waitUntil([&] { return returned.load(); }, 60000)) << activation.log();
    action.join();

    const std::string log = activation.log();
    const std::string ended = daemonStops ? "WARN   the setup tool's run '--provision-ca' (pid "
                                          : "ERROR  the setup tool's run '--provision-ca' (pid ";
    EXPECT_EQ(countOf(log, ended), daemonStops ? 1u : 3u) << log;
    if (!daemonStops) {
      EXPECT_EQ(countOf(log, "did not end within 0.3 s: it was ended and has failed"), 3u) << log;
    }
    // Each run's process group is gone: the tool and what it started.
    for (size_t at = log.find("Waiting child process: "); at != std::string::npos;
         at = log.find("Waiting child process: ", at + 1)) {
      const pid_t run = static_cast<pid_t>(atol(log.c_str() + at + 23));
      EXPECT_TRUE(qvp_test::waitUntil([&] { return kill(-run, 0) != 0; })) << "group " << run << " still runs";
    }
    EXPECT_TRUE(activation.programs.proxyStarts().empty());
    activation.programs.releaseSetupRuns();
  }
}

// A proxy that could not be redirected to is not left running.
TEST(RizezeSetupTool, ARedirectionThatFailsStopsTheProxy) {
  Activation activation;
  noTriesDuringTheTest(activation);
  activation.programs.setupExits("--provision-pf", 1);
  EXPECT_FALSE(qvp::rizeze_activate(rizeze::NoFlags));
  EXPECT_EQ(activation.programs.setupRuns(),
            (std::vector<std::string>{"--provision-ca", "--provision-pf", "--provision-pf", "--provision-pf"}));
  EXPECT_EQ(activation.logCount("ERROR  the redirection to the proxy could not be loaded: traffic passes unscanned"),
            1u)
      << activation.log();
  EXPECT_TRUE(qvp_test::waitUntil([&] { return activation.programs.runningProxies().empty(); }));
  EXPECT_EQ(NetworkDlpPrograms::recordedProxy(), 0);
  EXPECT_EQ(activation.programs.integrityReports(),
            std::vector<std::string>{outageEvent("The redirection to the proxy could not be loaded")});
}

// --- Deactivation ------------------------------------------------------------------

struct DeactivationCase {
  rizeze::ActivationFlags flags;
  const char* argument;
  const char* flagNames;
};

void PrintTo(const DeactivationCase& c, std::ostream* out) { *out << c.argument; }

class RizezeDeactivation : public testing::TestWithParam<DeactivationCase> {};

TEST_P(RizezeDeactivation, RunsTheToolWithItsArgumentAndStopsTheProxy) {
  const DeactivationCase& c = GetParam();
  Activation activation;
  ASSERT_TRUE(qvp::rizeze_activate(rizeze::NoFlags));
  ASSERT_TRUE(activation.programs.waitForProxyStarts(1));
  const pid_t proxy = activation.programs.proxyStarts()[0].pid;

  EXPECT_TRUE(qvp::rizeze_deactivate(c.flags));
  EXPECT_EQ(activation.programs.setupRuns(), (std::vector<std::string>{"--provision-ca", "--provision-pf", c.argument}));
  EXPECT_FALSE(activation.programs.redirectionLoaded());
  EXPECT_EQ(NetworkDlpPrograms::recordedProxy(), 0) << "a stopped proxy is no longer recorded";
  EXPECT_EQ(activation.logCount(std::string("INFO   running VerURI rovud action: 0 (Deactivate) flags: ") +
                                c.flagNames + " ["),
            1u)
      << activation.log();
  EXPECT_EQ(activation.logCount("INFO   1 proxy processes need to be stopped"), 1u) << activation.log();
  EXPECT_EQ(activation.logCount(STOPPED_LINE), 1u) << activation.log();
  EXPECT_TRUE(qvp_test::waitUntil([&] { return !qvp_test::processIsAlive(proxy); })) << "ended by its hang-up";
  EXPECT_EQ(activation.programs.proxyStarts().size(), 1u) << "a deactivation starts nothing";
}

INSTANTIATE_TEST_SUITE_P(Flags, RizezeDeactivation,
                         testing::Values(DeactivationCase{rizeze::NoFlags, "--reset-pf", ""},
                                         DeactivationCase{rizeze::UninstallCerts, "--uninstall", "uninstallCerts"}));

TEST(RizezeDeactivation, AFailedSetupIsReportedAndTheProxyStillStops) {
  Activation activation;
  noTriesDuringTheTest(activation);
  ASSERT_TRUE(qvp::rizeze_activate(rizeze::NoFlags));
  ASSERT_TRUE(activation.programs.waitForProxyStarts(1));
  activation.programs.setupExits("--reset-pf", 1);
  EXPECT_FALSE(qvp::rizeze_deactivate(rizeze::NoFlags));
  EXPECT_EQ(activation.logCount("ERROR  setup process failure!"), 3u);
  EXPECT_TRUE(activation.programs.runningProxies().empty());
}

// Root never runs a setup tool that another user could have changed, nor one
// that is gone; the proxies are still stopped.
TEST(RizezeDeactivation, ASetupToolOthersCouldChangeIsNotRun) {
  Activation activation;
  noTriesDuringTheTest(activation);
  ASSERT_TRUE(qvp::rizeze_activate(rizeze::NoFlags));
  ASSERT_TRUE(activation.programs.waitForProxyStarts(1));
  const std::string tool = activation.root.path(activation.inFolder("trelvik"));
  ASSERT_EQ(chmod(tool.c_str(), 0777), 0);
  EXPECT_FALSE(qvp::rizeze_deactivate(rizeze::UninstallCerts));
  EXPECT_EQ(activation.programs.setupRuns(), ACTIVATION_RUNS) << "only the activation's runs";
  EXPECT_EQ(activation.logCount("ERROR  setup tool: '" + tool +
                                "' missing, not owned by root or writable by others, not run"),
            1u)
      << activation.log();
  EXPECT_TRUE(activation.programs.runningProxies().empty());

  ASSERT_EQ(unlink(tool.c_str()), 0);
  EXPECT_FALSE(qvp::rizeze_deactivate(rizeze::NoFlags));
  EXPECT_EQ(activation.logCount("not run"), 2u) << activation.log();
}

// --- The running proxies ------------------------------------------------------------

// A second proxy could not take the ports of the first: the running one is kept
// and redirected to again.
TEST(RizezeProxy, ActivationWithoutChangesKeepsTheRunningProxy) {
  Activation activation;
  ASSERT_TRUE(qvp::rizeze_activate(rizeze::NoFlags));
  ASSERT_TRUE(activation.programs.waitForProxyStarts(1));
  const pid_t proxy = activation.programs.proxyStarts()[0].pid;
  ASSERT_TRUE(qvp::rizeze_activate(rizeze::NoFlags)) << activation.log();
  EXPECT_EQ(activation.programs.proxyStarts().size(), 1u);
  EXPECT_EQ(activation.programs.runningProxies(), std::vector<pid_t>{proxy});
  EXPECT_EQ(activation.programs.setupRuns(),
            (std::vector<std::string>{"--provision-ca", "--provision-pf", "--provision-ca", "--provision-pf"}));
  EXPECT_EQ(activation.logCount("need to be stopped"), 0u) << activation.log();
}

struct RestartCase {
  rizeze::ActivationFlags flags;
  const char* flagNames;
};

void PrintTo(const RestartCase& c, std::ostream* out) { *out << c.flagNames; }

class RizezeProxyRestart : public testing::TestWithParam<RestartCase> {};

TEST_P(RizezeProxyRestart, ChangesStopTheRunningProxyBeforeANewOneStarts) {
  const RestartCase& c = GetParam();
  Activation activation;
  ASSERT_TRUE(qvp::rizeze_activate(rizeze::NoFlags));
  ASSERT_TRUE(activation.programs.waitForProxyStarts(1));
  const pid_t old = activation.programs.proxyStarts()[0].pid;

  ASSERT_TRUE(qvp::rizeze_activate(c.flags)) << activation.log();
  ASSERT_TRUE(activation.programs.waitForProxyStarts(2));
  const pid_t fresh = activation.programs.proxyStarts()[1].pid;
  EXPECT_EQ(activation.programs.runningProxies(), std::vector<pid_t>{fresh});
  EXPECT_FALSE(qvp_test::processIsAlive(old));
  EXPECT_EQ(NetworkDlpPrograms::recordedProxy(), fresh);
  // The redirection went before the old proxy, and came back for the new one.
  EXPECT_EQ(activation.programs.setupRuns(), (std::vector<std::string>{"--provision-ca", "--provision-pf",
                                                                       "--provision-ca", "--reset-pf",
                                                                       "--provision-pf"}));
  EXPECT_TRUE(activation.programs.redirectionLoaded());
  const std::string log = activation.log();
  EXPECT_EQ(countOf(log, std::string(ACTIVATE_LINE) + c.flagNames + " ["), 1u) << log;
  EXPECT_LT(log.find(STOPPED_LINE), log.rfind("INFO   starting process")) << log;
  EXPECT_EQ(countOf(log, "the network-DLP proxy (pid"), 0u) << "a stop is no failure: " << log;
}

INSTANTIATE_TEST_SUITE_P(Flags, RizezeProxyRestart,
                         testing::Values(RestartCase{rizeze::PolicyChanged, "polChanged"},
                                         RestartCase{rizeze::NetworkChanged, "netwChanged"},
                                         RestartCase{rizeze::PolicyChanged | rizeze::NetworkChanged,
                                                     "polChangednetwChanged"}));

// A proxy that ignores its hang-ups gets three, 400 ms apart, then a kill; the
// activation goes on and starts the new proxy.
TEST(RizezeProxy, AProxyThatIgnoresHangUpsIsKilled) {
  Activation activation;
  activation.programs.proxyIgnoresHangUps();
  ASSERT_TRUE(qvp::rizeze_activate(rizeze::NoFlags));
  ASSERT_TRUE(activation.programs.waitForProxyStarts(1));
  const pid_t stubborn = activation.programs.proxyStarts()[0].pid;

  EXPECT_TRUE(qvp::rizeze_activate(rizeze::PolicyChanged)) << activation.log();
  EXPECT_FALSE(qvp_test::processIsAlive(stubborn));
  const std::string log = activation.log();
  EXPECT_EQ(countOf(log, "INFO   1 proxy processes need to be stopped"), 4u) << log;
  // It ended by the kill: stopped, not a failure.
  EXPECT_EQ(countOf(log, "WARN   the proxy (pid " + std::to_string(stubborn) +
                             ") did not end on its hang-ups and was killed"),
            1u)
      << log;
  EXPECT_EQ(countOf(log, NOT_STOPPED_LINE), 0u) << log;
  EXPECT_EQ(countOf(log, "ERROR"), 0u) << log;
  EXPECT_EQ(countOf(log, STOPPED_LINE), 0u) << log;
  ASSERT_TRUE(activation.programs.waitForProxyStarts(2));
  EXPECT_EQ(activation.programs.runningProxies(), std::vector<pid_t>{activation.programs.proxyStarts()[1].pid});
}

// A proxy that ends before it listens is rolled back before anything is
// redirected to it.
TEST(RizezeProxy, AProxyThatNeverComesUpIsRolledBack) {
  Activation activation;
  noTriesDuringTheTest(activation);
  activation.programs.proxyIsAScript();
  EXPECT_FALSE(qvp::rizeze_activate(rizeze::NoFlags));
  ASSERT_TRUE(activation.programs.waitForProxyStarts(1));
  EXPECT_EQ(activation.programs.proxyStarts()[0].arguments, proxyCommandLine(activation));
  EXPECT_EQ(activation.programs.setupRuns(), std::vector<std::string>{"--provision-ca"});
  EXPECT_FALSE(activation.programs.redirectionLoaded());
  const std::string log = activation.log();
  EXPECT_EQ(countOf(log, "DEBUG  sslsplit is NOT running"), 1u) << log;
  EXPECT_EQ(countOf(log, "ERROR  proxy was not started successfully, rolling back action"), 1u) << log;
  EXPECT_EQ(countOf(log, "the network-DLP proxy (pid"), 0u) << "its end during the start is no failure: " << log;
  EXPECT_EQ(NetworkDlpPrograms::recordedProxy(), 0);
  EXPECT_EQ(activation.programs.integrityReports(),
            std::vector<std::string>{outageEvent("The proxy ended or did not listen on its ports")});
}

// --- The process search ---------------------------------------------------------

kinfo_proc processRecord(pid_t pid, pid_t parent, const char* command) {
  kinfo_proc record = {};
  record.kp_proc.p_pid = pid;
  record.kp_eproc.e_ppid = parent;
  strncpy(record.kp_proc.p_comm, command, MAXCOMLEN);
  return record;
}

// A parent found before its child is the one signalled: the proxy's own
// children end with it.
TEST(RizezeProxySearch, FindsByExactPathAndSignalsAFoundParent) {
  Activation activation;
  const std::string proxy = activation.programs.proxyPath();
  const char* const argv[] = {proxy.c_str(), "-P", nullptr};
  ASSERT_TRUE(qvp::process::startDetached(argv));
  ASSERT_TRUE(qvp::process::startDetached(argv));
  ASSERT_TRUE(activation.programs.waitForProxyStarts(2));
  const pid_t first = activation.programs.proxyStarts()[0].pid;
  const pid_t second = activation.programs.proxyStarts()[1].pid;

  qvp::ProxyProcessSearch search(proxy);
  EXPECT_EQ(search.commandName, "sslsplit");
  EXPECT_TRUE(qvp::procEnumFunc(processRecord(getpid(), 1, "sslsplit"), &search)) << "another executable";
  EXPECT_TRUE(qvp::procEnumFunc(processRecord(first, 1, "other"), &search)) << "another command name";
  EXPECT_TRUE(search.found.empty());
  EXPECT_TRUE(qvp::procEnumFunc(processRecord(first, 1, "sslsplit"), &search));
  EXPECT_EQ(search.processToSignal, first);
  EXPECT_TRUE(qvp::procEnumFunc(processRecord(second, first, "sslsplit"), &search));
  EXPECT_EQ(search.found, (std::vector<pid_t>{first, second}));
  EXPECT_EQ(search.processToSignal, first) << "the child's parent was found";

  qvp::ProxyProcessSearch separate(proxy);
  EXPECT_TRUE(qvp::procEnumFunc(processRecord(second, 1, "sslsplit"), &separate));
  EXPECT_EQ(separate.processToSignal, second);

  // The whole table, as the activation searches it.
  EXPECT_EQ(qvp::findProxyProcesses(proxy).found.size(), 2u);
  EXPECT_TRUE(qvp::findProxyProcesses(proxy + "-other").found.empty());
}

// A process that ended while the table was read is no failure of the search.
TEST(RizezeProxySearch, AProcessThatEndedIsSkippedWithoutAnError) {
  Activation activation;
  qvp::ProxyProcessSearch search(activation.programs.proxyPath());
  const pid_t ended = 999999999;
  EXPECT_TRUE(qvp::procEnumFunc(processRecord(ended, 1, "sslsplit"), &search));
  EXPECT_TRUE(search.found.empty());
  EXPECT_EQ(activation.logCount("DEBUG  process 999999999 ended during the proxy search"), 1u) << activation.log();
  EXPECT_EQ(activation.logCount("ERROR"), 0u) << activation.log();
}

}  // namespace
