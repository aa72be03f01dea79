#include "src/base/ipc/RizezeEventQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/NetworkDlpPrograms.h"
#include "base/OtpTestSupport.h"
#include "db/DbTestSupport.h"
#include "dlp/cap/PolicyDocumentFixture.h"
#include "src/base/ipc/NotifierCommands.h"
#include "src/base/QvpContext.h"
#include "src/base/server/ReProvision.h"
#include "src/base/server/ServerReply.h"
#include "src/dlp/cap/SoapAdapter.h"
#include "src/dlp/cap/TransferChannels.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/dlp/cap/ScannerPolicy.h"
#include "src/util/Md5.h"
#include "support/ServerConversation.h"
#include "support/TempRoot.h"
#include "support/WaitUntil.h"

namespace {

using qvp::RizezeEventData;
using qvp_test::countOf;
using qvp_test::NetworkDlpPrograms;
using qvp_test::PROXY_SETTINGS_FILE;
using qvp_test::TempRoot;

const char ACTION_LINE[] = "running VerURI rovud action: ";

// The activation's actions as they were logged, e.g. "1 (Activate) flags: polChanged".
std::vector<std::string> actionsIn(const std::string& log) {
  std::vector<std::string> actions;
  for (size_t at = log.find(ACTION_LINE); at != std::string::npos; at = log.find(ACTION_LINE, at)) {
    at += sizeof(ACTION_LINE) - 1;
    actions.push_back(log.substr(at, log.find(" [", at) - at));
  }
  return actions;
}

const std::string ACTIVATE = "1 (Activate) flags: ";
const std::string DEACTIVATE = "0 (Deactivate) flags: ";

// A policy that puts network traffic under control.
std::shared_ptr<cf::ScannerPolicy> trafficPolicy() {
  auto policy = std::make_shared<cf::ScannerPolicy>("Web uploads");
  cf::ScannerPolicy::TransferInfo transfer;
  transfer.networkTraffic = cf::CONFIG_ACTION_BLOCK;
  policy->setTransferInfo(transfer);
  return policy;
}

// Network DLP below a private root: the agent's content configuration, whose
// policies switch network-traffic scanning on or off, the programs the
// activation runs, and the processor handling events one by one.
struct NetworkDlp {
  TempRoot root;
  std::string logFile = root.enableLog();
  NetworkDlpPrograms programs{root};
  cf::ScannerConfig config{nullptr};
  qvp::RizEzeEventProcessor processor{&config};

  void scanTraffic(bool on) {
    if (!on) {
      config.installPolicies({});
      return;
    }
    config.installPolicies({{trafficPolicy(), ""}});
  }
  void handle(int type) {
    RizezeEventData event;
    event.type = type;
    processor(event);
  }
  std::string log() const { return root.logText(); }
  std::vector<std::string> actions() const { return actionsIn(log()); }
  std::string settingsMd5() const {
    std::string md5;
    const std::string text = root.readFile(PROXY_SETTINGS_FILE);
    qvp::Md5::compute(text.data(), text.size(), md5);
    return md5;
  }
};

// --- What each event decides ------------------------------------------------------

// The start still removes whatever redirection an earlier daemon may have left.
TEST(RizezeEventProcessor, OffAtStartNeitherInitializeNorUnloadDoAnything) {
  NetworkDlp dlp;
  dlp.handle(RizezeEventData::InitializeEvent);
  dlp.handle(RizezeEventData::UnloadEvent);
  EXPECT_TRUE(dlp.actions().empty()) << dlp.log();
  EXPECT_EQ(countOf(dlp.log(), "DEBUG  RizEzeEventProcessor, event: 'InitializeEvent', activation: 0, deactivation: 0"),
            1u)
      << dlp.log();
  EXPECT_EQ(countOf(dlp.log(), "DEBUG  RizEzeEventProcessor, event: 'UnloadEvent', activation: 0, deactivation: 0"), 1u);
  EXPECT_EQ(dlp.programs.setupRuns(), std::vector<std::string>{"--reset-pf"});
}

// The stored hash starts empty: the first load after the start restarts the
// proxy with "polChanged" even though the file did not change; the next one
// finds the same hash and does nothing.
TEST(RizezeEventProcessor, OnFromTheStartTheFirstLoadRestartsTheProxyOnce) {
  NetworkDlp dlp;
  dlp.root.writeFile(PROXY_SETTINGS_FILE, "{\"rizeze\":{}}", 0600);
  dlp.scanTraffic(true);
  dlp.handle(RizezeEventData::InitializeEvent);
  dlp.handle(RizezeEventData::LoadPolicyEvent);
  dlp.handle(RizezeEventData::LoadPolicyEvent);
  EXPECT_EQ(dlp.actions(), (std::vector<std::string>{ACTIVATE, ACTIVATE + "polChanged"})) << dlp.log();
  EXPECT_EQ(countOf(dlp.log(), "INFO   policy lists have changed ('' -> '" + dlp.settingsMd5() + "')"), 1u)
      << dlp.log();
  EXPECT_EQ(countOf(dlp.log(), "policy lists have changed"), 1u);
  EXPECT_EQ(dlp.processor.activations, 1);
  EXPECT_EQ(dlp.processor.deactivations, 0);
  EXPECT_EQ(dlp.processor.settingsMd5, dlp.settingsMd5());
  EXPECT_TRUE(dlp.processor.wasEnabled);
  EXPECT_EQ(dlp.programs.setupRuns(), (std::vector<std::string>{"--reset-pf", "--provision-ca", "--provision-pf",
                                                                "--provision-ca", "--reset-pf", "--provision-pf"}));
}

TEST(RizezeEventProcessor, ChangedSettingsWhileOnRestartTheProxy) {
  NetworkDlp dlp;
  dlp.root.writeFile(PROXY_SETTINGS_FILE, "{\"rizeze\":{\"url_blacklist\":[]}}", 0600);
  dlp.scanTraffic(true);
  dlp.handle(RizezeEventData::LoadPolicyEvent);
  ASSERT_TRUE(dlp.programs.waitForProxyStarts(1));
  const pid_t old = dlp.programs.proxyStarts()[0].pid;
  const std::string before = dlp.settingsMd5();

  dlp.root.writeFile(PROXY_SETTINGS_FILE, "{\"rizeze\":{\"url_blacklist\":[\"a.example\"]}}", 0600);
  dlp.handle(RizezeEventData::LoadPolicyEvent);
  EXPECT_EQ(dlp.actions(), (std::vector<std::string>{ACTIVATE + "polChanged", ACTIVATE + "polChanged"}));
  EXPECT_EQ(countOf(dlp.log(), "policy lists have changed ('" + before + "' -> '" + dlp.settingsMd5() + "')"), 1u)
      << dlp.log();
  ASSERT_TRUE(dlp.programs.waitForProxyStarts(2));
  EXPECT_FALSE(qvp_test::processIsAlive(old)) << "the running proxy was stopped first";
  EXPECT_EQ(dlp.programs.runningProxies(), std::vector<pid_t>{dlp.programs.proxyStarts()[1].pid});
}

// Policies that switch network scanning off take the redirection down at the
// next load; the unload at the end also removes the certificate authority.
TEST(RizezeEventProcessor, SwitchedOffTheNextLoadDeactivatesAndTheUnloadUninstalls) {
  NetworkDlp dlp;
  dlp.scanTraffic(true);
  dlp.handle(RizezeEventData::InitializeEvent);
  dlp.scanTraffic(false);
  dlp.handle(RizezeEventData::LoadPolicyEvent);
  dlp.handle(RizezeEventData::UnloadEvent);
  EXPECT_EQ(dlp.actions(), (std::vector<std::string>{ACTIVATE, DEACTIVATE, DEACTIVATE + "uninstallCerts"}))
      << dlp.log();
  EXPECT_EQ(dlp.programs.setupRuns(),
            (std::vector<std::string>{"--reset-pf", "--provision-ca", "--provision-pf", "--reset-pf", "--uninstall"}));
  EXPECT_EQ(dlp.processor.activations, 1);
  EXPECT_EQ(dlp.processor.deactivations, 1);
  EXPECT_TRUE(dlp.programs.runningProxies().empty());
}

TEST(RizezeEventProcessor, StillOnTheUnloadKeepsTheCertificateAuthority) {
  NetworkDlp dlp;
  dlp.scanTraffic(true);
  dlp.handle(RizezeEventData::InitializeEvent);
  dlp.handle(RizezeEventData::UnloadEvent);
  EXPECT_EQ(dlp.actions(), (std::vector<std::string>{ACTIVATE, DEACTIVATE})) << dlp.log();
  EXPECT_EQ(dlp.programs.setupRuns(),
            (std::vector<std::string>{"--reset-pf", "--provision-ca", "--provision-pf", "--reset-pf"}));
  EXPECT_TRUE(dlp.programs.runningProxies().empty());
}

// The default settings file that the activation writes counts as a change the
// next load sees; a file that cannot be read hashes to the empty text, which is
// no change from the start.
TEST(RizezeEventProcessor, AMissingSettingsFileIsNoChange) {
  NetworkDlp dlp;
  dlp.handle(RizezeEventData::LoadPolicyEvent);
  EXPECT_EQ(countOf(dlp.log(), "policy lists have changed"), 0u) << dlp.log();
  EXPECT_TRUE(dlp.actions().empty());
  EXPECT_EQ(dlp.processor.settingsMd5, "");
}

TEST(RizezeEventProcessor, ChangedInterfacesRestartOnlyWhatWasActivated) {
  NetworkDlp dlp;
  dlp.handle(RizezeEventData::NetworkInterfacesChangeEvent);
  EXPECT_TRUE(dlp.actions().empty()) << "off: nothing was activated";

  dlp.scanTraffic(true);
  dlp.handle(RizezeEventData::InitializeEvent);
  ASSERT_TRUE(dlp.programs.waitForProxyStarts(1));
  dlp.handle(RizezeEventData::NetworkInterfacesChangeEvent);
  EXPECT_EQ(dlp.actions(), (std::vector<std::string>{ACTIVATE, ACTIVATE + "netwChanged"})) << dlp.log();
  const std::vector<long> pauses = dlp.programs.pauses();
  EXPECT_NE(std::find(pauses.begin(), pauses.end(), 3000), pauses.end())
      << "the setup tool waits for the interfaces to settle";
  ASSERT_TRUE(dlp.programs.waitForProxyStarts(2));
  EXPECT_EQ(dlp.programs.runningProxies(), std::vector<pid_t>{dlp.programs.proxyStarts()[1].pid});
}

TEST(RizezeEventProcessor, UndefinedAndUnknownEventsDoNothing) {
  NetworkDlp dlp;
  dlp.scanTraffic(true);
  dlp.handle(RizezeEventData::InitializeEvent);
  dlp.handle(RizezeEventData::UndefinedEvent);
  dlp.handle(9);
  EXPECT_EQ(dlp.actions(), std::vector<std::string>{ACTIVATE});
  EXPECT_EQ(countOf(dlp.log(), "event: 'UndefinedEvent', activation: 1, deactivation: 0"), 1u) << dlp.log();
  EXPECT_EQ(countOf(dlp.log(), "event: 'Unknown', activation: 1, deactivation: 0"), 1u) << dlp.log();
}

// Only an unload that still waits at the stop is carried out then.
TEST(RizezeEventProcessor, OnlyAnUnloadMustBeHandledBeforeTheStop) {
  cf::ScannerConfig config(nullptr);
  const qvp::RizEzeEventProcessor processor(&config);
  for (int type = 0; type <= 5; ++type) {
    RizezeEventData event;
    event.type = type;
    EXPECT_EQ(processor.mustHandleBeforeStop(event), type == RizezeEventData::UnloadEvent) << type;
    EXPECT_FALSE(event.params.isObject()) << "the events carry no parameters";
  }
}

// --- The queue --------------------------------------------------------------------

TEST(RizezeEventQueue, EventsAreHandledInTheOrderPosted) {
  NetworkDlp dlp;
  dlp.scanTraffic(true);
  {
    qvp::RizezeEventQueue queue(qvp::RizEzeEventProcessor(&dlp.config));
    for (int type : {RizezeEventData::InitializeEvent, RizezeEventData::LoadPolicyEvent,
                     RizezeEventData::NetworkInterfacesChangeEvent, RizezeEventData::UnloadEvent}) {
      RizezeEventData event;
      event.type = type;
      queue.addEvent(event);
    }
    ASSERT_TRUE(qvp_test::waitUntil([&] { return dlp.actions().size() == 4; }, 20000)) << dlp.log();
  }
  // The default settings written by the first activation are the change the load sees.
  EXPECT_EQ(dlp.actions(), (std::vector<std::string>{ACTIVATE, ACTIVATE + "polChanged", ACTIVATE + "netwChanged",
                                                     DEACTIVATE}))
      << dlp.log();
  EXPECT_TRUE(dlp.programs.runningProxies().empty());
}

// The daemon stops while an activation runs and the unload waits behind it: the
// unload is still carried out before the queue's thread ends, so that the
// redirection does not outlive the daemon; other waiting events are dropped.
TEST(RizezeEventQueue, AStopDuringAnActivationStillCarriesOutTheWaitingUnload) {
  NetworkDlp dlp;
  dlp.scanTraffic(true);
  // An install that runs until the test lets it end.
  dlp.root.writeFile(std::string(qvp_test::NETWORK_DLP_FOLDER) + "trelvik",
                     "#!/bin/sh\n"
                     "echo \"$1\" >> \"$0.runs\"\n"
                     "if [ \"$1\" = --provision-ca ]; then\n"
                     "  i=0\n"
                     "  while [ ! -e \"$0.release\" ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i + 1)); done\n"
                     "fi\n",
                     0755);
  const std::string runs = std::string(qvp_test::NETWORK_DLP_FOLDER) + "trelvik.runs";
  auto queue = std::make_unique<qvp::RizezeEventQueue>(qvp::RizEzeEventProcessor(&dlp.config));
  RizezeEventData event;
  event.type = RizezeEventData::InitializeEvent;
  queue->addEvent(event);
  ASSERT_TRUE(qvp_test::waitUntil([&] { return dlp.root.readFile(runs) == "--reset-pf\n--provision-ca\n"; }));
  event.type = RizezeEventData::UnloadEvent;
  queue->addEvent(event);
  event.type = RizezeEventData::NetworkInterfacesChangeEvent;
  queue->addEvent(event);

  std::thread stop([&] { queue.reset(); });
  EXPECT_TRUE(qvp_test::waitUntil(
      [&] { return dlp.log().find("stopping the event queue thread") != std::string::npos; }));
  // The stop waits for the activation in progress.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(countOf(dlp.log(), "finished the event queue thread"), 0u);
  dlp.root.writeFile(std::string(qvp_test::NETWORK_DLP_FOLDER) + "trelvik.release", "");
  stop.join();

  EXPECT_EQ(dlp.root.readFile(runs), "--reset-pf\n--provision-ca\n--provision-pf\n--reset-pf\n");
  EXPECT_EQ(dlp.actions(), (std::vector<std::string>{ACTIVATE, DEACTIVATE})) << dlp.log();
  EXPECT_EQ(countOf(dlp.log(), "'NetworkInterfacesChangeEvent'"), 0u) << "dropped at the stop";
  EXPECT_TRUE(dlp.programs.runningProxies().empty()) << "the unload stopped the proxy";
  const std::string log = dlp.log();
  EXPECT_LT(log.find("event: 'UnloadEvent'"), log.find("finished the event queue thread")) << log;
}

// A queue over the processor of `dlp`, already past the start's activation, so
// that the test can hold its worker inside the waits of the next action. The
// waits are let go before the queue stops, so that a failed check never leaves
// the worker held.
struct RunningQueue {
  explicit RunningQueue(NetworkDlp& network) : dlp(network) {
    dlp.scanTraffic(true);
    post(RizezeEventData::InitializeEvent);
    EXPECT_TRUE(qvp_test::waitUntil(
        [&] { return countOf(dlp.log(), "sslsplit is running") == 1 && dlp.actions().size() == 1; }, 20000))
        << dlp.log();
  }
  ~RunningQueue() { dlp.programs.releaseSetupRuns(); }

  void post(int type) {
    RizezeEventData event;
    event.type = type;
    queue.addEvent(event);
  }
  // Holds the worker inside `type`'s action, which restarts the proxy: in the
  // removal of the redirection before the proxy stops.
  bool holdIn(int type) {
    dlp.programs.holdSetupRuns("--reset-pf");
    post(type);
    return dlp.programs.waitUntilASetupRunIsHeld();
  }
  // Lets the worker go and waits until it handled everything posted so far: an
  // undefined event, which does nothing, is posted last and is handled last.
  bool releaseAndFinish() {
    post(RizezeEventData::UndefinedEvent);
    dlp.programs.releaseSetupRuns();
    return qvp_test::waitUntil([&] { return countOf(dlp.log(), "event: 'UndefinedEvent', activation") == 1; },
                               30000);
  }
  // The names of the events handled, in order.
  std::vector<std::string> handled() const {
    static const std::string line = "RizEzeEventProcessor, event: '";
    std::vector<std::string> names;
    const std::string log = dlp.log();
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at)) {
      at += line.size();
      names.push_back(log.substr(at, log.find('\'', at) - at));
    }
    return names;
  }

  NetworkDlp& dlp;
  qvp::RizezeEventQueue queue{qvp::RizEzeEventProcessor(&dlp.config)};
};

const char MERGED_LINE[] = "DEBUG  network-DLP event '";

// Link-ups that wait while the worker runs an action merge into one, which runs
// once after it: also when the action running is itself a link-up's re-install,
// which they leave untouched, so the interfaces as they are last are acted on.
TEST(RizezeEventQueue, LinkUpsWaitingBehindAnActionGiveOneReinstall) {
  const struct {
    const char* runningAction;
    int runningEvent;
    std::string runningActivation;
    int linkUps;
  } cases[] = {
      {"a policy reload", RizezeEventData::LoadPolicyEvent, ACTIVATE + "polChanged", 1},
      {"a policy reload", RizezeEventData::LoadPolicyEvent, ACTIVATE + "polChanged", 2},
      {"a policy reload", RizezeEventData::LoadPolicyEvent, ACTIVATE + "polChanged", 4},
      {"a policy reload", RizezeEventData::LoadPolicyEvent, ACTIVATE + "polChanged", 10},
      {"a link-up", RizezeEventData::NetworkInterfacesChangeEvent, ACTIVATE + "netwChanged", 1},
      {"a link-up", RizezeEventData::NetworkInterfacesChangeEvent, ACTIVATE + "netwChanged", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.runningAction) + ", link-ups: " + std::to_string(c.linkUps));
    NetworkDlp dlp;
    RunningQueue running(dlp);
    ASSERT_TRUE(running.holdIn(c.runningEvent)) << dlp.log();
    for (int linkUp = 0; linkUp < c.linkUps; ++linkUp) running.post(RizezeEventData::NetworkInterfacesChangeEvent);
    EXPECT_EQ(countOf(dlp.log(), std::string(MERGED_LINE) + "NetworkInterfacesChangeEvent' merged into the waiting one"),
              static_cast<size_t>(c.linkUps - 1))
        << dlp.log();
    ASSERT_TRUE(running.releaseAndFinish()) << dlp.log();
    EXPECT_EQ(dlp.actions(), (std::vector<std::string>{ACTIVATE, c.runningActivation, ACTIVATE + "netwChanged"}))
        << dlp.log();
  }
}

// Each kind keeps one waiting event, where the kind first arrived; later events
// of a kind merge into it.
TEST(RizezeEventQueue, KindsWaitOnceEachInTheOrderTheyFirstArrived) {
  const int load = RizezeEventData::LoadPolicyEvent;
  const int linkUp = RizezeEventData::NetworkInterfacesChangeEvent;
  const int unload = RizezeEventData::UnloadEvent;
  const struct {
    std::vector<int> posted;
    std::vector<std::string> handled;
  } cases[] = {
      {{load, linkUp, load, linkUp}, {"LoadPolicyEvent", "NetworkInterfacesChangeEvent"}},
      {{linkUp, linkUp, load, linkUp, load}, {"NetworkInterfacesChangeEvent", "LoadPolicyEvent"}},
      {{load, linkUp, unload, load, linkUp, unload, load},
       {"LoadPolicyEvent", "NetworkInterfacesChangeEvent", "UnloadEvent"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.posted));
    NetworkDlp dlp;
    RunningQueue running(dlp);
    ASSERT_TRUE(running.holdIn(linkUp)) << dlp.log();
    for (int type : c.posted) running.post(type);
    ASSERT_TRUE(running.releaseAndFinish()) << dlp.log();
    std::vector<std::string> expected{"InitializeEvent", "NetworkInterfacesChangeEvent"};
    expected.insert(expected.end(), c.handled.begin(), c.handled.end());
    expected.push_back("UndefinedEvent");
    EXPECT_EQ(running.handled(), expected) << dlp.log();
    EXPECT_EQ(countOf(dlp.log(), MERGED_LINE), c.posted.size() - c.handled.size()) << dlp.log();
  }
}

// Threads that post every kind at once while the worker is held leave one
// waiting event of each kind: each is handled once, the rest merged.
TEST(RizezeEventQueue, ConcurrentPostsLeaveAtMostOneWaitingEventAKind) {
  NetworkDlp dlp;
  RunningQueue running(dlp);
  ASSERT_TRUE(running.holdIn(RizezeEventData::NetworkInterfacesChangeEvent)) << dlp.log();
  const std::vector<int> kinds{RizezeEventData::LoadPolicyEvent, RizezeEventData::NetworkInterfacesChangeEvent,
                               RizezeEventData::InitializeEvent, 9};
  const int rounds = 200;
  std::atomic<bool> go{false};
  std::vector<std::thread> posters;
  for (int poster = 0; poster < 3; ++poster) {
    posters.emplace_back([&, poster] {
      while (!go) std::this_thread::yield();
      for (int round = 0; round < rounds; ++round) running.post(kinds[(round + poster) % kinds.size()]);
    });
  }
  go = true;
  for (std::thread& poster : posters) poster.join();
  ASSERT_TRUE(running.releaseAndFinish()) << dlp.log();

  std::vector<std::string> waited = running.handled();
  ASSERT_GE(waited.size(), 3u) << dlp.log();
  waited = std::vector<std::string>(waited.begin() + 2, waited.end() - 1);
  std::sort(waited.begin(), waited.end());
  EXPECT_EQ(waited, (std::vector<std::string>{"InitializeEvent", "LoadPolicyEvent", "NetworkInterfacesChangeEvent",
                                              "Unknown"}))
      << dlp.log();
  EXPECT_EQ(countOf(dlp.log(), MERGED_LINE), 3u * rounds - kinds.size());
}

// --- The context's queue --------------------------------------------------------------

TEST(RizezeEventQueueHolder, TakesOneQueueAndKeepsIt) {
  NetworkDlp dlp;
  qvp::RizezeEventQueueHolder holder;
  EXPECT_FALSE(holder);
  EXPECT_EQ(holder.get(), nullptr);
  auto first = std::make_unique<qvp::RizezeEventQueue>(qvp::RizEzeEventProcessor(&dlp.config));
  qvp::RizezeEventQueue* const taken = first.get();
  EXPECT_TRUE(holder.publish(std::move(first)));
  EXPECT_TRUE(holder);
  EXPECT_EQ(holder.get(), taken);
  EXPECT_FALSE(holder.publish(std::make_unique<qvp::RizezeEventQueue>(qvp::RizEzeEventProcessor(&dlp.config))));
  EXPECT_EQ(holder.get(), taken) << "the first stays";
}

// Threads that look for the queue while the IPC thread makes it find none or the
// whole queue, and post to it safely.
TEST(RizezeEventQueueHolder, ThreadsPostWhileItIsMade) {
  NetworkDlp dlp;
  qvp::RizezeEventQueueHolder holder;
  std::atomic<bool> go{false};
  std::atomic<int> posted{0};
  std::vector<std::thread> posters;
  for (int index = 0; index < 3; ++index) {
    posters.emplace_back([&] {
      while (!go) std::this_thread::yield();
      for (int round = 0; round < 2000; ++round) {
        if (holder) {
          RizezeEventData event;
          event.type = RizezeEventData::UndefinedEvent;
          holder->addEvent(event);
          ++posted;
        }
      }
    });
  }
  go = true;
  holder.publish(std::make_unique<qvp::RizezeEventQueue>(qvp::RizEzeEventProcessor(&dlp.config)));
  for (std::thread& poster : posters) poster.join();
  EXPECT_TRUE(holder);
  // Each posted event is handled or merged into one that waits.
  EXPECT_TRUE(qvp_test::waitUntil([&] {
    return countOf(dlp.log(), "event: 'UndefinedEvent', activation") +
               countOf(dlp.log(), "event 'UndefinedEvent' merged into the waiting one") ==
           static_cast<size_t>(posted);
  }))
      << posted;
}

// --- Who posts -----------------------------------------------------------------------

// An initialised agent that talks to a server played by the test, with its
// network-DLP queue made as the IPC server makes it (without the start's event)
// and the network-DLP programs in place.
struct PostingAgent {
  explicit PostingAgent(const std::string& settings = "") : server(settings) {
    if (!server.ready()) return;
    programs.reset(new NetworkDlpPrograms(server.root));
    qvp::QvpContext& context = server.agent();
    EXPECT_TRUE(context.rizezeEventQueue().publish(
        std::make_unique<qvp::RizezeEventQueue>(qvp::RizEzeEventProcessor(&context.scannerConfig()))));
  }
  ~PostingAgent() {
    // The proxies are ended before the queue goes with the context.
    programs.reset();
  }

  bool activated() const {
    return qvp_test::waitUntil([&] { return server.root.logText().find("sslsplit is running") != std::string::npos; },
                               20000);
  }
  std::string log() const { return server.root.logText(); }

  qvp_test::ServerConversation server;
  std::unique_ptr<NetworkDlpPrograms> programs;
};

// New policies that put network traffic under control switch network DLP on.
TEST(RizezeEventPosting, ReprovisionedTrafficPoliciesActivateNetworkDlp) {
  PostingAgent agent("rizeze.enable=1\n");
  ASSERT_TRUE(agent.server.ready());
  const qvp_test::PolicyDocument document = qvp_test::PolicyDocument().policy(
      "Web", {{"kind", "0"},
              {"policy-action", "block"},
              {"app-list-channel", qvp_test::appChannelList({{"Uploader", cf::CHANNEL_NETWORK_FIRST}})}});
  const std::string ping = qvp_test::familyReply("Ping", "ContentFilteringResponse", document);
  qvp::ServerReply reply;
  ASSERT_TRUE(reply.parse(ping, "Ping")) << ping;
  qvp::qvpReProvision("", agent.server.agent(), &reply);

  ASSERT_TRUE(agent.activated()) << agent.log();
  EXPECT_TRUE(agent.server.agent().scannerConfig().shouldScanNetworkTrafic());
  // Switched on: activated, with "polChanged" when the load also wrote the proxy's settings.
  const std::vector<std::string> actions = actionsIn(agent.log());
  ASSERT_EQ(actions.size(), 1u) << agent.log();
  EXPECT_EQ(actions[0].compare(0, ACTIVATE.size(), ACTIVATE), 0) << actions[0];
  EXPECT_EQ(countOf(agent.log(), "event: 'LoadPolicyEvent', activation: 1, deactivation: 0"), 1u) << agent.log();
  // The redirection follows once the proxy listens.
  ASSERT_TRUE(agent.programs->setupTool().waitForCalls(2));
  EXPECT_EQ(agent.programs->setupRuns(), (std::vector<std::string>{"--provision-ca", "--provision-pf"}));
  EXPECT_TRUE(agent.programs->waitForProxyStarts(1));
}

// An offline password changes what the policies allow: network DLP reloads them.
TEST(RizezeEventPosting, AnOfflinePasswordReloadsThePoliciesIntoAnActivation) {
  PostingAgent agent;
  ASSERT_TRUE(agent.server.ready());
  qvp::QvpContext& context = agent.server.agent();
  qvp_test::installClientCertificate(agent.server.root, context.options(), qvp_test::THIS_COMPUTER);
  qvp_test::installTagKey(context.options());
  context.scannerConfig().installPolicies({{trafficPolicy(), ""}});

  const std::string code = qvp_test::typedForm(
      qvp_test::issuedCode(otp_utils::OTP_PURPOSE_ALL_DEVICES, otp_utils::OTP_SCOPE_COMPUTER, 60, time(nullptr)));
  std::string reply;
  ASSERT_TRUE(qvp::commands::putOtp("PUT:OTP:" + code + ":1::4:5:6:7:8:9:travel", reply, &context));
  ASSERT_EQ(reply, "OK") << agent.log();

  ASSERT_TRUE(agent.activated()) << agent.log();
  EXPECT_EQ(actionsIn(agent.log()), std::vector<std::string>{ACTIVATE}) << agent.log();
  EXPECT_EQ(countOf(agent.log(), "event: 'LoadPolicyEvent', activation: 1, deactivation: 0"), 1u) << agent.log();
  EXPECT_TRUE(agent.programs->waitForProxyStarts(1));
}

}  // namespace
