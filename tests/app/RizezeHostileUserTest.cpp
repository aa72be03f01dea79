// Network DLP's outages and removals as a hostile local user meets them: causes
// that alternate within one outage, holders that change user or process, storms
// of link-ups, a removal record that is damaged or replaced by something else,
// setup-tool steps that fail one at a time, tools that hang while network DLP
// is unloaded or while a removal is tried again. Tests whose name begins with
// "Fails_" show a fault that is still there.
#include <NetworkDlpTestInterface.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/NetworkDlpPrograms.h"
#include "app/RizezeActivation.h"
#include "app/RizezeOutageEpisode.h"
#include "app/RizezePendingRemoval.h"
#include "db/DbTestSupport.h"
#include "support/ChildProcess.h"
#include "support/OtherUser.h"
#include "support/PortHolders.h"
#include "support/RecordingTool.h"
#include "support/TempRoot.h"
#include "support/WaitUntil.h"
#include "trelvik/TrelvikTestSupport.h"

namespace {

using qvp_test::NetworkDlpPrograms;
using qvp_test::waitUntil;

using Hostile = qvp_test::NetworkDlpRoot;

const char INSTALLATION_LEFT[] =
    "Network DLP|What network DLP installed (redirection, certificate authority, its trust, Mozilla policy) could "
    "not all be removed: it is tried again";

void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

size_t countIn(const std::vector<std::string>& runs, const std::string& argument) {
  return static_cast<size_t>(std::count(runs.begin(), runs.end(), argument));
}

// ---------------------------------------------------------------------------
// One outage, as its episode tells it: what a hostile user changes between
// tries.

// A step of what the tries meet: a port held (by `uid`, `pid`; uid -1 a holder
// out of sight), another cause, the proxy running again, or the outage's end.
struct Step {
  enum Kind { HELD, CAUSE, RUNS_AGAIN, END } kind;
  long long uid = 0;
  pid_t pid = 0;
  uint16_t port = 27443;
  qvp::StartFailure cause = qvp::StartFailure::PROXY_NOT_STARTED;
};

Step held(long long uid, pid_t pid, uint16_t port = 27443) {
  Step step{Step::HELD};
  step.uid = uid;
  step.pid = pid;
  step.port = port;
  return step;
}
Step cause(qvp::StartFailure failure) {
  Step step{Step::CAUSE};
  step.cause = failure;
  return step;
}
const Step RUNS_AGAIN{Step::RUNS_AGAIN};
const Step END{Step::END};

TEST(RizezeHostileOutage, EachCauseAndHolderIsToldOnceInAnOutageAndAgainInTheNext) {
  const struct {
    const char* what;
    std::vector<Step> steps;
    size_t reports;
  } cases[] = {
      {"alternating causes within one outage: port, proxy not started, listener, port again",
       {held(501, 10), cause(qvp::StartFailure::PROXY_NOT_STARTED), cause(qvp::StartFailure::PROXY_NOT_LISTENING),
        held(501, 10), cause(qvp::StartFailure::PROXY_NOT_STARTED), cause(qvp::StartFailure::PROXY_NOT_LISTENING)},
       3},
      {"the holder changes pid, same user", {held(501, 10), held(501, 11), held(501, 12)}, 1},
      {"the holder changes user mid-outage", {held(501, 10), held(502, 10), held(501, 10)}, 2},
      {"the holder goes out of sight and back", {held(501, 10), held(-1, -1), held(501, 10)}, 2},
      {"the same user takes another port", {held(501, 10, 27443), held(501, 10, 27080)}, 2},
      {"the proxy flaps within the steady time: one outage",
       {held(501, 10), RUNS_AGAIN, held(501, 10), RUNS_AGAIN, held(501, 11)}, 1},
      {"three real outages of one holder", {held(501, 10), END, held(501, 10), END, held(501, 10)}, 3},
      {"three real outages of alternating causes",
       {held(501, 10), cause(qvp::StartFailure::PROXY_NOT_STARTED), END, cause(qvp::StartFailure::PROXY_NOT_STARTED),
        held(501, 10), END, held(-1, -1), cause(qvp::StartFailure::REDIRECTION)},
       6},
      {"no interface is never told, whatever comes around it",
       {cause(qvp::StartFailure::NO_INTERFACE), END, cause(qvp::StartFailure::NO_INTERFACE)}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    qvp::OutageEpisode outage;
    std::vector<std::string> reports;
    const auto report = [&reports](const std::string& text) { reports.push_back(text); };
    for (const Step& step : c.steps) {
      switch (step.kind) {
        case Step::HELD: {
          qvp::ProxyPortsCheck check;
          check.state = qvp::ProxyPortsCheck::HELD_BY_OTHER;
          check.port = step.port;
          check.holderVisible = step.uid >= 0;
          check.holderUid = step.uid >= 0 ? static_cast<uid_t>(step.uid) : 0;
          check.holderPid = step.pid;
          outage.portHeld(check, 99, report);
          outage.countTry();
          break;
        }
        case Step::CAUSE:
          outage.startFailed(step.cause, report);
          outage.countTry();
          break;
        case Step::RUNS_AGAIN:
          outage.proxyRunsAgain();
          break;
        case Step::END:
          outage.end(std::chrono::milliseconds(60000));
          EXPECT_EQ(outage.tries(), 0) << "a new outage is tried from the first wait";
          break;
      }
    }
    EXPECT_EQ(reports.size(), c.reports);
  }
}

// ---------------------------------------------------------------------------
// Link-up storms while a user holds a port.

struct Outages : Hostile {
  pid_t runningProxy() const {
    const std::vector<pid_t> running = programs.runningProxies();
    return running.size() == 1 ? running[0] : 0;
  }
  uint16_t heldPort() const { return programs.ports()[1]; }
  std::string portItem() const { return "Network DLP port " + std::to_string(heldPort()); }
};

// Eight link-ups from two threads while the port is held: one outage, told
// once, never two proxies, and network DLP comes back once the port is let go.
TEST(RizezeHostileOutage, ALinkUpStormWhileAPortIsHeldIsOneOutageAndLeavesOneProxy) {
  Outages outages;
  ASSERT_TRUE(qvp::rizeze_activate(rizeze::NoFlags)) << outages.log();
  // The proxy is restarted at the first link-up; the user takes the port as it
  // is free.
  qvp_test::BindLoop user(outages.heldPort());
  std::vector<std::thread> storm;
  for (int thread = 0; thread < 2; ++thread) {
    storm.emplace_back([] {
      for (int linkUp = 0; linkUp < 4; ++linkUp) qvp::rizeze_activate(rizeze::NetworkChanged);
    });
  }
  for (std::thread& linkUps : storm) linkUps.join();
  ASSERT_TRUE(waitUntil([&] { return user.won(); })) << "the user never got the port\n" << outages.log();
  ASSERT_TRUE(waitUntil([&] { return outages.programs.restarts().size() >= 2; }, 60000)) << outages.log();
  const std::vector<std::string> reports = outages.programs.integrityReports();
  ASSERT_GE(reports.size(), 1u) << outages.log();
  // A look between the user's bind and listen may see a holder out of sight.
  EXPECT_LE(reports.size(), 2u) << outages.log();
  for (const std::string& report : reports) EXPECT_EQ(report.rfind(outages.portItem() + "|Held by ", 0), 0u) << report;
  EXPECT_LE(outages.programs.runningProxies().size(), 1u);

  user.letGo();
  ASSERT_TRUE(waitUntil([&] { return outages.runningProxy() != 0 && outages.programs.redirectionLoaded(); }, 60000))
      << outages.log();
  EXPECT_EQ(outages.programs.runningProxies().size(), 1u);
  EXPECT_EQ(outages.programs.integrityReports().size(), reports.size()) << "nothing more as it recovers";
}

// Within one outage the causes alternate as the user changes what blocks the
// proxy: a port held by root, then a proxy that cannot start, then one that
// does not listen, then the port held again, then the holder's user changes.
// Each cause and holder is told once, the waits grow all along; the next
// outage, after the proxy served, is told anew and tried from the first wait.
TEST(RizezeHostileOutage, AlternatingCausesAndAChangingHolderWithinOneOutageThenANewOutage) {
  Outages outages;
  outages.programs.changeEnvironment(
      [](qvp::RizezeActivationEnvironment& environment) { environment.steadyRun = std::chrono::milliseconds(1); });
  ASSERT_TRUE(qvp::rizeze_activate(rizeze::NoFlags)) << outages.log();
  qvp_test::EndedAtExit holder;
  // Reports of the port held by `uid`; a look between a holder's bind and
  // listen sees one out of sight, which is told apart and not counted here.
  const auto heldBy = [&](uid_t uid) {
    size_t count = 0;
    for (const std::string& report : outages.programs.integrityReports()) {
      if (report.rfind(outages.portItem() + "|Held by uid " + std::to_string(uid) + " ", 0) == 0) ++count;
    }
    return count;
  };
  const char RUNS_AGAIN[] = "INFO   the network-DLP proxy runs again (pid ";
  const auto triesMade = [&] { return outages.programs.restarts().size(); };
  const auto waitForTries = [&](size_t more) {
    const size_t before = triesMade();
    return waitUntil([&] { return triesMade() >= before + more; }, 60000);
  };

  outages.programs.holdSetupRuns("--reset-pf");
  ASSERT_EQ(kill(outages.runningProxy(), SIGKILL), 0);
  ASSERT_TRUE(outages.programs.waitUntilASetupRunIsHeld()) << outages.log();
  holder.pid = qvp_test::startListener(outages.heldPort(), 0);
  ASSERT_GT(holder.pid, 0);
  outages.programs.releaseSetupRuns();
  ASSERT_TRUE(waitUntil([&] { return heldBy(0) == 1; }, 60000)) << outages.log();

  // The proxy cannot start: its program is no longer executable.
  ASSERT_EQ(chmod(outages.programs.proxyPath().c_str(), 0644), 0);
  qvp_test::endProcess(holder.pid);
  holder.pid = 0;
  ASSERT_TRUE(waitUntil([&] { return outages.logCount("ERROR  network DLP cannot run: The proxy could not be started") == 1; }, 60000))
      << outages.log();
  // It starts but never listens.
  outages.programs.proxyIsAScript();
  ASSERT_TRUE(waitUntil([&] { return outages.logCount("ERROR  network DLP cannot run: The proxy ended or did not listen") == 1; }, 60000))
      << outages.log();
  // The same user holds the port again: told already in this outage.
  holder.pid = qvp_test::startListener(outages.heldPort(), 0);
  ASSERT_GT(holder.pid, 0);
  outages.programs.proxyIsTheStandIn();
  ASSERT_TRUE(waitForTries(2)) << outages.log();
  EXPECT_EQ(heldBy(0), 1u) << outages.log();
  // Another user takes it over: a holder of its own.
  qvp_test::endProcess(holder.pid);
  holder.pid = qvp_test::startListener(outages.heldPort(), qvp_test::OTHER_USER_ID);
  ASSERT_GT(holder.pid, 0);
  ASSERT_TRUE(waitUntil([&] { return heldBy(qvp_test::OTHER_USER_ID) == 1; }, 60000)) << outages.log();
  EXPECT_EQ(outages.logCount("ERROR  network DLP cannot run: "), 2u) << "each other cause once" << outages.log();
  // One outage: its waits grew from the first all along.
  const std::vector<int> tries = outages.programs.restarts();
  ASSERT_FALSE(tries.empty());
  EXPECT_EQ(tries[0], 0);
  for (size_t index = 1; index < tries.size(); ++index) {
    EXPECT_GE(tries[index], tries[index - 1]) << "the waits went back to the first within the outage";
  }

  const size_t runsAgainBefore = outages.logCount(RUNS_AGAIN);
  qvp_test::endProcess(holder.pid);
  holder.pid = 0;
  ASSERT_TRUE(waitUntil([&] { return outages.runningProxy() != 0 && outages.logCount(RUNS_AGAIN) > runsAgainBefore; },
                        60000))
      << outages.log();
  // The next outage, of the first cause again.
  const size_t triesBefore = triesMade();
  outages.programs.holdSetupRuns("--reset-pf");
  ASSERT_EQ(kill(outages.runningProxy(), SIGKILL), 0);
  ASSERT_TRUE(outages.programs.waitUntilASetupRunIsHeld()) << outages.log();
  holder.pid = qvp_test::startListener(outages.heldPort(), 0);
  ASSERT_GT(holder.pid, 0);
  outages.programs.releaseSetupRuns();
  ASSERT_TRUE(waitUntil([&] { return heldBy(0) == 2 && triesMade() > triesBefore; }, 60000)) << outages.log();
  EXPECT_EQ(outages.programs.restarts()[triesBefore], 0) << outages.log();
}

// ---------------------------------------------------------------------------
// The removal record under the private root, damaged or replaced.

struct RecordCase {
  const char* what;
  std::function<void(const qvp_test::TempRoot&, const std::string& path)> plant;
};

// Whatever stands where the record was, the start neither hangs nor drops the
// removal silently: what was left (at worst the whole installation) is removed,
// or the administrator is told that it may not be.
TEST(RizezeHostileRecord, DISABLED_Fails_ARecordThatCannotBeReadIsNeitherRemovedNorTold) {
  const RecordCase cases[] = {
      {"garbage", [](const qvp_test::TempRoot&, const std::string& path) {
         writeText(path, "--uninstal\n");
       }},
      {"too long", [](const qvp_test::TempRoot&, const std::string& path) {
         writeText(path, "--uninstall\n" + std::string(200, ' '));
       }},
      {"empty", [](const qvp_test::TempRoot&, const std::string& path) { writeText(path, ""); }},
      {"a FIFO", [](const qvp_test::TempRoot&, const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
      {"a link to a file that names the uninstall", [](const qvp_test::TempRoot& root, const std::string& path) {
         root.writeFile("/tmp/elsewhere", "--uninstall\n", 0600);
         ASSERT_EQ(symlink(root.path("/tmp/elsewhere").c_str(), path.c_str()), 0);
       }},
      {"a dangling link", [](const qvp_test::TempRoot& root, const std::string& path) {
         ASSERT_EQ(symlink(root.path("/tmp/nowhere").c_str(), path.c_str()), 0);
       }},
      {"a folder", [](const qvp_test::TempRoot&, const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); }},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.what);
    Hostile hostile;
    qvp_test::makeDirectories(hostile.root.path("/private/etc/qvp"));
    c.plant(hostile.root, qvp::pendingRemovalRecordPath());
    if (testing::Test::HasFatalFailure()) return;
    std::atomic<bool> returned{false};
    std::thread start([&] {
      qvp::rizeze_reconcile();
      returned = true;
    });
    const bool bounded = waitUntil([&] { return returned.load(); }, 30000);
    if (!bounded) {
      // A start stuck on a FIFO: a writer lets it go, so the test can end.
      const int writer = open(qvp::pendingRemovalRecordPath().c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) close(writer);
    }
    start.join();
    EXPECT_TRUE(bounded) << "the start hung on the record\n" << hostile.log();
    const std::vector<std::string> runs = hostile.programs.setupRuns();
    const bool uninstalled = countIn(runs, "--uninstall") > 0;
    const bool told = !hostile.programs.integrityReports().empty();
    EXPECT_TRUE(uninstalled || told) << "runs: " << testing::PrintToString(runs) << "\n" << hostile.log();
  }
}

// Whatever stood where the record was, a later removal that fails is kept for
// the next start.
TEST(RizezeHostileRecord, DISABLED_Fails_AFolderWhereTheRecordGoesKeepsNoLaterRemovalForTheNextStart) {
  const RecordCase cases[] = {
      {"garbage", [](const qvp_test::TempRoot&, const std::string& path) { writeText(path, "x\n"); }},
      {"a dangling link", [](const qvp_test::TempRoot& root, const std::string& path) {
         ASSERT_EQ(symlink(root.path("/tmp/nowhere").c_str(), path.c_str()), 0);
       }},
      {"a folder", [](const qvp_test::TempRoot&, const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); }},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.what);
    Hostile hostile;
    qvp_test::makeDirectories(hostile.root.path("/private/etc/qvp"));
    c.plant(hostile.root, qvp::pendingRemovalRecordPath());
    if (testing::Test::HasFatalFailure()) return;
    qvp::rizeze_reconcile();
    hostile.programs.triesWait(std::chrono::milliseconds(60000));
    ASSERT_TRUE(qvp::rizeze_activate(rizeze::NoFlags)) << hostile.log();
    hostile.programs.setupExits("--uninstall", 1);
    EXPECT_FALSE(qvp::rizeze_deactivate(rizeze::UninstallCerts));
    EXPECT_EQ(NetworkDlpPrograms::pendingRemoval(), "--uninstall") << hostile.log();
  }
}

// ---------------------------------------------------------------------------
// The setup tool's uninstall, one step failing at a time, then all succeeding.

struct UninstallCase {
  const char* what;
  // The played tool whose calls starting with `leading` exit with `status`.
  qvp_test::RecordingTool trelvik_test::PlayedSystem::*tool;
  std::vector<std::string> leading;
  int status;
};

TEST(RizezeHostileUninstall, EachStepThatFailsFailsTheRunAndTheNextRunFinishes) {
  using trelvik_test::PlayedSystem;
  const std::string listing = "SHA-1 hash: 2AAE6C35C94FCFB415DBE95F408B9CE91EE846ED\n";
  const UninstallCase cases[] = {
      {"the flush fails", &PlayedSystem::pfctl, {"-a", trelvik_test::ANCHOR, "-F", "all"}, 1},
      {"the flush and the release fail", &PlayedSystem::pfctl, {}, 1},
      {"the certificate delete fails", &PlayedSystem::security, {"delete-certificate"}, 1},
      {"the trust removal fails", &PlayedSystem::security, {"remove-trusted-cert"}, 1},
      {"the Mozilla script fails", &PlayedSystem::script, {"-u"}, 1},
      {"the Mozilla script is killed", &PlayedSystem::script, {"-u"}, 137},
  };
  for (const UninstallCase& c : cases) {
    SCOPED_TRACE(c.what);
    qvp_test::TempRoot root;
    const PlayedSystem system(root);
    trelvik_test::placeInstalledFiles(root);
    system.security.answerLeading({"find-certificate", "-a"}, listing);
    (system.*c.tool).answerLeading(c.leading, "", c.status);
    const qvp_test::RunResult failed = system.run({"-u"});
    EXPECT_NE(failed.exitCode, 0) << "a removal that left something is no success\n" << failed.output;
    // Then nothing fails: the next uninstall succeeds and leaves nothing.
    (system.*c.tool).answerLeading(c.leading, "", 0);
    if (c.leading.empty()) system.security.answerLeading({"find-certificate", "-a"}, listing);
    const qvp_test::RunResult again = system.run({"-u"});
    EXPECT_EQ(again.exitCode, 0) << again.output;
    EXPECT_FALSE(root.exists(trelvik_test::CERT_PATH));
    EXPECT_FALSE(root.exists(trelvik_test::KEY_PATH));
    EXPECT_FALSE(root.exists(trelvik_test::TOKEN_PATH));
    EXPECT_FALSE(root.exists(trelvik_test::RULES_PATH));
    EXPECT_FALSE(root.exists("/etc/qvp/rizeze")) << "what the agent made goes with a clean uninstall";
  }
}

// The keychain's listing fails (a `security` that errs or is ended), and so
// does the delete by name that follows: the authority may well still be in the
// System keychain, trusted, yet the uninstall says it finished and deletes the
// files that name it.
TEST(RizezeHostileUninstall, DISABLED_Fails_AListingAndADeleteByNameThatBothFailAreTakenForSuccess) {
  qvp_test::TempRoot root;
  const trelvik_test::PlayedSystem system(root);
  trelvik_test::placeInstalledFiles(root);
  system.security.answerLeading({"find-certificate", "-a"}, "", 44);
  system.security.answerLeading({"delete-certificate"}, "SecKeychainItemDelete: write permissions error", 1);
  const qvp_test::RunResult run = system.run({"-u"});
  EXPECT_NE(run.exitCode, 0) << run.output;
  EXPECT_TRUE(root.exists(trelvik_test::CERT_PATH)) << "the file that names the authority's trust is gone";
}

// The reference on the packet filter cannot be released (`pfctl -X` fails)
// though the flush worked: its token is deleted and the run succeeds, so the
// agent's reference keeps the packet filter on for good, with nothing left to
// release it by.
TEST(RizezeHostileUninstall, DISABLED_Fails_AReleaseOfThePacketFilterReferenceThatFailsIsForgotten) {
  qvp_test::TempRoot root;
  const trelvik_test::PlayedSystem system(root);
  trelvik_test::placeInstalledFiles(root);
  system.security.answerLeading({"find-certificate", "-a"}, "SHA-1 hash: 2AAE6C35C94FCFB415DBE95F408B9CE91EE846ED\n");
  system.pfctl.answerLeading({"-X"}, "", 1);
  const qvp_test::RunResult run = system.run({"-u"});
  EXPECT_TRUE(run.exitCode != 0 || root.exists(trelvik_test::TOKEN_PATH))
      << "the token is gone and the run succeeded\n" << run.output;
}

// Two certificates of the agent's name in the System keychain (one an earlier
// install left): the uninstall deletes the first and says it finished.
TEST(RizezeHostileUninstall, DISABLED_Fails_ASecondAuthorityOfTheAgentsNameStaysAfterASuccessfulUninstall) {
  qvp_test::TempRoot root;
  const trelvik_test::PlayedSystem system(root);
  trelvik_test::placeInstalledFiles(root);
  system.security.answerLeading({"find-certificate", "-a"},
                                "SHA-1 hash: 2AAE6C35C94FCFB415DBE95F408B9CE91EE846ED\n"
                                "SHA-1 hash: 7C4A8D09CA3762AF61E59520943DC26494F8941B\n");
  const qvp_test::RunResult run = system.run({"-u"});
  size_t deletes = 0;
  for (const std::string& call : system.security.calls()) {
    if (call.rfind("delete-certificate", 0) == 0) ++deletes;
  }
  EXPECT_TRUE(run.exitCode != 0 || deletes >= 2) << run.output;
}

// ---------------------------------------------------------------------------
// The Mozilla script: one of two programs cannot be put back.

TEST(RizezeHostileMozilla, ARestoreThatFailsForThunderbirdAloneKeepsItsLinesAndFails) {
  const char RECORD[] = "/etc/qvp/rizeze/mozilla_policy_before";
  const std::string FIREFOX = "/Library/Preferences/org.mozilla.firefox";
  const std::string THUNDERBIRD = "/Library/Preferences/org.mozilla.thunderbird";
  qvp_test::TempRoot root;
  const qvp_platform::PreferencesStandIn preferences;
  ASSERT_TRUE(preferences.installed());
  qvp_test::makeDirectories(root.path("/etc/qvp/rizeze"));
  // The administrator's Thunderbird trusts only its own roots; Firefox holds nothing.
  ASSERT_EQ(qvp_test::runToEnd(root.path("/usr/bin/defaults"), {"write", root.path(THUNDERBIRD), "Certificates",
                                                               "-dict-add", "ImportEnterpriseRoots", "-bool", "false"})
                .exitCode,
            0);
  const std::string thunderbirdBefore = preferences.read(THUNDERBIRD, "Certificates");
  ASSERT_EQ(qvp_test::runToEnd(TRELVIK_TRUST_SCRIPT, {"-l", "tf"}).exitCode, 0);
  preferences.refuseChanges(THUNDERBIRD, true);
  EXPECT_NE(qvp_test::runToEnd(TRELVIK_TRUST_SCRIPT, {"-u", "tf"}).exitCode, 0);
  EXPECT_EQ(preferences.read(FIREFOX, "Certificates"), "") << "Firefox is put back";
  ASSERT_TRUE(root.exists(RECORD));
  const std::string kept = root.readFile(RECORD);
  EXPECT_NE(kept.find("t ImportEnterpriseRoots 0\n"), std::string::npos) << kept;
  EXPECT_EQ(kept.find("f "), std::string::npos) << kept;
  // A re-activation meanwhile records nothing over what Thunderbird held.
  preferences.refuseChanges(THUNDERBIRD, false);
  ASSERT_EQ(qvp_test::runToEnd(TRELVIK_TRUST_SCRIPT, {"-l", "tf"}).exitCode, 0);
  EXPECT_EQ(qvp_test::runToEnd(TRELVIK_TRUST_SCRIPT, {"-u", "tf"}).exitCode, 0);
  EXPECT_EQ(preferences.read(THUNDERBIRD, "Certificates"), thunderbirdBefore);
  EXPECT_EQ(preferences.read(FIREFOX, "Certificates"), "");
  EXPECT_FALSE(root.exists(RECORD));
}

// ---------------------------------------------------------------------------
// Tools that hang while network DLP is unloaded or a removal is tried again.

// The proxy ends by itself while `pfctl` hangs: its end's reset hangs and is
// tried again; the daemon unloads network DLP meanwhile. The whole unload ends
// within its budget, not after the end's three runs, and what it could not
// remove is told and kept for the next start.
TEST(RizezeHostileUnload, AnUnloadWhileTheProxysEndHangsOnItsResetIsBounded) {
  Hostile hostile;
  const std::chrono::milliseconds budget(3000);
  hostile.programs.changeEnvironment(
      [budget](qvp::RizezeActivationEnvironment& environment) { environment.deactivationBudget = budget; });
  hostile.programs.triesWait(std::chrono::milliseconds(60000));
  ASSERT_TRUE(qvp::rizeze_activate(rizeze::NoFlags)) << hostile.log();
  const pid_t proxy = hostile.programs.runningProxies().at(0);
  hostile.programs.holdSetupRuns("--reset-pf");
  ASSERT_EQ(kill(proxy, SIGKILL), 0);
  ASSERT_TRUE(hostile.programs.waitUntilASetupRunIsHeld()) << hostile.log();
  // Every removal hangs from here on.
  hostile.programs.holdSetupRuns("--uninstall");
  std::atomic<bool> returned{false};
  const auto begun = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration took{};
  std::thread unload([&] {
    qvp::rizeze_unload(rizeze::UninstallCerts);
    took = std::chrono::steady_clock::now() - begun;
    returned = true;
  });
  const bool ended = waitUntil([&] { return returned.load(); }, 60000);
  hostile.programs.releaseSetupRuns();
  unload.join();
  ASSERT_TRUE(ended) << hostile.log();
  // The end's three runs alone would take three times two thirds of the budget.
  EXPECT_LT(took, budget * 2) << "took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                              << " ms\n"
                              << hostile.log();
  EXPECT_EQ(NetworkDlpPrograms::pendingRemoval(), "--uninstall") << hostile.log();
  const std::vector<std::string> reports = hostile.programs.integrityReports();
  EXPECT_NE(std::find(reports.begin(), reports.end(), INSTALLATION_LEFT), reports.end()) << hostile.log();
  EXPECT_TRUE(hostile.programs.runningProxies().empty());
}

// A removal left to do is being tried again, its run hanging, when the daemon
// stops (its stop flag) or network DLP ends with it: the stop does not wait for
// the run, and the removal stays on disk for the next start.
TEST(RizezeHostileUnload, AStopDuringAHangingRemovalRetryIsBoundedAndKeepsTheRecord) {
  for (const bool daemonStops : {false, true}) {
    SCOPED_TRACE(daemonStops ? "the daemon's stop flag" : "network DLP ends with the daemon");
    Hostile hostile;
    auto stopping = std::make_shared<std::atomic<bool>>(false);
    hostile.programs.changeEnvironment([stopping](qvp::RizezeActivationEnvironment& environment) {
      environment.deactivationBudget = std::chrono::milliseconds(3000);
      environment.setupRunLimit = std::chrono::milliseconds(120000);
      environment.stopping = [stopping] { return stopping->load(); };
    });
    ASSERT_TRUE(qvp::rizeze_activate(rizeze::NoFlags)) << hostile.log();
    hostile.programs.setupExits("--reset-pf", 1);
    EXPECT_FALSE(qvp::rizeze_deactivate(rizeze::NoFlags));
    // The next try hangs.
    hostile.programs.holdSetupRuns("--reset-pf");
    ASSERT_TRUE(hostile.programs.waitUntilASetupRunIsHeld()) << hostile.log();
    std::atomic<bool> returned{false};
    std::thread stop([&] {
      if (daemonStops) stopping->store(true);
      qvp::rizeze_shutdown();
      returned = true;
    });
    const bool ended = waitUntil([&] { return returned.load(); }, 60000);
    hostile.programs.releaseSetupRuns();
    stop.join();
    EXPECT_TRUE(ended) << hostile.log();
    EXPECT_EQ(NetworkDlpPrograms::pendingRemoval(), "--reset-pf") << hostile.log();
    // Nothing more runs once network DLP ended.
    const size_t runs = hostile.programs.setupRuns().size();
    EXPECT_FALSE(waitUntil([&] { return hostile.programs.setupRuns().size() > runs; }, 500));
  }
}

// A try to bring the proxy up hangs in one of its runs of the setup tool when
// the daemon unloads network DLP: the unload does not wait for it beyond its
// budget, its own uninstall runs, and no proxy is left.
TEST(RizezeHostileUnload, AnUnloadWhileATryHangsInEachOfItsRunsIsBoundedAndRemovesAll) {
  const char* const hung[] = {"--provision-ca", "--provision-pf"};
  for (const char* argument : hung) {
    SCOPED_TRACE(std::string("a try hangs in ") + argument);
    Hostile hostile;
    const std::chrono::milliseconds budget(3000);
    hostile.programs.changeEnvironment(
        [budget](qvp::RizezeActivationEnvironment& environment) { environment.deactivationBudget = budget; });
    hostile.programs.setupExits(argument, 1);
    EXPECT_FALSE(qvp::rizeze_activate(rizeze::NoFlags));
    hostile.programs.setupExits(argument, 0);
    hostile.programs.holdSetupRuns(argument);
    ASSERT_TRUE(hostile.programs.waitUntilASetupRunIsHeld()) << hostile.log();
    std::atomic<bool> returned{false};
    const auto begun = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration took{};
    std::thread unload([&] {
      qvp::rizeze_unload(rizeze::UninstallCerts);
      took = std::chrono::steady_clock::now() - begun;
      returned = true;
    });
    const bool ended = waitUntil([&] { return returned.load(); }, 60000);
    hostile.programs.releaseSetupRuns();
    unload.join();
    ASSERT_TRUE(ended) << hostile.log();
    EXPECT_LT(took, budget * 2) << "took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                                << " ms\n"
                                << hostile.log();
    EXPECT_EQ(hostile.programs.setupRuns().back(), "--uninstall") << hostile.log();
    EXPECT_EQ(NetworkDlpPrograms::pendingRemoval(), "") << hostile.log();
    EXPECT_TRUE(waitUntil([&] { return hostile.programs.runningProxies().empty(); })) << hostile.log();
  }
}

}  // namespace
