// Outages of network DLP as episodes: each begins with a failure while network
// DLP is wanted and ends once a proxy served, redirected to, for the steady
// time. Each new outage is logged at ERROR, told once as an integrity-failure
// event and tried again from the first wait, however often one of the same
// cause came before it in the daemon's life; within one outage, nothing is told
// twice and the waits grow.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/NetworkDlpPrograms.h"
#include "app/RizezeActivation.h"
#include "db/DbTestSupport.h"
#include "support/OtherUser.h"
#include "support/PortHolders.h"
#include "support/WaitUntil.h"

namespace {

using qvp_test::countOf;
using qvp_test::waitUntil;

const char RUNS_AGAIN[] = "INFO   the network-DLP proxy runs again (pid ";

struct Outages : qvp_test::NetworkDlpRoot {
  // The proxy that runs now; 0 when not exactly one does.
  pid_t runningProxy() const {
    const std::vector<pid_t> running = programs.runningProxies();
    return running.size() == 1 ? running[0] : 0;
  }
  // The proxy runs, redirected to, and the try that brought it back said so.
  bool recovered(size_t runsAgainBefore) const {
    return runningProxy() != 0 && programs.redirectionLoaded() && logCount(RUNS_AGAIN) > runsAgainBefore;
  }
  uint16_t heldPort() const { return programs.ports()[1]; }
  std::string portItem() const { return "Network DLP port " + std::to_string(heldPort()); }
};

std::string outageEvent(const std::string& what) {
  return "Network DLP|" + what + ": network traffic is not scanned";
}

// How an outage begins: the proxy ends by itself, or a link comes up and the
// re-activation stops the proxy on purpose (or fails before it does).
enum class Trigger { PROXY_ENDS, LINK_UP };

const char* triggerName(Trigger trigger) { return trigger == Trigger::PROXY_ENDS ? "the proxy ends" : "a link comes up"; }

struct CauseCase {
  const char* name;
  // Makes the cause; the proxy has just ended, or is still running, as the
  // trigger left it. What it starts is ended by `mend` or at the test's end.
  std::function<void(Outages&, qvp_test::EndedAtExit&)> breakIt;
  std::function<void(Outages&, qvp_test::EndedAtExit&)> mend;
  // The event told for the outage, and the beginning of its ERROR line.
  std::function<std::string(const Outages&, pid_t holder)> event;
  std::function<std::string(const Outages&, pid_t holder)> errorLine;
  std::vector<Trigger> triggers;  // one per outage, in order
  bool needsRoot = false;
};

void PrintTo(const CauseCase& c, std::ostream* out) { *out << c.name; }

std::function<std::string(const Outages&, pid_t)> plainEvent(const char* what) {
  return [what](const Outages&, pid_t) { return outageEvent(what); };
}

std::function<std::string(const Outages&, pid_t)> plainError(const char* what) {
  return [what](const Outages&, pid_t) { return std::string("ERROR  network DLP cannot run: ") + what; };
}

const std::vector<Trigger> ALTERNATING = {Trigger::PROXY_ENDS, Trigger::LINK_UP, Trigger::PROXY_ENDS};
const std::vector<Trigger> ENDS_ONLY = {Trigger::PROXY_ENDS, Trigger::PROXY_ENDS, Trigger::PROXY_ENDS};
const std::vector<Trigger> LINK_UPS_ONLY = {Trigger::LINK_UP, Trigger::LINK_UP, Trigger::LINK_UP};

// A port's holder as the outage's event and ERROR name it.
std::function<std::string(const Outages&, pid_t)> heldEvent(uid_t owner) {
  return [owner](const Outages& outages, pid_t holder) {
    return outages.portItem() + "|Held by uid " + std::to_string(owner) + " (pid " + std::to_string(holder) +
           "): network traffic is not scanned";
  };
}

std::function<std::string(const Outages&, pid_t)> heldError() {
  return [](const Outages& outages, pid_t) {
    return "ERROR  port " + std::to_string(outages.heldPort()) + " is held by pid ";
  };
}

std::function<void(Outages&, qvp_test::EndedAtExit&)> startHolder(std::function<pid_t(uint16_t)> start) {
  return [start](Outages& outages, qvp_test::EndedAtExit& holder) {
    holder.pid = start(outages.heldPort());
    ASSERT_GT(holder.pid, 0);
  };
}

void endHolder(Outages&, qvp_test::EndedAtExit& holder) {
  qvp_test::endProcess(holder.pid);
  holder.pid = 0;
}

void setProgramFolder(Outages& outages, bool known) {
  const std::string folder = known ? outages.programs.folder() : std::string();
  outages.programs.changeEnvironment([folder](qvp::RizezeActivationEnvironment& environment) {
    environment.programFolder = [folder] { return folder; };
  });
}

void renameIn(Outages& outages, const char* from, const char* to) {
  ASSERT_EQ(rename(outages.root.path(outages.inFolder(from)).c_str(), outages.root.path(outages.inFolder(to)).c_str()),
            0);
}

class RizezeOutageEpisodes : public testing::TestWithParam<CauseCase> {};

// Three outages of one cause in one daemon's life, each after the proxy
// served again: each is told and tried again from the first wait, and within
// each nothing is told twice while the waits grow.
TEST_P(RizezeOutageEpisodes, EachOutageOfACauseIsToldAndTriedFromTheFirstWait) {
  const CauseCase& c = GetParam();
  if (c.needsRoot && geteuid() != 0) GTEST_SKIP() << "another user's process needs root to start";
  Outages outages;
  outages.programs.changeEnvironment(
      [](qvp::RizezeActivationEnvironment& environment) { environment.steadyRun = std::chrono::milliseconds(1); });
  ASSERT_TRUE(qvp::rizeze_activate(rizeze::NoFlags)) << outages.log();
  qvp_test::EndedAtExit holder;

  for (size_t outage = 0; outage < c.triggers.size(); ++outage) {
    const Trigger trigger = c.triggers[outage];
    SCOPED_TRACE("outage " + std::to_string(outage + 1) + ", " + triggerName(trigger));
    const size_t reportsBefore = outages.programs.integrityReports().size();
    const size_t triesBefore = outages.programs.restarts().size();
    const size_t runsAgainBefore = outages.logCount(RUNS_AGAIN);
    const pid_t proxy = outages.runningProxy();
    ASSERT_NE(proxy, 0) << outages.log();

    if (trigger == Trigger::PROXY_ENDS) {
      // The cause is made while the proxy's redirection is being removed: its
      // ports are free then, and the first try comes after.
      outages.programs.holdSetupRuns("--reset-pf");
      ASSERT_EQ(kill(proxy, SIGKILL), 0);
      ASSERT_TRUE(outages.programs.waitUntilASetupRunIsHeld()) << outages.log();
      c.breakIt(outages, holder);
      outages.programs.releaseSetupRuns();
    } else {
      c.breakIt(outages, holder);
      qvp::rizeze_activate(rizeze::NetworkChanged);
    }
    if (testing::Test::HasFatalFailure()) return;

    // Told once, and tried again from the first wait, with the waits growing.
    ASSERT_TRUE(waitUntil([&] { return outages.programs.restarts().size() >= triesBefore + 3; }, 60000))
        << outages.log();
    const std::vector<std::string> reports = outages.programs.integrityReports();
    ASSERT_EQ(reports.size(), reportsBefore + 1) << outages.log();
    EXPECT_EQ(reports.back(), c.event(outages, holder.pid));
    const std::vector<int> tries = outages.programs.restarts();
    EXPECT_EQ(std::vector<int>(tries.begin() + static_cast<long>(triesBefore),
                               tries.begin() + static_cast<long>(triesBefore) + 3),
              (std::vector<int>{0, 1, 2}))
        << outages.log();
    // One ERROR for each outage, however many tries met it.
    EXPECT_EQ(outages.logCount(c.errorLine(outages, holder.pid)), outage + 1) << outages.log();

    c.mend(outages, holder);
    ASSERT_TRUE(waitUntil([&] { return outages.recovered(runsAgainBefore); }, 60000)) << outages.log();
    EXPECT_EQ(outages.programs.integrityReports().size(), reportsBefore + 1) << "nothing more as it recovers";
  }
  EXPECT_EQ(outages.programs.integrityReports().size(), c.triggers.size());
}

INSTANTIATE_TEST_SUITE_P(
    Causes, RizezeOutageEpisodes,
    testing::Values(
        CauseCase{"OtherUsersListener",
                  startHolder([](uint16_t port) { return qvp_test::startListener(port, qvp_test::OTHER_USER_ID); }),
                  endHolder, heldEvent(qvp_test::OTHER_USER_ID), heldError(), ENDS_ONLY, true},
        CauseCase{"RootListener", startHolder([](uint16_t port) { return qvp_test::startListener(port, 0); }),
                  endHolder, heldEvent(0), heldError(), ENDS_ONLY},
        CauseCase{"BoundToAnyIpv4NotListening",
                  startHolder([](uint16_t port) {
                    return qvp_test::bindWithoutListening(AF_INET, "0.0.0.0", port, qvp_test::OTHER_USER_ID);
                  }),
                  endHolder,
                  [](const Outages& outages, pid_t) {
                    return outages.portItem() +
                           "|Held by a socket that does not listen, of a process out of sight: network traffic is "
                           "not scanned";
                  },
                  [](const Outages& outages, pid_t) {
                    return "ERROR  port " + std::to_string(outages.heldPort()) +
                           " is bound by a process out of sight that does not listen on it";
                  },
                  ENDS_ONLY, true},
        CauseCase{"ProxyCannotStart",
                  [](Outages& outages, qvp_test::EndedAtExit&) {
                    ASSERT_EQ(chmod(outages.programs.proxyPath().c_str(), 0644), 0);
                  },
                  [](Outages& outages, qvp_test::EndedAtExit&) {
                    ASSERT_EQ(chmod(outages.programs.proxyPath().c_str(), 0755), 0);
                  },
                  plainEvent("The proxy could not be started"), plainError("The proxy could not be started"),
                  ALTERNATING},
        CauseCase{"ProxyDoesNotListen",
                  [](Outages& outages, qvp_test::EndedAtExit&) { outages.programs.proxyIsAScript(); },
                  [](Outages& outages, qvp_test::EndedAtExit&) { outages.programs.proxyIsTheStandIn(); },
                  plainEvent("The proxy ended or did not listen on its ports"),
                  plainError("The proxy ended or did not listen on its ports"), ALTERNATING},
        CauseCase{"RedirectionFails",
                  [](Outages& outages, qvp_test::EndedAtExit&) { outages.programs.setupExits("--provision-pf", 1); },
                  [](Outages& outages, qvp_test::EndedAtExit&) { outages.programs.setupExits("--provision-pf", 0); },
                  plainEvent("The redirection to the proxy could not be loaded"),
                  plainError("The redirection to the proxy could not be loaded"), ALTERNATING},
        CauseCase{"AuthorityFails",
                  [](Outages& outages, qvp_test::EndedAtExit&) { outages.programs.setupExits("--provision-ca", 1); },
                  [](Outages& outages, qvp_test::EndedAtExit&) { outages.programs.setupExits("--provision-ca", 0); },
                  plainEvent("The certificate authority or its trust could not be installed"),
                  plainError("The certificate authority or its trust could not be installed"), LINK_UPS_ONLY},
        CauseCase{"ProgramMissing",
                  [](Outages& outages, qvp_test::EndedAtExit&) { renameIn(outages, "libevent.dylib", "aside"); },
                  [](Outages& outages, qvp_test::EndedAtExit&) { renameIn(outages, "aside", "libevent.dylib"); },
                  plainEvent("A program it needs is missing or not safe to run"),
                  plainError("A program it needs is missing or not safe to run"), ALTERNATING},
        CauseCase{"ProgramFolderUnknown",
                  [](Outages& outages, qvp_test::EndedAtExit&) { setProgramFolder(outages, false); },
                  [](Outages& outages, qvp_test::EndedAtExit&) { setProgramFolder(outages, true); },
                  plainEvent("The agent's program folder is unknown"),
                  plainError("The agent's program folder is unknown"), LINK_UPS_ONLY}),
    [](const testing::TestParamInfo<CauseCase>& info) { return std::string(info.param.name); });

// A user who takes the proxy's port at each link-up, as the re-activation
// restarts the proxy, is told each time, and each time the proxy is tried
// again from the first wait: the proxy served in between, so each hold is an
// outage of its own, though the re-activation stopped the proxy on purpose.
TEST(RizezeOutageEpisodesAtLinkUps, AUserWhoTakesThePortAtEachLinkUpIsToldEachTime) {
  if (geteuid() != 0) GTEST_SKIP() << "another user's process needs root to start";
  Outages outages;
  outages.programs.changeEnvironment(
      [](qvp::RizezeActivationEnvironment& environment) { environment.steadyRun = std::chrono::milliseconds(1); });
  ASSERT_TRUE(qvp::rizeze_activate(rizeze::NoFlags)) << outages.log();
  for (int linkUp = 1; linkUp <= 3; ++linkUp) {
    SCOPED_TRACE("link-up " + std::to_string(linkUp));
    const size_t reportsBefore = outages.programs.integrityReports().size();
    const size_t triesBefore = outages.programs.restarts().size();
    const size_t runsAgainBefore = outages.logCount(RUNS_AGAIN);
    qvp_test::BindLoop user(outages.heldPort());
    qvp::rizeze_activate(rizeze::NetworkChanged);
    ASSERT_TRUE(waitUntil([&] { return user.won(); })) << "the user never got the port\n" << outages.log();
    ASSERT_TRUE(waitUntil([&] { return outages.programs.restarts().size() >= triesBefore + 3; }, 60000))
        << outages.log();
    // A look that falls between the user's bind and listen sees a holder out
    // of sight, which is told apart.
    const std::vector<std::string> reports = outages.programs.integrityReports();
    ASSERT_GE(reports.size(), reportsBefore + 1) << outages.log();
    EXPECT_LE(reports.size(), reportsBefore + 2) << outages.log();
    for (size_t index = reportsBefore; index < reports.size(); ++index) {
      EXPECT_EQ(reports[index].rfind(outages.portItem() + "|Held by ", 0), 0u) << reports[index];
    }
    EXPECT_EQ(outages.programs.restarts()[triesBefore], 0) << outages.log();

    user.letGo();
    ASSERT_TRUE(waitUntil([&] { return outages.recovered(runsAgainBefore); }, 60000)) << outages.log();
  }
  EXPECT_GE(outages.logCount("ERROR  port " + std::to_string(outages.heldPort()) + " is "), 3u) << outages.log();
}

// Within one outage nothing is told twice and the waits go on growing: a
// proxy that comes back and is lost again before it served for the steady time
// (60 s here) is the same outage. Its return is logged (WARN), not told.
TEST(RizezeOutageEpisodesWithinOne, AProxyThatServedLessThanTheSteadyTimeContinuesTheOutage) {
  if (geteuid() != 0) GTEST_SKIP() << "another user's process needs root to start";
  Outages outages;
  ASSERT_TRUE(qvp::rizeze_activate(rizeze::NoFlags)) << outages.log();
  qvp_test::EndedAtExit holder;
  std::vector<int> firstTries;
  for (int hold = 1; hold <= 2; ++hold) {
    SCOPED_TRACE("hold " + std::to_string(hold));
    const size_t triesBefore = outages.programs.restarts().size();
    const size_t runsAgainBefore = outages.logCount(RUNS_AGAIN);
    outages.programs.holdSetupRuns("--reset-pf");
    ASSERT_EQ(kill(outages.runningProxy(), SIGKILL), 0);
    ASSERT_TRUE(outages.programs.waitUntilASetupRunIsHeld()) << outages.log();
    holder.pid = qvp_test::startListener(outages.heldPort(), qvp_test::OTHER_USER_ID);
    ASSERT_GT(holder.pid, 0);
    outages.programs.releaseSetupRuns();
    ASSERT_TRUE(waitUntil([&] { return outages.programs.restarts().size() >= triesBefore + 2; }, 60000))
        << outages.log();
    firstTries.push_back(outages.programs.restarts()[triesBefore]);
    qvp_test::endProcess(holder.pid);
    holder.pid = 0;
    ASSERT_TRUE(waitUntil([&] { return outages.recovered(runsAgainBefore); }, 60000)) << outages.log();
  }
  // The second end of the proxy in the outage is told as such; the port once.
  const std::vector<std::string> reports = outages.programs.integrityReports();
  EXPECT_EQ(std::count_if(reports.begin(), reports.end(),
                          [&](const std::string& report) { return report.rfind(outages.portItem(), 0) == 0; }),
            1)
      << outages.log();
  EXPECT_EQ(firstTries[0], 0);
  EXPECT_GT(firstTries[1], 1) << "the waits went on from where they were";
  EXPECT_EQ(outages.logCount("ERROR  port " + std::to_string(outages.heldPort()) + " is held by pid "), 1u)
      << outages.log();
  EXPECT_EQ(outages.logCount("WARN   port " + std::to_string(outages.heldPort()) + " is held again by pid "), 1u)
      << outages.log();
}

}  // namespace
