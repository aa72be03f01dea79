#include "src/base/server/StateMachine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "db/DbTestSupport.h"
#include "src/base/server/PingServer.h"
#include "src/util/Base64.h"
#include "src/util/OptionsStore.h"
#include "support/NotifierListener.h"
#include "support/ServerConversation.h"
#include "support/TempRoot.h"
#include "support/WaitUntil.h"

namespace {

using qvp::StateMachine;
using qvp_test::arrayItem;
using qvp_test::countOf;
using qvp_test::functionsOf;
using qvp_test::NotifierListener;
using qvp_test::RecordedRequest;
using qvp_test::ServerConversation;
using qvp_test::soapReply;
using qvp_test::textItem;
using qvp_test::waitUntil;

const char REGISTER_PATH[] = "/wsf/webservice.php";
// Written once per rights deploy job the rights list's worker takes up.
const char DEPLOY_DONE[] = "Dequeued disk unmount/eject job";
const int PROMPT_MS = 2000;

// The machine's time and waits for a test: the clock stands still except that
// a wait that times out moves it on by the whole wait. A wait in one of the
// parked states, from the `parkFrom`-th such wait on, lasts as long as the
// machine asked, so that the machine rests there until it is woken; every other
// wait lasts a thousandth of it.
class MachineClock {
 public:
  struct Wait {
    int state;
    unsigned milliseconds;
    bool operator==(const Wait& other) const { return state == other.state && milliseconds == other.milliseconds; }
  };

  explicit MachineClock(StateMachine& machine, std::set<int> parkedStates = {StateMachine::WAIT}, size_t parkFrom = 1)
      : machine_(machine), parkedStates_(std::move(parkedStates)), parkFrom_(parkFrom) {
    StateMachine::Clock clock;
    clock.now = [this] { return now_.load(); };
    clock.wait = [this](qvp::TimedMutex& wake, unsigned milliseconds) { return wait(wake, milliseconds); };
    machine.setClock(clock);
  }

  std::vector<Wait> waits() const {
    std::lock_guard<std::mutex> guard(lock_);
    return waits_;
  }
  size_t parkedWaits() const {
    std::lock_guard<std::mutex> guard(lock_);
    return parked_;
  }

 private:
  bool wait(qvp::TimedMutex& wake, unsigned milliseconds) {
    const int state = machine_.state();
    bool park = false;
    {
      std::lock_guard<std::mutex> guard(lock_);
      waits_.push_back({state, milliseconds});
      if (parkedStates_.count(state) != 0) park = ++parkedSeen_ >= parkFrom_;
      if (park) ++parked_;
    }
    const bool woken = wake.timedLock(park ? milliseconds : milliseconds / 1000);
    if (!woken) now_ += milliseconds / 1000;
    return woken;
  }

  StateMachine& machine_;
  const std::set<int> parkedStates_;
  const size_t parkFrom_;
  std::atomic<time_t> now_{1700000000};
  mutable std::mutex lock_;
  std::vector<Wait> waits_;
  size_t parkedSeen_ = 0;
  size_t parked_ = 0;
};

std::ostream& operator<<(std::ostream& out, const MachineClock::Wait& wait) {
  return out << "{state " << wait.state << ", " << wait.milliseconds << " ms}";
}

// The machine's thread for the length of a test; stopped and joined at the end.
class MachineRun {
 public:
  MachineRun(StateMachine& machine, qvp::QvpContext& context) : machine_(machine) {
    thread_ = std::thread([this, &context] {
      machine_.run(&context);
      finished_ = true;
    });
  }
  ~MachineRun() { stop(); }
  MachineRun(const MachineRun&) = delete;
  MachineRun& operator=(const MachineRun&) = delete;

  // Whether run() returned within `timeoutMs` of stop(). A request under way
  // ends after its own time-out, so the thread is always joined.
  bool stop(int timeoutMs = PROMPT_MS) {
    machine_.stop();
    const bool prompt = waitUntil([this] { return finished_.load(); }, timeoutMs);
    if (thread_.joinable()) thread_.join();
    return prompt;
  }
  bool finished() const { return finished_; }

 private:
  StateMachine& machine_;
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

std::vector<std::string> functionsOf(const ServerConversation& server) {
  return qvp_test::functionsOf(server.requests());
}

// The server's answer to every request of `function` on the command path.
void answer(const ServerConversation& server, const std::string& function, const std::string& body, int status = 200,
            const std::string& contentType = qvp_test::SOAP_CONTENT_TYPE) {
  qvp_test::CannedReply reply;
  reply.status = status;
  reply.contentType = contentType;
  reply.body = body;
  server.peer.setReply(std::string(qvp_test::SERVER_COMMAND_PATH) + "#" + function, reply);
}

void refuseRegistration(const ServerConversation& server) {
  qvp_test::CannedReply reply;
  reply.status = 503;
  reply.contentType = "text/html";
  reply.body = "busy";
  server.peer.setReply(REGISTER_PATH, reply);
}

// A ping reply that asks for nothing more and changes nothing.
std::string quietPingReply() { return soapReply("Ping", arrayItem("actions", {})); }

std::string pingReplyWithActions(const std::vector<std::string>& actions) {
  return soapReply("Ping", arrayItem("actions", actions));
}

// Stores the peer's client certificate as the server had issued it, and has the
// client present it, as start-up does with a stored certificate. Its file.
std::string storeClientCertificate(ServerConversation& server) {
  std::ifstream file(server.peer.certificates().clientPem, std::ios::binary);
  const std::string pem((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_FALSE(pem.empty());
  std::string base64;
  qvp::base64::encode(pem.data(), pem.size(), base64, false);
  qvp::OptionsStore& options = server.agent().options();
  EXPECT_TRUE(options.storeCertificate(base64, server.peer.certificates().clientPassPhrase));
  std::string path;
  std::string passPhrase;
  EXPECT_TRUE(options.getCertificate(path, passPhrase));
  server.agent().serverClient()->initCertData(path, passPhrase);
  return path;
}

size_t logCount(const ServerConversation& server, const std::string& text) {
  return countOf(server.root.logText(), text);
}

bool contains(const std::vector<std::string>& texts, const std::string& text) {
  for (const std::string& candidate : texts) {
    if (candidate == text) return true;
  }
  return false;
}

// The offline indicator's remembered state is process-wide. Most tests run the
// machine of an agent that is already registered: startRegisteredAgent() makes
// one, and runMachine() starts its thread.
class StateMachineFixture : public ::testing::Test {
 protected:
  void SetUp() override { qvp::detail::resetTrayIconStateForTesting(); }
  void TearDown() override {
    endAgent();
    qvp::detail::resetTrayIconStateForTesting();
  }

  // A new agent (ending the one before) that holds a client certificate, as
  // after registration, whose server answers every Ping with `pingReply`, and
  // whose machine waits on a MachineClock that parks it in `parkedStates`.
  // False when the agent did not start.
  bool startRegisteredAgent(const std::string& settings = "", const std::string& pingReply = quietPingReply(),
                            std::set<int> parkedStates = {StateMachine::WAIT}) {
    endAgent();
    server_.reset(new ServerConversation(settings));
    if (!server_->ready()) return false;
    certificateFile_ = storeClientCertificate(*server_);
    answer(*server_, "Ping", pingReply);
    clock_.reset(new MachineClock(machine(), std::move(parkedStates)));
    return true;
  }
  MachineRun& runMachine() {
    run_.reset(new MachineRun(machine(), server_->agent()));
    return *run_;
  }
  // Whether the machine comes to rest in a parked wait for the `count`-th time.
  bool parkedWaitsReach(size_t count, int timeoutMs = 5000) {
    return waitUntil([&] { return clock_->parkedWaits() == count; }, timeoutMs);
  }

  ServerConversation& server() { return *server_; }
  StateMachine& machine() { return server_->agent().stateMachine(); }
  MachineClock& clock() { return *clock_; }
  const std::string& certificateFile() const { return certificateFile_; }

 private:
  // The thread first, then the clock it waits on, then the agent.
  void endAgent() {
    run_.reset();
    clock_.reset();
    server_.reset();
  }

  std::unique_ptr<ServerConversation> server_;
  std::unique_ptr<MachineClock> clock_;
  std::unique_ptr<MachineRun> run_;
  std::string certificateFile_;
};

using StateMachineCycle = StateMachineFixture;
using StateMachineRegistration = StateMachineFixture;
using StateMachineWakeReasons = StateMachineFixture;
using StateMachineSilentMode = StateMachineFixture;
using StateMachineEvents = StateMachineFixture;
using StateMachineStop = StateMachineFixture;

TEST(StateMachineSettings, PingIntervalIsKeptBetweenFifteenSecondsAndAnHour) {
  struct Case {
    const char* setting;
    uint32_t intervalMs;
  };
  const Case cases[] = {
      {nullptr, 300000}, {"0", 15000},      {"15", 15000},      {"16", 16000},     {"3599", 3599000},
      {"3600", 3600000}, {"5000", 3600000}, {"-5", 3600000},
  };
  for (const Case& c : cases) {
    qvp_test::TempRoot root;
    qvp::OptionsStore options;
    if (c.setting != nullptr) options.setOptionString("refreshinterval", c.setting, false);
    StateMachine machine;
    EXPECT_EQ(machine.refreshIntervalMs(), 1000u) << "before the settings are read";
    EXPECT_TRUE(machine.initialize(options));
    EXPECT_EQ(machine.refreshIntervalMs(), c.intervalMs) << (c.setting ? c.setting : "absent");
  }
}

TEST(StateMachineSettings, TellsTheNotifierTheLanguageAndTheTrayChoice) {
  struct Case {
    const char* tray;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {nullptr, {"language:3"}},
      {"-1", {"language:3"}},
      {"0", {"language:3", "sie_show_notifier:0"}},
      {"1", {"language:3", "sie_show_notifier:1"}},
      {"7", {"language:3", "sie_show_notifier:1"}},
  };
  for (const Case& c : cases) {
    qvp_test::TempRoot root;
    NotifierListener notifier;
    qvp::OptionsStore options;
    options.setOptionString("language", "3", false);
    if (c.tray != nullptr) options.setOptionString("mode.tray", c.tray, false);
    StateMachine machine;
    machine.initialize(options);
    EXPECT_EQ(notifier.requests(), c.texts) << (c.tray ? c.tray : "absent");
  }
}

TEST(StateMachineSettings, ASilentModeChangeRedeploysTheRightsOnlyWithAContext) {
  ServerConversation server;
  ASSERT_TRUE(server.ready());
  qvp::QvpContext& agent = server.agent();
  StateMachine& machine = agent.stateMachine();
  ASSERT_TRUE(waitUntil([&] { return logCount(server, DEPLOY_DONE) >= 1; })) << "start-up's deploy job";
  const size_t deploysBefore = logCount(server, DEPLOY_DONE);
  EXPECT_FALSE(machine.silentMode());

  agent.options().setOptionString("mode.special", "1", false);
  machine.refreshParameters(&agent);
  EXPECT_TRUE(machine.silentMode());
  machine.refreshParameters(&agent);  // no change
  agent.options().setOptionString("mode.special", "0", false);
  machine.refreshParameters(nullptr);  // a change, but no context
  EXPECT_FALSE(machine.silentMode());

  // Jobs are taken up in order: once a last job of the test's own is done, every
  // job queued before it is too.
  agent.rightsList().deployRights(qvp::RightsList::DEPLOY_NEW_RIGHTS);
  ASSERT_TRUE(waitUntil([&] { return logCount(server, DEPLOY_DONE) >= deploysBefore + 2; }));
  EXPECT_EQ(logCount(server, DEPLOY_DONE), deploysBefore + 2) << "one for the change with a context, one of the test";
}

TEST(StateMachineEventsCount, SetEventsWakesTheThreadUnlessItOnlyLowersTheCount) {
  qvp_test::TempRoot root;
  StateMachine machine;
  EXPECT_EQ(machine.pendingEvents(), 1) << "the first pass behaves as if an event were waiting";

  machine.setEvents(-1, 0);
  EXPECT_EQ(machine.pendingEvents(), 0);
  EXPECT_EQ(machine.wakeRequests(), 0u);

  machine.setEvents(0, 0);
  EXPECT_EQ(machine.wakeRequests(), 1u) << "an event that could not be stored still wakes";
  machine.setEvents(2, 0);
  EXPECT_EQ(machine.pendingEvents(), 2);
  EXPECT_EQ(machine.wakeRequests(), 2u);
  EXPECT_EQ(machine.wakeFlags(), 0);

  machine.setEvents(-1, StateMachine::WAKE_SEND_CONNECTED_DEVICES);
  machine.setEvents(0, StateMachine::WAKE_FULL_REPROVISIONING);
  EXPECT_EQ(machine.pendingEvents(), 1);
  EXPECT_EQ(machine.wakeRequests(), 4u) << "a reason always wakes";
  EXPECT_EQ(machine.wakeFlags(), StateMachine::WAKE_SEND_CONNECTED_DEVICES | StateMachine::WAKE_FULL_REPROVISIONING);
}

TEST_F(StateMachineCycle, TheFirstPassWithAStoredCertificatePingsAtOnce) {
  ASSERT_TRUE(startRegisteredAgent());

  MachineRun& run = runMachine();
  ASSERT_TRUE(parkedWaitsReach(1)) << server().root.logText();
  EXPECT_EQ(functionsOf(server()), std::vector<std::string>{"Ping"});
  ASSERT_FALSE(server().requests().empty());
  EXPECT_TRUE(server().requests()[0].clientCertificate);
  EXPECT_EQ(clock().waits(), (std::vector<MachineClock::Wait>{{StateMachine::WAIT, 300000}}))
      << "no wait came before the ping";
  EXPECT_EQ(machine().pendingEvents(), 0) << "the start-up event round took the first pending count off";
  EXPECT_TRUE(server().agent().logsUpload().uploadPermitted());
  EXPECT_TRUE(run.stop());
}

TEST_F(StateMachineRegistration, EachFailedRegistrationWaitsOneSecondLongerUpToTenMinutes) {
  struct Case {
    const char* interval;
    std::vector<unsigned> waits;
  };
  const Case cases[] = {
      {"300", {301000, 302000, 303000}},
      {"599", {600000, 600000, 600000}},
      {"600", {600000, 600000, 600000}},
  };
  for (const Case& c : cases) {
    ServerConversation server(std::string("refreshinterval=") + c.interval + "\n");
    ASSERT_TRUE(server.ready());
    refuseRegistration(server);
    StateMachine& machine = server.agent().stateMachine();
    MachineClock clock(machine, {StateMachine::WAIT}, 3);

    MachineRun run(machine, server.agent());
    ASSERT_TRUE(waitUntil([&] { return clock.parkedWaits() == 1; }, 10000)) << server.root.logText();
    std::vector<unsigned> waits;
    for (const MachineClock::Wait& wait : clock.waits()) {
      if (wait.state == StateMachine::WAIT) waits.push_back(wait.milliseconds);
    }
    EXPECT_EQ(waits, c.waits) << c.interval;
    EXPECT_EQ(machine.refreshIntervalMs(), c.waits.back()) << c.interval;
    EXPECT_EQ(logCount(server, "Computer registration failed."), 3u) << c.interval;
    EXPECT_FALSE(server.agent().options().certificateExists()) << c.interval;
    EXPECT_TRUE(run.stop()) << c.interval;
  }
}

TEST_F(StateMachineRegistration, APingThatAsksForRegistrationDeletesTheCertificateFirst) {
  ASSERT_TRUE(startRegisteredAgent("", pingReplyWithActions({"5"})));
  refuseRegistration(server());

  MachineRun& run = runMachine();
  ASSERT_TRUE(parkedWaitsReach(1)) << server().root.logText();
  EXPECT_FALSE(server().agent().options().certificateExists());
  EXPECT_EQ(access(certificateFile().c_str(), F_OK), -1) << "the certificate file is deleted";
  EXPECT_EQ(clock().waits(), (std::vector<MachineClock::Wait>{{StateMachine::WAIT, 301000}}))
      << "the failed registration lengthens the interval";
  EXPECT_EQ(logCount(server(), "Computer registration failed."), 1u);

  const std::vector<RecordedRequest> requests = server().requests();
  EXPECT_EQ(functionsOf(requests), (std::vector<std::string>{"Ping", "Register"}));
  if (requests.size() == 2) {
    EXPECT_EQ(requests[1].path, REGISTER_PATH);
    EXPECT_FALSE(requests[1].clientCertificate) << "the registration goes without a certificate";
  }
  EXPECT_TRUE(run.stop());
}

TEST_F(StateMachineWakeReasons, AFullReprovisioningPingsAtOnceAndAsksForEveryPart) {
  struct Case {
    const char* what;
    int status;
    std::string reply;
    bool done;
  };
  const Case cases[] = {
      {"answered", 200, soapReply("Reprovision", textItem("status", "ok")), true},
      {"refused", 503, "busy", false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(startRegisteredAgent());
    NotifierListener notifier;
    answer(server(), "Reprovision", c.reply, c.status, c.status == 200 ? qvp_test::SOAP_CONTENT_TYPE : "text/html");

    MachineRun& run = runMachine();
    ASSERT_TRUE(parkedWaitsReach(1)) << server().root.logText();
    machine().setEvents(0, StateMachine::WAKE_FULL_REPROVISIONING);
    ASSERT_TRUE(parkedWaitsReach(2)) << server().root.logText();

    const std::vector<RecordedRequest> requests = server().requests();
    EXPECT_EQ(functionsOf(requests), (std::vector<std::string>{"Ping", "Ping", "Reprovision"})) << c.what;
    if (requests.size() == 3) {
      EXPECT_NE(requests[2].body.find(">1|2|3|4|6|8|12<"), std::string::npos) << c.what << "\n" << requests[2].body;
    }
    EXPECT_EQ(clock().waits(),
              (std::vector<MachineClock::Wait>{{StateMachine::WAIT, 300000}, {StateMachine::WAIT, 300000}}))
        << c.what << ": no pause between the wake-up and the ping";
    EXPECT_EQ(machine().wakeFlags(), 0) << c.what;
    EXPECT_EQ(logCount(server(), "Force re-provision is set !"), 1u) << c.what;
    EXPECT_EQ(logCount(server(), "wake reason it set, overriding current state with: GET_PING"), 1u) << c.what;
    EXPECT_EQ(logCount(server(), "Reprovision failed."), c.done ? 0u : 1u) << c.what;
    EXPECT_EQ(contains(notifier.requests(), "sie_get_rights:0"), c.done) << c.what;
    EXPECT_TRUE(run.stop()) << c.what;
  }
}

TEST_F(StateMachineWakeReasons, ConnectedDevicesAreSentOnceBeforeTheNextPing) {
  ASSERT_TRUE(startRegisteredAgent());
  answer(server(), "Connected", soapReply("Connected", textItem("status", "ok")));

  MachineRun& run = runMachine();
  ASSERT_TRUE(parkedWaitsReach(1)) << server().root.logText();
  machine().setEvents(0, StateMachine::WAKE_SEND_CONNECTED_DEVICES);
  ASSERT_TRUE(parkedWaitsReach(2)) << server().root.logText();
  machine().setEvents(0, 0);
  ASSERT_TRUE(parkedWaitsReach(3)) << server().root.logText();

  EXPECT_EQ(functionsOf(server()), (std::vector<std::string>{"Ping", "Connected", "Ping", "Ping"}));
  EXPECT_EQ(logCount(server(), "Should send connected devices"), 1u);
  EXPECT_EQ(machine().wakeFlags(), 0);
  // Each wake-up without pending events pauses, then pings.
  EXPECT_EQ(clock().waits(), (std::vector<MachineClock::Wait>{{StateMachine::WAIT, 300000},
                                                            {StateMachine::PAUSE, 5000},
                                                            {StateMachine::WAIT, 300000},
                                                            {StateMachine::PAUSE, 5000},
                                                            {StateMachine::WAIT, 300000}}));
  EXPECT_TRUE(run.stop());
}

TEST_F(StateMachineSilentMode, OnlySilentPingsAreSentUntilTheServerEndsSilentMode) {
  // The first pass pings; its action leads through a Reprovision to REFRESH,
  // where silent mode takes over.
  ASSERT_TRUE(startRegisteredAgent("mode.special=1\n", pingReplyWithActions({"1"})));
  answer(server(), "Reprovision", "busy", 503, "text/html");
  answer(server(), "SilentPing", soapReply("SilentPing", textItem("mode", "1")));
  EXPECT_TRUE(machine().silentMode());
  ASSERT_TRUE(waitUntil([&] { return logCount(server(), DEPLOY_DONE) >= 1; })) << "start-up's deploy job";
  const size_t deploysBefore = logCount(server(), DEPLOY_DONE);

  MachineRun& run = runMachine();
  const auto silentPings = [&] {
    const std::vector<std::string> functions = functionsOf(server());
    return std::count(functions.begin(), functions.end(), "SilentPing");
  };
  ASSERT_TRUE(waitUntil([&] { return silentPings() >= 3; }, 10000)) << server().root.logText();
  answer(server(), "SilentPing", soapReply("SilentPing", textItem("mode", "0")));
  ASSERT_TRUE(parkedWaitsReach(1, 10000)) << server().root.logText();

  EXPECT_FALSE(machine().silentMode());
  const std::vector<std::string> functions = functionsOf(server());
  ASSERT_GE(functions.size(), 5u);
  EXPECT_EQ(functions[0], "Ping");
  EXPECT_EQ(functions[1], "Reprovision");
  for (size_t i = 2; i < functions.size(); ++i) EXPECT_EQ(functions[i], "SilentPing") << i;

  const std::vector<MachineClock::Wait> waits = clock().waits();
  ASSERT_EQ(waits.size(), functions.size() - 1) << "one silent wait before each silent ping, then the regular wait";
  for (size_t i = 0; i + 1 < waits.size(); ++i) {
    EXPECT_EQ(waits[i], (MachineClock::Wait{StateMachine::SILENT_WAIT, 60000})) << i;
  }
  EXPECT_EQ(waits.back(), (MachineClock::Wait{StateMachine::WAIT, 300000}));
  // Leaving silent mode deploys the rights again.
  ASSERT_TRUE(waitUntil([&] { return logCount(server(), DEPLOY_DONE) >= deploysBefore + 1; }))
      << server().root.logText();
  EXPECT_TRUE(run.stop());
}

TEST_F(StateMachineEvents, PendingEventsWithinTheIntervalAreUploadedWithoutAPing) {
  ASSERT_TRUE(startRegisteredAgent());

  MachineRun& run = runMachine();
  ASSERT_TRUE(parkedWaitsReach(1)) << server().root.logText();
  machine().setEvents(3, 0);
  ASSERT_TRUE(parkedWaitsReach(2)) << server().root.logText();

  EXPECT_EQ(functionsOf(server()), std::vector<std::string>{"Ping"}) << "the interval has not passed";
  // Fewer rows than were pending: the whole count is taken off in one round.
  EXPECT_EQ(logCount(server(), "Events count is 3"), 1u) << server().root.logText();
  EXPECT_EQ(logCount(server(), "Events count is "), 2u) << "the start-up round and this one";
  EXPECT_EQ(machine().pendingEvents(), 0);
  EXPECT_EQ(clock().waits(), (std::vector<MachineClock::Wait>{{StateMachine::WAIT, 300000},
                                                            {StateMachine::PAUSE, 5000},
                                                            {StateMachine::WAIT, 300000}}));
  EXPECT_TRUE(run.stop());
}

TEST_F(StateMachineStop, EndsRunPromptlyFromEveryWait) {
  struct Case {
    int state;
    const char* settings;
    std::string pingReply;
    // What brings the machine into the state, after it started.
    bool wakeOnce;
  };
  const Case cases[] = {
      {StateMachine::WAIT, "", quietPingReply(), false},
      {StateMachine::PAUSE, "", quietPingReply(), true},
      {StateMachine::SILENT_WAIT, "mode.special=1\n", pingReplyWithActions({"1"}), false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(startRegisteredAgent(c.settings, c.pingReply, {c.state}));
    answer(server(), "Reprovision", "busy", 503, "text/html");

    MachineRun& run = runMachine();
    if (c.wakeOnce) {
      ASSERT_TRUE(waitUntil([&] { return !server().requests().empty(); })) << server().root.logText();
      machine().setEvents(0, 0);
    }
    ASSERT_TRUE(parkedWaitsReach(1)) << c.state << "\n" << server().root.logText();
    const auto stopped = std::chrono::steady_clock::now();
    EXPECT_TRUE(run.stop()) << c.state << "\n" << server().root.logText();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::milliseconds(PROMPT_MS)) << c.state;
    EXPECT_EQ(logCount(server(), "Stop state machine requested"), 1u) << c.state;
  }
}

TEST_F(StateMachineStop, AStopBeforeTheFirstPassSendsNothing) {
  ASSERT_TRUE(startRegisteredAgent());
  machine().stop();

  MachineRun& run = runMachine();
  EXPECT_TRUE(waitUntil([&] { return run.finished(); }, PROMPT_MS));
  EXPECT_TRUE(server().requests().empty());
  EXPECT_TRUE(clock().waits().empty());
  EXPECT_EQ(machine().state(), StateMachine::START);
}

}  // namespace
