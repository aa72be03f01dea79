#include "src/base/server/LogsUpload.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "db/DbTestSupport.h"
#include "src/base/server/Registration.h"
#include "src/util/ShellCommand.h"
#include "support/EventsLogHarness.h"
#include "support/ServerConversation.h"
#include "support/WaitUntil.h"

namespace {

using qvp::LogsUpload;
using qvp_test::CannedReply;
using qvp_test::RecordedRequest;
using qvp_test::ServerConversation;
using qvp_test::soapReply;
using qvp_test::textItem;

const char DATABASE_FILE[] = "/private/etc/qvp/rights.s3db";
const char REGISTER_PATH[] = "/wsf/webservice.php";
const char ROW_COLUMNS[] =
    "event_type, event_time, event_state, device_type, vendor_id, product_id, serial_number, device_right, "
    "vendor_name, product_name, computer_name, user_name, file_name, file_size, file_type, device_size, event_data, "
    "field_size, file_hash";
// The default "completelogupload" of ten minutes.
const unsigned DEFAULT_WAIT_MS = 600000;

// Stands in for the wait between passes: records each wait and holds it until the
// test lets it run out, or until the wake event is released (a stop) - so a test
// decides when the next pass comes and never waits minutes.
class PassGate {
 public:
  LogsUpload::Wait wait() {
    return [this](qvp::TimedMutex& wake, unsigned milliseconds) {
      std::unique_lock<std::mutex> guard(mutex_);
      requested_.push_back(milliseconds);
      const size_t ticket = requested_.size();
      while (released_ < ticket) {
        guard.unlock();
        // Short slices, so that a stop is seen at once.
        if (wake.timedLock(10)) return true;
        guard.lock();
      }
      return false;
    };
  }

  // Whether the thread has begun its `count`th wait, i.e. finished that many passes.
  bool reached(size_t count) {
    return qvp_test::waitUntil([this, count] { return waits() >= count; }, 20000);
  }
  // The current wait runs out: the next pass begins.
  void release() {
    std::lock_guard<std::mutex> guard(mutex_);
    ++released_;
  }
  // Lets every wait run out, so that a thread that missed its stop still ends.
  void releaseAll() {
    std::lock_guard<std::mutex> guard(mutex_);
    released_ = static_cast<size_t>(-1);
  }
  size_t waits() {
    std::lock_guard<std::mutex> guard(mutex_);
    return requested_.size();
  }
  std::vector<unsigned> requested() {
    std::lock_guard<std::mutex> guard(mutex_);
    return requested_;
  }

 private:
  std::mutex mutex_;
  std::vector<unsigned> requested_;
  size_t released_ = 0;
};

// The agent in conversation with a server played by an HTTPS peer, and its logs
// upload thread running with a gate for its waits.
struct UploadThread {
  explicit UploadThread(const std::string& settings = "") : server(settings) {}
  ~UploadThread() { stopAndJoin(); }

  LogsUpload& upload() { return server.agent().logsUpload(); }
  std::string dbPath() const { return server.root.path(DATABASE_FILE); }

  // The context's client presents the test's client certificate.
  void giveClientCertificate() {
    const qvp_test::TestCertificates& certificates = server.peer.certificates();
    server.agent().serverClient()->initCertData(certificates.clientPem, certificates.clientPassPhrase);
  }
  void acceptQuickLogs() const { server.answer(soapReply("QuickLogs", textItem("quickCode", "0"))); }
  // A row of `type` in `state`.
  void insert(int type, int state) const {
    qvp_test::runSqliteTool(dbPath(), std::string("pragma busy_timeout=5000; insert into events_log (") + ROW_COLUMNS +
                                          ") values (" + std::to_string(type) + ", '2024-03-05 14:07:09', " +
                                          std::to_string(state) +
                                          ", 1, 1921, 21863, 'AB12', 1, 'SanDisk', 'Cruzer', 'mac', 'ann', '/f', 1, "
                                          "'', 0, '', 190, '');");
  }
  // "type|state" of every row, oldest first.
  std::string rows() const { return qvp_test::eventRows(dbPath(), "event_type, event_state"); }

  // The server functions called so far, for failure messages.
  std::string functions() const {
    std::string names;
    for (const std::string& name : qvp_test::functionsOf(server.requests())) names += name + " ";
    return names;
  }
  std::vector<RecordedRequest> quickLogRequests() const {
    std::vector<RecordedRequest> found;
    for (const RecordedRequest& request : server.requests()) {
      if (qvp_test::functionOf(request) == "QuickLogs") found.push_back(request);
    }
    return found;
  }

  void start() {
    upload().setWait(gate.wait());
    startWithOwnWait();
  }
  void startWithOwnWait() {
    thread = std::thread([this] {
      result = upload().run(&server.agent());
      ended = true;
    });
  }
  // Whether run() ended within a few seconds of the stop.
  bool stopAndJoin() {
    if (!thread.joinable()) return true;
    upload().stop();
    const bool endedByStop = qvp_test::waitUntil([this] { return ended.load(); }, 5000);
    gate.releaseAll();
    thread.join();
    return endedByStop;
  }

  ServerConversation server;
  PassGate gate;
  std::thread thread;
  std::atomic<bool> ended{false};
  int result = -1;
};

// ---------------------------------------------------------------------------
// Passes and waits

TEST(LogsUploadThread, WaitsTheSetIntervalAfterEachPassAndRereadsItOnRefresh) {
  const struct {
    const char* settings;
    unsigned firstWaitMs;
  } cases[] = {
      {"", DEFAULT_WAIT_MS},
      {"completelogupload=0\n", 60000},
      {"completelogupload=10\n", 600000},
      {"completelogupload=3\n", 180000},
      {"completelogupload=-5\n", 60000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    UploadThread t(c.settings);
    ASSERT_TRUE(t.server.ready());
    t.upload().setUploadPermitted(false);
    t.start();
    ASSERT_TRUE(t.gate.reached(1));
    // A new value counts from the next wait on, once the settings are read again.
    t.server.agent().options().setOptionInt("completelogupload", 1, false);
    t.upload().refreshLogUploadInterval();
    t.gate.release();
    ASSERT_TRUE(t.gate.reached(2));
    EXPECT_EQ(t.gate.requested(), (std::vector<unsigned>{c.firstWaitMs, 60000}));
    EXPECT_TRUE(t.stopAndJoin());
    EXPECT_EQ(t.result, 0);
  }
}

TEST(LogsUploadThread, StopDuringAWaitEndsItWithoutAnotherPass) {
  UploadThread t;
  ASSERT_TRUE(t.server.ready());
  t.giveClientCertificate();
  t.acceptQuickLogs();
  t.upload().setUploadPermitted(true);
  t.insert(1, qvp::EVENT_STATE_FAILED);
  t.start();
  ASSERT_TRUE(t.gate.reached(1));
  ASSERT_EQ(t.quickLogRequests().size(), 1u) << t.functions();

  // A row that another pass would send.
  t.insert(2, qvp::EVENT_STATE_FAILED);
  EXPECT_TRUE(t.stopAndJoin());
  EXPECT_EQ(t.gate.waits(), 1u);
  EXPECT_EQ(t.quickLogRequests().size(), 1u);
  EXPECT_EQ(t.rows(), "2|3\n");
  EXPECT_TRUE(t.server.logHas("DEBUG  Stop logs upload requested")) << t.server.root.logText();
  // The copy of the client goes with the thread.
  EXPECT_EQ(t.upload().clientCopiesMade(), 1u);
}

TEST(LogsUploadThread, StopEndsTheWakeEventsOwnWaitAtOnce) {
  UploadThread t;
  ASSERT_TRUE(t.server.ready());
  t.upload().setUploadPermitted(false);
  t.startWithOwnWait();
  ASSERT_TRUE(qvp_test::waitUntil([&t] { return t.server.logHas("Waiting for 600 seconds"); }));
  EXPECT_TRUE(t.stopAndJoin()) << "the ten-minute wait did not end with the stop";
}

TEST(LogsUploadThread, StopBeforeTheThreadRunsMeansNoPass) {
  UploadThread t;
  ASSERT_TRUE(t.server.ready());
  t.giveClientCertificate();
  t.upload().setUploadPermitted(true);
  t.upload().stop();
  t.start();
  ASSERT_TRUE(qvp_test::waitUntil([&t] { return t.ended.load(); }));
  EXPECT_EQ(t.gate.waits(), 0u);
  EXPECT_EQ(t.upload().clientCopiesMade(), 0u);
}

// ---------------------------------------------------------------------------
// The first pass and the server conversation's decision

// The daemon starts the logs upload after the server conversation, but either
// may run first: rows kept failed from the last run go as soon as uploads are
// permitted, not one interval later.
TEST(LogsUploadThread, FirstPassWaitsForTheDecisionAndUploadsAsSoonAsItComes) {
  UploadThread t;
  ASSERT_TRUE(t.server.ready());
  t.giveClientCertificate();
  t.acceptQuickLogs();
  t.insert(1, qvp::EVENT_STATE_FAILED);
  t.startWithOwnWait();
  ASSERT_TRUE(qvp_test::waitUntil(
      [&t] { return t.server.logHas("DEBUG  Waiting for the server conversation to decide on uploads"); }));
  // The server thread comes late.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(t.quickLogRequests().empty());
  t.upload().setUploadPermitted(true);

  ASSERT_TRUE(qvp_test::waitUntil([&t] { return t.quickLogRequests().size() == 1; }, 10000))
      << t.functions() << t.server.root.logText();
  EXPECT_TRUE(qvp_test::waitUntil([&t] { return t.rows().empty(); })) << t.rows();
  EXPECT_FALSE(t.server.logHas("Waiting for 600 seconds")) << t.server.root.logText();
  EXPECT_TRUE(t.stopAndJoin());
}

TEST(LogsUploadThread, FirstPassWaitEndsWithARefusalAStopOrTheInterval) {
  const struct {
    const char* what;
    bool refuse;
    bool stop;
    size_t passes;
    const char* logged;
  } cases[] = {
      {"uploads not permitted", true, false, 1, "DEBUG  Waiting for 600 seconds"},
      {"stopped before a decision", false, true, 0, "DEBUG  Stop logs upload requested"},
      {"no decision within the interval", false, false, 1,
       "WARN   No upload decision from the server conversation within 600 seconds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UploadThread t;
    ASSERT_TRUE(t.server.ready());
    t.giveClientCertificate();
    t.acceptQuickLogs();
    t.insert(1, qvp::EVENT_STATE_FAILED);
    t.start();
    // The decision is waited for as long as one interval between passes.
    ASSERT_TRUE(t.gate.reached(1));
    EXPECT_EQ(t.gate.requested(), (std::vector<unsigned>{DEFAULT_WAIT_MS}));
    if (c.refuse) t.upload().setUploadPermitted(false);
    if (c.stop) t.upload().stop();
    if (!c.refuse && !c.stop) t.gate.release();
    if (c.passes > 0) {
      ASSERT_TRUE(t.gate.reached(2));
    }
    EXPECT_TRUE(t.stopAndJoin());
    EXPECT_EQ(t.gate.waits(), 1 + c.passes);
    EXPECT_TRUE(t.server.logHas(c.logged)) << t.server.root.logText();
    EXPECT_TRUE(t.quickLogRequests().empty());
    EXPECT_EQ(t.rows(), "1|3\n");
  }
}

// ---------------------------------------------------------------------------
// When a pass uploads

TEST(LogsUploadThread, WithoutPermissionOrCertificateNoClientCopyIsMade) {
  const struct {
    const char* what;
    bool permitted;
    bool certificate;
  } cases[] = {
      {"uploads not permitted", false, true},
      {"no client certificate", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UploadThread t;
    ASSERT_TRUE(t.server.ready());
    // Only the state machine permits uploads; the context does not.
    EXPECT_FALSE(t.upload().uploadPermitted());
    if (c.certificate) t.giveClientCertificate();
    t.acceptQuickLogs();
    t.upload().setUploadPermitted(c.permitted);
    t.upload().setClientChanged(true);
    t.insert(1, qvp::EVENT_STATE_FAILED);
    t.insert(1, qvp::EVENT_STATE_SENT);
    t.start();
    ASSERT_TRUE(t.gate.reached(1));
    t.gate.release();
    ASSERT_TRUE(t.gate.reached(2));

    EXPECT_EQ(t.upload().clientCopiesMade(), 0u);
    EXPECT_TRUE(t.quickLogRequests().empty());
    EXPECT_EQ(t.rows(), "1|3\n1|2\n");
    // The change is kept for the pass that makes a copy.
    EXPECT_TRUE(t.upload().clientChanged());
    EXPECT_TRUE(t.server.logHas("DEBUG  Waiting for 600 seconds")) << t.server.root.logText();
    EXPECT_TRUE(t.stopAndJoin());
  }
}

TEST(LogsUploadThread, PassSendsFailedRowsAgainAndDeletesSentRows) {
  UploadThread t;
  ASSERT_TRUE(t.server.ready());
  t.giveClientCertificate();
  t.acceptQuickLogs();
  t.upload().setUploadPermitted(true);
  t.insert(1, qvp::EVENT_STATE_FAILED);
  t.insert(2, qvp::EVENT_STATE_SENT);
  // Notified rows are the server thread's to send.
  t.insert(3, qvp::EVENT_STATE_NOTIFIED);
  t.insert(4, qvp::EVENT_STATE_FAILED);
  t.start();
  ASSERT_TRUE(t.gate.reached(1));

  std::vector<RecordedRequest> sent = t.quickLogRequests();
  ASSERT_EQ(sent.size(), 1u) << t.functions();
  EXPECT_EQ(qvp_test::countOf(sent[0].body, "<m:item>"), 2u) << sent[0].body;
  EXPECT_TRUE(sent[0].clientCertificate);
  EXPECT_EQ(sent[0].clientSubject, t.server.peer.certificates().clientSubject);
  EXPECT_EQ(t.rows(), "3|1\n");
  EXPECT_FALSE(t.server.logHas("Waiting for")) << t.server.root.logText();

  // A later failure is sent by the next pass, through the same copy.
  t.insert(5, qvp::EVENT_STATE_FAILED);
  t.gate.release();
  ASSERT_TRUE(t.gate.reached(2));
  sent = t.quickLogRequests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(qvp_test::countOf(sent[1].body, "<m:item>"), 1u) << sent[1].body;
  EXPECT_EQ(t.rows(), "3|1\n");
  EXPECT_EQ(t.upload().clientCopiesMade(), 1u);
  EXPECT_TRUE(t.stopAndJoin());
}

TEST(LogsUploadThread, RefusedUploadLeavesRowsFailedForTheNextPass) {
  UploadThread t;
  ASSERT_TRUE(t.server.ready());
  t.giveClientCertificate();
  t.server.answerNothing();
  t.upload().setUploadPermitted(true);
  t.insert(1, qvp::EVENT_STATE_FAILED);
  t.start();
  ASSERT_TRUE(t.gate.reached(1));
  EXPECT_EQ(t.quickLogRequests().size(), 1u) << t.functions();
  EXPECT_EQ(t.rows(), "1|3\n");

  t.acceptQuickLogs();
  t.gate.release();
  ASSERT_TRUE(t.gate.reached(2));
  EXPECT_EQ(t.quickLogRequests().size(), 2u);
  EXPECT_EQ(t.rows(), "");
  EXPECT_TRUE(t.stopAndJoin());
}

// ---------------------------------------------------------------------------
// The thread's own client

// A second client certificate from the peer's CA, in the stored form (certificate
// and encrypted key in one file, Base64 in one line) the server issues.
struct RenewedCertificate {
  std::string base64;
  std::string subject = "commonName=QVP Renewed Client";
};

// Its standard error is left out: openssl reports its progress there.
bool run(const std::vector<std::string>& arguments, std::string* output = nullptr) {
  std::vector<const char*> argv = {"/bin/sh", "-c", "exec \"$@\" 2>/dev/null", "sh"};
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  std::string printed;
  const int status = qvp::runSynchronousCommand(argv.data(), [&printed](const char* piece) { printed += piece; });
  if (output != nullptr) *output = printed;
  return status == 0;
}

RenewedCertificate renewedCertificate(const ServerConversation& server) {
  const std::string folder = server.root.path("/peer/certificates");
  const std::string pass = "pass:" + server.peer.certificates().clientPassPhrase;
  const std::string key = folder + "/renewed.key";
  const std::string request = folder + "/renewed.csr";
  const std::string certificate = folder + "/renewed.pem";
  RenewedCertificate renewed;
  std::string keyText;
  std::string certificateText;
  if (!run({"/usr/bin/openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-aes-256-cbc",
            "-pass", pass, "-out", key}) ||
      !run({"/usr/bin/openssl", "req", "-new", "-config", folder + "/openssl.cnf", "-subj", "/CN=QVP Renewed Client",
            "-key", key, "-passin", pass, "-out", request}) ||
      !run({"/usr/bin/openssl", "x509", "-req", "-in", request, "-CA", folder + "/ca.pem", "-CAkey", folder + "/ca.key",
            "-set_serial", "4242", "-days", "365", "-extfile", folder + "/openssl.cnf", "-extensions", "client", "-out",
            certificate}) ||
      !run({"/bin/cat", certificate, key}, &certificateText)) {
    return renewed;
  }
  server.root.writeFile("/renewed-with-key.pem", certificateText);
  run({"/usr/bin/base64", "-w0", server.root.path("/renewed-with-key.pem")}, &renewed.base64);
  return renewed;
}

TEST(LogsUploadThread, PassAfterARegistrationPresentsTheNewCertificate) {
  UploadThread t;
  ASSERT_TRUE(t.server.ready());
  const RenewedCertificate renewed = renewedCertificate(t.server);
  ASSERT_FALSE(renewed.base64.empty());
  t.giveClientCertificate();
  t.acceptQuickLogs();
  t.upload().setUploadPermitted(true);
  t.upload().setClientChanged(true);
  t.insert(1, qvp::EVENT_STATE_FAILED);
  t.start();
  ASSERT_TRUE(t.gate.reached(1));
  // The first copy answers the change that was pending.
  EXPECT_FALSE(t.upload().clientChanged());
  ASSERT_EQ(t.quickLogRequests().size(), 1u) << t.functions();
  EXPECT_EQ(t.quickLogRequests()[0].clientSubject, t.server.peer.certificates().clientSubject);

  // The server thread registers again and is issued another certificate.
  CannedReply registered;
  registered.contentType = qvp_test::SOAP_CONTENT_TYPE;
  registered.body = soapReply("Register", textItem("certificate", renewed.base64) +
                                              textItem("password", t.server.peer.certificates().clientPassPhrase));
  t.server.peer.setReply(REGISTER_PATH, registered);
  ASSERT_TRUE(qvp::qvpRegisterComputer(t.server.agent())) << t.server.root.logText();
  ASSERT_TRUE(t.upload().clientChanged());

  t.insert(2, qvp::EVENT_STATE_FAILED);
  t.gate.release();
  ASSERT_TRUE(t.gate.reached(2));
  const std::vector<RecordedRequest> sent = t.quickLogRequests();
  ASSERT_EQ(sent.size(), 2u) << t.functions();
  EXPECT_TRUE(sent[1].clientCertificate);
  EXPECT_EQ(sent[1].clientSubject, renewed.subject);
  EXPECT_FALSE(t.upload().clientChanged());
  EXPECT_EQ(t.upload().clientCopiesMade(), 2u);
  EXPECT_TRUE(t.stopAndJoin());
}

}  // namespace
