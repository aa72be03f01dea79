// A removal of what network DLP installed that did not complete: it is never
// taken for done. It is told once as an integrity-failure event, tried again
// with the growing waits while the daemon runs, kept on disk for the next
// start, and a deactivation ends within its one time budget whatever hangs.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/NetworkDlpPrograms.h"
#include "app/RizezeActivation.h"
#include "db/DbTestSupport.h"
#include "support/WaitUntil.h"

namespace {

using qvp_test::countOf;
using qvp_test::NetworkDlpPrograms;
using qvp_test::waitUntil;

using Removal = qvp_test::NetworkDlpRoot;

const char REDIRECTION_LEFT[] =
    "Network DLP|The redirection to the proxy could not be removed: web and mail connections may fail until it is; "
    "it is tried again";
const char INSTALLATION_LEFT[] =
    "Network DLP|What network DLP installed (redirection, certificate authority, its trust, Mozilla policy) could "
    "not all be removed: it is tried again";

size_t countIn(const std::vector<std::string>& runs, const std::string& argument) {
  return static_cast<size_t>(std::count(runs.begin(), runs.end(), argument));
}

// A reset that fails when network DLP goes off is told once and tried again
// from the first wait, the waits growing, until it is done; a later one that
// fails again is a removal of its own, told and tried from the first wait.
TEST(RizezePendingRemoval, AResetThatFailsIsToldAndTriedAgainUntilItIsDone) {
  Removal removal;
  for (int time = 1; time <= 2; ++time) {
    SCOPED_TRACE("network DLP goes off, time " + std::to_string(time));
    ASSERT_TRUE(qvp::rizeze_activate(rizeze::NoFlags)) << removal.log();
    const size_t reportsBefore = removal.programs.integrityReports().size();
    const size_t triesBefore = removal.programs.restarts().size();
    removal.programs.setupExits("--reset-pf", 1);
    EXPECT_FALSE(qvp::rizeze_deactivate(rizeze::NoFlags));
    EXPECT_TRUE(waitUntil([&] { return removal.programs.runningProxies().empty(); }));
    EXPECT_EQ(NetworkDlpPrograms::pendingRemoval(), "--reset-pf") << "kept for the next start";

    ASSERT_TRUE(waitUntil([&] { return removal.programs.restarts().size() >= triesBefore + 3; }, 60000))
        << removal.log();
    const std::vector<int> tries = removal.programs.restarts();
    EXPECT_EQ(std::vector<int>(tries.begin() + static_cast<long>(triesBefore),
                               tries.begin() + static_cast<long>(triesBefore) + 3),
              (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(removal.programs.integrityReports(),
              std::vector<std::string>(static_cast<size_t>(time), REDIRECTION_LEFT))
        << removal.log();
    EXPECT_EQ(removal.logCount("ERROR  the network-DLP redirection could not be removed"), static_cast<size_t>(time))
        << removal.log();

    removal.programs.setupExits("--reset-pf", 0);
    ASSERT_TRUE(waitUntil([&] { return NetworkDlpPrograms::pendingRemoval().empty(); }, 60000)) << removal.log();
    EXPECT_EQ(removal.programs.integrityReports().size(), reportsBefore + 1) << "nothing more as it is done";
    EXPECT_EQ(removal.programs.setupRuns().back(), "--reset-pf");
  }
}

// The proxy ended by itself: what its WARN says of the redirection is what
// happened to it, written once the reset ran. A reset that failed is an ERROR,
// told, and tried again before the next start of the proxy.
TEST(RizezePendingRemoval, TheEndOfTheProxyIsLoggedAfterItsResetRanAndSaysWhatHappened) {
  Removal removal;
  // Each end after the proxy served is an outage of its own.
  removal.programs.changeEnvironment(
      [](qvp::RizezeActivationEnvironment& environment) { environment.steadyRun = std::chrono::milliseconds(1); });
  ASSERT_TRUE(qvp::rizeze_activate(rizeze::NoFlags)) << removal.log();
  const pid_t first = removal.programs.runningProxies().at(0);
  removal.programs.holdSetupRuns("--reset-pf");
  ASSERT_EQ(kill(first, SIGKILL), 0);
  ASSERT_TRUE(removal.programs.waitUntilASetupRunIsHeld()) << removal.log();
  EXPECT_EQ(removal.logCount("the network-DLP proxy (pid " + std::to_string(first) + ") ended"), 0u)
      << "nothing is said of the redirection before the reset ran: " << removal.log();
  removal.programs.releaseSetupRuns();
  ASSERT_TRUE(waitUntil([&] {
    return removal.logCount("WARN   the network-DLP proxy (pid " + std::to_string(first) +
                            ") ended, status: 9: the redirection is removed and traffic passes unscanned") == 1;
  }))
      << removal.log();
  // The proxy that runs again, as the try that brought it up names it.
  pid_t second = 0;
  ASSERT_TRUE(waitUntil([&] {
    const std::vector<pid_t> running = removal.programs.runningProxies();
    second = running.size() == 1 ? running[0] : 0;
    return second != 0 && removal.logCount("INFO   the network-DLP proxy runs again (pid " +
                                           std::to_string(second) + ")") == 1;
  }))
      << removal.log();

  // The next end's reset fails.
  removal.programs.setupExits("--reset-pf", 1);
  ASSERT_EQ(kill(second, SIGKILL), 0);
  ASSERT_TRUE(waitUntil([&] {
    return removal.logCount("ERROR  the network-DLP proxy (pid " + std::to_string(second) +
                            ") ended, status: 9, and its redirection could not be removed") == 1;
  }))
      << removal.log();
  EXPECT_EQ(removal.logCount("the network-DLP proxy (pid " + std::to_string(second) + ") ended, status: 9: the "
                             "redirection is removed"),
            0u)
      << removal.log();
  ASSERT_TRUE(waitUntil([&] { return removal.programs.integrityReports().size() == 1; })) << removal.log();
  EXPECT_EQ(removal.programs.integrityReports()[0], REDIRECTION_LEFT);
  // Each try removes what is left before it starts a proxy: once the reset
  // works, the proxy runs again, and nothing is left to remove.
  const size_t resetsBefore = countIn(removal.programs.setupRuns(), "--reset-pf");
  removal.programs.setupExits("--reset-pf", 0);
  ASSERT_TRUE(waitUntil([&] {
    return removal.programs.runningProxies().size() == 1 && removal.programs.redirectionLoaded() &&
           NetworkDlpPrograms::pendingRemoval().empty();
  }))
      << removal.log();
  EXPECT_GT(countIn(removal.programs.setupRuns(), "--reset-pf"), resetsBefore);
}

// A deactivation whose removal hangs (a `pfctl` or `security` that never
// answers), whether network DLP goes off or the daemon unloads it, ends within
// its one time budget, not after three runs of two minutes: the proxy is
// stopped, and what was left is told and kept on disk. While the daemon runs
// it is tried again; an unload leaves it to the next start, which removes it.
TEST(RizezePendingRemoval, ADeactivationThatHangsEndsWithinItsBudgetAndWhatWasLeftIsRemovedLater) {
  const struct {
    const char* what;
    bool unload;
    const char* argument;
    const char* event;
  } cases[] = {{"network DLP goes off", false, "--reset-pf", REDIRECTION_LEFT},
               {"the daemon unloads it", true, "--uninstall", INSTALLATION_LEFT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Removal removal;
    removal.programs.changeEnvironment([](qvp::RizezeActivationEnvironment& environment) {
      environment.deactivationBudget = std::chrono::milliseconds(1500);
    });
    ASSERT_TRUE(qvp::rizeze_activate(rizeze::NoFlags)) << removal.log();
    removal.programs.holdSetupRuns(c.argument);
    std::atomic<bool> returned{false};
    std::thread deactivation([&] {
      if (c.unload) {
        qvp::rizeze_unload(rizeze::UninstallCerts);
      } else {
        qvp::rizeze_deactivate(rizeze::NoFlags);
      }
      returned = true;
    });
    // Far less than one run's own limit of two minutes.
    EXPECT_TRUE(waitUntil([&] { return returned.load(); }, 60000)) << removal.log();
    deactivation.join();
    EXPECT_TRUE(removal.programs.runningProxies().empty());
    EXPECT_EQ(removal.programs.integrityReports(), std::vector<std::string>{c.event}) << removal.log();
    EXPECT_EQ(NetworkDlpPrograms::pendingRemoval(), c.argument);
    EXPECT_GE(removal.logCount("did not end within 1.0 s: it was ended and has failed"), 1u) << removal.log();

    removal.programs.releaseSetupRuns();
    if (!c.unload) {
      // Tried again while the daemon runs.
      EXPECT_TRUE(waitUntil([&] { return NetworkDlpPrograms::pendingRemoval().empty(); }, 60000)) << removal.log();
      continue;
    }
    // Nothing is tried again once network DLP ended with the daemon.
    const size_t runs = removal.programs.setupRuns().size();
    qvp::rizeze_shutdown();
    EXPECT_EQ(removal.programs.setupRuns().size(), runs);
    // The next start.
    qvp::rizeze_reconcile();
    EXPECT_EQ(removal.programs.setupRuns().back(), "--uninstall");
    EXPECT_EQ(NetworkDlpPrograms::pendingRemoval(), "");
    EXPECT_EQ(removal.programs.integrityReports().size(), 1u);
  }
}

// A start that finds network DLP wanted again keeps the authority it would
// reinstall: only the redirection that was left is removed.
TEST(RizezePendingRemoval, AStartThatWantsNetworkDlpRemovesOnlyTheRedirectionLeft) {
  Removal removal;
  qvp_test::makeDirectories(removal.root.path("/private/etc/qvp"));
  removal.root.writeFile("/private/etc/qvp/rizeze_removal", "--uninstall\n", 0600);
  qvp::rizeze_reconcile(true);
  EXPECT_EQ(removal.programs.setupRuns(), std::vector<std::string>{"--reset-pf"});
  EXPECT_EQ(NetworkDlpPrograms::pendingRemoval(), "");
}

// A removal that keeps failing at the start is tried again while the daemon
// runs, and told once.
TEST(RizezePendingRemoval, AStartWhoseRemovalFailsTriesItAgain) {
  Removal removal;
  qvp_test::makeDirectories(removal.root.path("/private/etc/qvp"));
  removal.root.writeFile("/private/etc/qvp/rizeze_removal", "--uninstall\n", 0600);
  removal.programs.setupExits("--uninstall", 1);
  qvp::rizeze_reconcile();
  ASSERT_TRUE(waitUntil([&] { return countIn(removal.programs.setupRuns(), "--uninstall") >= 3; }, 60000))
      << removal.log();
  EXPECT_EQ(removal.programs.integrityReports(), std::vector<std::string>{INSTALLATION_LEFT});
  removal.programs.setupExits("--uninstall", 0);
  ASSERT_TRUE(waitUntil([&] { return NetworkDlpPrograms::pendingRemoval().empty(); }, 60000)) << removal.log();
}

}  // namespace
