#include "src/base/server/PingServer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tinyxml.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "db/DbTestSupport.h"
#include "dlp/cap/PolicyDocumentFixture.h"
#include "src/base/CapScanCallback.h"
#include "src/base/DaemonGlobals.h"
#include "src/util/ProgramLocation.h"
#include "src/util/ShellCommand.h"
#include "support/EventsLogHarness.h"
#include "support/NotifierListener.h"
#include "support/ServerConversation.h"
#include "support/TextPatterns.h"
#include "support/TransferCounters.h"
#include "support/WaitUntil.h"

namespace {

using qvp_test::arrayItem;
using qvp_test::childrenOf;
using qvp_test::countOf;
using qvp_test::mapItem;
using qvp_test::namesOf;
using qvp_test::NotifierListener;
using qvp_test::requestElementOf;
using qvp_test::ServerConversation;
using qvp_test::soapReply;
using qvp_test::textItem;
using qvp_test::textOf;

const char SETTINGS_FILE[] = "/private/etc/qvp/options.ini";
const char DATABASE_FILE[] = "/private/etc/qvp/rights.s3db";
const char BUNDLED_UNINSTALLER[] = "/Library/Varnholt/Drelvane/DrelvaneClient.app/Contents/MacOS/remove-qvp";
const char UNINSTALLER[] = "/Library/Varnholt/Drelvane/remove-qvp";
const char UNINSTALL_CALLS[] = "/uninstall.calls";
// Written once per deploy job the rights list's worker takes up.
const char DEPLOY_DONE[] = "Dequeued disk unmount/eject job";

std::string pingReply(const std::string& items) { return soapReply("Ping", items); }

// A reply that carries the ping map and nothing the agent acts on.
std::string plainPingReply() { return pingReply(arrayItem("actions", {"1", "2"})); }

struct PingOutcome {
  bool answered = false;
  std::string actions;
  bool changed = false;
};

PingOutcome ping(ServerConversation& server) {
  PingOutcome outcome;
  outcome.actions = "left over";
  outcome.answered = qvp::qvpPingServer(outcome.actions, server.agent(), outcome.changed);
  return outcome;
}

std::string setting(ServerConversation& server, const char* key, const char* absent = "<absent>") {
  std::string value;
  server.agent().options().getOptionString(key, value, absent);
  return value;
}

long countIn(const std::vector<std::string>& texts, const std::string& text) {
  return std::count(texts.begin(), texts.end(), text);
}

size_t logCount(const ServerConversation& server, const std::string& text) {
  return countOf(server.root.logText(), text);
}

// One file counted by the agent's quota, so that a clear shows in "transfers.db".
void countOneFile(ServerConversation& server) {
  qvp_test::countOneApplicationFile(server.agent().options(), server.agent().transferQuota());
}
// The stored file counters: "0|0|0" once a clear stored them, empty before.
std::string storedFileCounters(const ServerConversation& server) {
  return qvp_test::storedFileCounters(server.root.path("/private/etc/qvp"));
}

// The process-wide state a ping may leave behind, cleared around every test.
class PingFixture : public ::testing::Test {
 protected:
  void SetUp() override { resetProcessState(); }
  void TearDown() override { resetProcessState(); }
  static void resetProcessState() {
    qvp::g_isServerUninstallInProgress = false;
    qvp::detail::resetTrayIconStateForTesting();
  }
};

using PingBody = PingFixture;
using PingOfflineIndicator = PingFixture;
using PingCommands = PingFixture;
using PingReplyHandling = PingFixture;
using SilentPing = PingFixture;

// ---------------------------------------------------------------------------
// The request body

bool isWellFormedXml(const ServerConversation& server, const std::string& text) {
  server.root.writeFile("/request.xml", text);
  const std::string file = server.root.path("/request.xml");
  const char* const argv[] = {"/usr/bin/xmllint", "--noout", file.c_str(), nullptr};
  return qvp::runSynchronousCommand(argv, qvp::NoopReader()) == 0;
}

const char HASH_SETTINGS[] =
    "hash_settings=h-settings\nhash_rights=h-rights\nhash_logs=h-logs\nhash_qlogs=h-qlogs\nhash_wlist=h-wlist\n"
    "cf_hash=h-cf\nsdr_hash=h-sdr\nsdr_obj_hash=h-sdr-obj\nhash_network_share_whitelist=h-shares\n";

TEST_F(PingBody, NamesTheComputerAndEveryPolicyHashInOrder) {
  ServerConversation server(HASH_SETTINGS);
  ASSERT_TRUE(server.ready());
  // The start forgets the hashes of content policy, rules and list that it
  // does not find stored (a first start makes the database): set once it runs.
  for (const auto& [key, hash] : {std::pair<const char*, const char*>{"cf_hash", "h-cf"},
                                  {"hash_rights", "h-rights"}, {"hash_wlist", "h-wlist"}}) {
    server.agent().options().setOptionString(key, hash, false);
  }
  server.answer(plainPingReply());
  ASSERT_TRUE(ping(server).answered) << server.root.logText();

  const std::vector<qvp_test::RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(isWellFormedXml(server, requests[0].body)) << requests[0].body;
  TiXmlDocument document;
  document.Parse(requests[0].body.c_str());
  const TiXmlElement* request = requestElementOf(document);
  ASSERT_NE(request, nullptr) << requests[0].body;
  EXPECT_EQ(request->ValueStr(), "m:Ping");

  const auto children = childrenOf(request);
  EXPECT_EQ(
      namesOf(children),
      (std::vector<std::string>{"m:User", "m:LocalTime", "m:ClientVersion", "m:sie_hash_settings", "m:sie_hash_rights",
                                "m:sie_hash_logs_list", "m:sie_hash_qlogs_list", "m:machinename", "m:hash_wlist",
                                "m:mac_address", "m:workgroup", "m:domain", "m:cf_hash", "m:sdr_hash", "m:sdr_obj_hash",
                                "m:AdditionalData", "m:Users", "m:hash_network_share_whitelist"}));
  const std::pair<const char*, const char*> fixedTexts[] = {
      {"m:ClientVersion", "1.8.1.3"},
      {"m:sie_hash_settings", "h-settings"},
      {"m:sie_hash_rights", "h-rights"},
      {"m:sie_hash_logs_list", "h-logs"},
      {"m:sie_hash_qlogs_list", "h-qlogs"},
      {"m:hash_wlist", "h-wlist"},
      {"m:cf_hash", "h-cf"},
      {"m:sdr_hash", "h-sdr"},
      {"m:sdr_obj_hash", "h-sdr-obj"},
      {"m:hash_network_share_whitelist", "h-shares"},
      {"m:Users", ""},
      {"m:mac_address", "02-fc-00-00-00-01"},
  };
  for (const auto& element : fixedTexts) EXPECT_EQ(textOf(children, element.first), element.second) << element.first;
  EXPECT_TRUE(qvp_test::matchesPattern(textOf(children, "m:LocalTime"),
                                       "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}-[0-9]{2}-[0-9]{2}"))
      << textOf(children, "m:LocalTime");

  // The user ends with the domain, or the workgroup when there is none.
  const std::string workgroup = textOf(children, "m:workgroup");
  const std::string domain = textOf(children, "m:domain");
  EXPECT_TRUE(workgroup.empty() != domain.empty()) << "exactly one of them: '" << workgroup << "' '" << domain << "'";
  const std::string user = textOf(children, "m:User");
  const std::string place = "/" + (domain.empty() ? workgroup : domain);
  ASSERT_GE(user.size(), place.size());
  EXPECT_EQ(user.substr(user.size() - place.size()), place) << user;
  EXPECT_TRUE(textOf(children, "m:machinename").find('/') != std::string::npos)
      << "the computer name with its SID: " << textOf(children, "m:machinename");
}

TEST_F(PingBody, ReportsDataAtRestProgressOnlyWithAJobManager) {
  ServerConversation server;
  ASSERT_TRUE(server.ready());
  server.answer(plainPingReply());
  ASSERT_TRUE(ping(server).answered);

  // Two data-at-rest events wait to be sent; a sent one and another type do not count.
  qvp_test::runSqliteTool(server.root.path(DATABASE_FILE),
                          "insert into events_log(event_type, event_time, field_size) values (31, 0, 0);"
                          "insert into events_log(event_type, event_time, field_size) values (32, 0, 0);"
                          "insert into events_log(event_type, event_time, field_size, event_state)"
                          " values (31, 0, 0, 2);"
                          "insert into events_log(event_type, event_time, field_size) values (1, 0, 0);");
  server.agent().wakeTheScanJobManager("/f/", "hash-1", cf::capScanCallback, false, false, false);
  ASSERT_NE(server.agent().scanJobManager(), nullptr);
  ASSERT_TRUE(ping(server).answered);

  const std::vector<qvp_test::RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::vector<std::vector<std::string>> expected = {
      {"m:ipAddress", "m:ipAddresses"},
      {"m:ipAddress", "m:ipAddresses", "m:SdrProgress", "m:SdrLogsCount"},
  };
  for (size_t i = 0; i < requests.size(); ++i) {
    TiXmlDocument document;
    document.Parse(requests[i].body.c_str());
    const TiXmlElement* request = requestElementOf(document);
    ASSERT_NE(request, nullptr) << requests[i].body;
    const auto children = childrenOf(request);
    const TiXmlElement* additional = request->FirstChildElement("m:AdditionalData");
    ASSERT_NE(additional, nullptr) << requests[i].body;
    EXPECT_EQ(namesOf(childrenOf(additional)), expected[i]) << "ping " << i + 1;
    EXPECT_EQ(children.size(), 18u) << "ping " << i + 1;
  }
  TiXmlDocument document;
  document.Parse(requests[1].body.c_str());
  ASSERT_NE(requestElementOf(document), nullptr);
  const auto additional = childrenOf(requestElementOf(document)->FirstChildElement("m:AdditionalData"));
  EXPECT_EQ(textOf(additional, "m:SdrProgress"), "100.0") << "no job in hand";
  EXPECT_EQ(textOf(additional, "m:SdrLogsCount"), "2");
  EXPECT_EQ(logCount(server, "SDR logs to upload: 2, scanProgress is 100.0"), 1u);
}

TEST_F(PingBody, ReportsTheProgressOfARunningDataAtRestJob) {
  ServerConversation server;
  ASSERT_TRUE(server.ready());
  server.answer(plainPingReply());
  // Each scan of a real job waits 10 ms first: 300 files keep it busy for seconds.
  for (int i = 0; i < 300; ++i) server.root.writeFile("/Users/ann/f" + std::to_string(i) + ".txt", "plain\n");
  const std::string folder = server.root.path("/private/etc/qvp/");
  qvp_test::PolicyDocument order;
  order.global("sdr_action", "2").global("sdr_scan_id", "scan-1").policy(
      "Cards", {{"kind", "0"},
                {"policy-action", "report"},
                {"content", qvp_test::soapItem("credit-card", qvp_test::soapItem("visa", "report"))}});
  qvp_test::storeReply(folder + "sdr.db", qvp_test::familyReply("Reprovision", "DataRestResponse", order));
  server.agent().wakeTheScanJobManager(folder.c_str(), "hash-1", cf::capScanCallback, false, false, false);
  qvp::ScanJobManager* jobs = server.agent().scanJobManager();
  ASSERT_NE(jobs, nullptr);
  ASSERT_TRUE(jobs->isBusy());

  ASSERT_TRUE(ping(server).answered);
  const bool stillBusy = jobs->isBusy();
  const std::vector<qvp_test::RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  TiXmlDocument document;
  document.Parse(requests[0].body.c_str());
  ASSERT_NE(requestElementOf(document), nullptr);
  const auto additional = childrenOf(requestElementOf(document)->FirstChildElement("m:AdditionalData"));
  const double progress = std::stod(textOf(additional, "m:SdrProgress"));
  EXPECT_GE(progress, 1.0);
  if (stillBusy) {
    EXPECT_LT(progress, 100.0) << "the job was under way throughout the ping";
  }
}

// ---------------------------------------------------------------------------
// The offline indicator

TEST_F(PingOfflineIndicator, ShownOnceWhileTheServerFailsAndHiddenOnceItAnswers) {
  struct Failure {
    const char* name;
    void (*apply)(const ServerConversation&);
    const char* logged;
  };
  const Failure failures[] = {
      {"a 503 of another content type",
       [](const ServerConversation& server) { server.answer("busy", 503, "text/html"); },
       "HTTP code 503, not 200 ignoring reply"},
      {"no reply", [](const ServerConversation& server) { server.answerNothing(); },
       "HTTP code 0, not 200 ignoring reply"},
  };
  for (const Failure& failure : failures) {
    SCOPED_TRACE(failure.name);
    resetProcessState();
    ServerConversation server;
    ASSERT_TRUE(server.ready());
    NotifierListener notifier;

    failure.apply(server);
    EXPECT_FALSE(ping(server).answered);
    EXPECT_FALSE(ping(server).answered);
    EXPECT_EQ(notifier.requests(), std::vector<std::string>{"sie_no_network:0"});
    EXPECT_EQ(logCount(server, failure.logged), 2u);
    EXPECT_EQ(setting(server, "last_connected"), "<absent>");

    server.answer(plainPingReply());
    EXPECT_TRUE(ping(server).answered);
    EXPECT_TRUE(ping(server).answered);
    EXPECT_EQ(notifier.requests(), (std::vector<std::string>{"sie_no_network:0", "sie_no_network:1"}));
  }
}

TEST_F(PingOfflineIndicator, AnUndeliveredTextIsSentAgainNextTime) {
  ServerConversation server;
  ASSERT_TRUE(server.ready());
  server.answerNothing();
  EXPECT_FALSE(ping(server).answered) << "no notifier listens yet";

  NotifierListener notifier;
  EXPECT_FALSE(ping(server).answered);
  EXPECT_EQ(notifier.requests(), std::vector<std::string>{"sie_no_network:0"});
}

TEST_F(PingOfflineIndicator, SwitchesOnlyOnAChange) {
  qvp_test::TempRoot root;
  NotifierListener notifier;
  qvp::showTrayIcon(false);
  qvp::showTrayIcon(true);
  qvp::showTrayIcon(true);
  qvp::showTrayIcon(false);
  qvp::showTrayIcon(false);
  EXPECT_EQ(notifier.requests(), (std::vector<std::string>{"sie_no_network:0", "sie_no_network:1"}));
}

// ---------------------------------------------------------------------------
// Commands of the reply

const char RECORDING_UNINSTALLER[] =
    "#!/bin/sh\n"
    "printf '%s %s\\n' \"$0\" \"$*\" >> \"$QVP_ROOT/uninstall.calls\"\n";

TEST_F(PingCommands, OnlyTheNumberOneUninstalls) {
  struct Case {
    const char* text;
    bool uninstalls;
  };
  const Case cases[] = {{"1", true}, {"0", false}, {"2", false}, {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("uninstall '") + c.text + "'");
    resetProcessState();
    ServerConversation server("protect=1\n");
    ASSERT_TRUE(server.ready());
    server.root.writeFile(BUNDLED_UNINSTALLER, RECORDING_UNINSTALLER, 0755);
    server.root.writeFile(UNINSTALLER, RECORDING_UNINSTALLER, 0755);
    server.answer(pingReply(arrayItem("actions", {"1"}) + textItem("uninstall", c.text)));

    EXPECT_TRUE(ping(server).answered);
    EXPECT_EQ(qvp::g_isServerUninstallInProgress.load(), c.uninstalls);
    const std::string settingsFile = server.root.readFile(SETTINGS_FILE);
    if (c.uninstalls) {
      EXPECT_EQ(setting(server, "protect"), "<absent>");
      EXPECT_EQ(settingsFile.find("protect="), std::string::npos) << "the removal is committed:\n" << settingsFile;
      const std::string program = qvp::isServiceAppBundle() ? BUNDLED_UNINSTALLER : UNINSTALLER;
      // The detached script runs on its own time: wait for its whole line.
      ASSERT_TRUE(qvp_test::waitUntil(
          [&] {
            return server.root.exists(UNINSTALL_CALLS) && !server.root.readFile(UNINSTALL_CALLS).empty() &&
                   server.root.readFile(UNINSTALL_CALLS).back() == '\n';
          },
          20000));
      EXPECT_EQ(server.root.readFile(UNINSTALL_CALLS), server.root.path(program) + " server_uninstall\n");
      EXPECT_EQ(logCount(server, "Received an uninstall command, trying to uninstall the QVP client"), 1u);
      EXPECT_EQ(logCount(server, "Failed to start the uninstall process."), 0u);
    } else {
      EXPECT_EQ(setting(server, "protect"), "1");
      EXPECT_NE(settingsFile.find("protect=1"), std::string::npos);
      EXPECT_EQ(logCount(server, "Received an uninstall command"), 0u);
      EXPECT_FALSE(server.root.exists(UNINSTALL_CALLS));
    }
  }
}

TEST_F(PingCommands, AnUninstallerThatCannotStartIsLoggedAndThePingGoesOn) {
  ServerConversation server("protect=1\n");
  ASSERT_TRUE(server.ready());
  server.answer(
      pingReply(arrayItem("actions", {"1"}) + textItem("uninstall", "1") + textItem("clearTransferredData", "1")));
  countOneFile(server);
  EXPECT_TRUE(ping(server).answered);
  EXPECT_TRUE(qvp::g_isServerUninstallInProgress.load());
  EXPECT_EQ(logCount(server, "Failed to start the uninstall process."), 1u) << server.root.logText();
  EXPECT_EQ(storedFileCounters(server), "0|0|0\n") << "the later commands still apply";
}

TEST_F(PingCommands, OnlyTheExactTextOneClearsTheDatabase) {
  struct Case {
    const char* text;
    const char* rowsLeft;
  };
  const Case cases[] = {{"1", "0\n"}, {"01", "1\n"}, {"true", "1\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("clearDatabase '") + c.text + "'");
    ServerConversation server;
    ASSERT_TRUE(server.ready());
    const std::string dbFile = server.root.path(DATABASE_FILE);
    qvp_test::runSqliteTool(dbFile, "insert into events_log(event_type, event_time, field_size) values (1, 0, 0);");
    server.answer(pingReply(arrayItem("actions", {"1"}) + textItem("clearDatabase", c.text)));

    EXPECT_TRUE(ping(server).answered);
    EXPECT_EQ(qvp_test::runSqliteTool(dbFile, "select count(*) from events_log;"), c.rowsLeft);
  }
}

TEST_F(PingCommands, AnyTextClearsTheTransferredData) {
  struct Case {
    const char* items;
    int clears;
  };
  const Case cases[] = {
      {"<item><key>clearTransferredData</key><value>0</value></item>", 1},
      {"<item><key>clearTransferredData</key><value>yes</value></item>", 1},
      {"<item><key>clearTransferredData</key><value></value></item>", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.items);
    ServerConversation server;
    ASSERT_TRUE(server.ready());
    ASSERT_TRUE(qvp_test::waitUntil([&] { return logCount(server, DEPLOY_DONE) >= 1; })) << "the start-up deploy";
    const size_t deploysBefore = logCount(server, DEPLOY_DONE);
    server.agent().scannersPool().setBlockAllTransfers(true);
    countOneFile(server);
    server.answer(pingReply(arrayItem("actions", {"1"}) + c.items));

    EXPECT_TRUE(ping(server).answered);
    EXPECT_EQ(storedFileCounters(server), c.clears == 1 ? "0|0|0\n" : "");
    EXPECT_EQ(server.agent().scannersPool().blockAllTransfers(), c.clears == 0);
    EXPECT_EQ(logCount(server, "Action: 'clearTransferredData' received"), static_cast<size_t>(c.clears));
    if (c.clears == 1) {
      EXPECT_TRUE(qvp_test::waitUntil([&] { return logCount(server, DEPLOY_DONE) > deploysBefore; }))
          << "the rights are deployed again";
    }
  }
}

TEST_F(PingCommands, UpgradesOnlyForThePathAndLogsTheOtherKeys) {
  ServerConversation server;
  ASSERT_TRUE(server.ready());
  server.answer(
      pingReply(arrayItem("actions", {"1"}) + mapItem("updates", {{"channel", "beta"}, {"path", "/upgrades/1.8.2"}})));

  EXPECT_TRUE(ping(server).answered);
  const std::string log = server.root.logText();
  EXPECT_EQ(countOf(log, "INFO   found an updates command."), 1u) << log;
  EXPECT_EQ(countOf(log, "Update command: channel -> beta"), 1u);
  EXPECT_EQ(countOf(log, "Update command: path -> /upgrades/1.8.2"), 1u);
  EXPECT_EQ(countOf(log, "Starting an upgrade with path:"), 1u);
  EXPECT_EQ(countOf(log, "Starting an upgrade with path: /upgrades/1.8.2"), 1u);
  EXPECT_EQ(countOf(log, "ERROR  Upgrade failed."), 1u);
  EXPECT_LT(log.find("Update command: channel"), log.find("Update command: path")) << "in reply order";
}

TEST_F(PingCommands, NoUpdatesMapLogsNothingOfUpdates) {
  ServerConversation server;
  ASSERT_TRUE(server.ready());
  server.answer(plainPingReply());
  EXPECT_TRUE(ping(server).answered);
  EXPECT_EQ(logCount(server, "found an updates command."), 0u);
}

// ---------------------------------------------------------------------------
// The reply as a whole

TEST_F(PingReplyHandling, ReturnsTheActionsAndMarksTheTimeWithoutSaving) {
  ServerConversation server;
  ASSERT_TRUE(server.ready());
  server.answer(pingReply(arrayItem("actions", {"1", "2", "12"})));
  const long long before = time(nullptr);

  const PingOutcome outcome = ping(server);
  EXPECT_TRUE(outcome.answered);
  EXPECT_EQ(outcome.actions, "1|2|12");
  EXPECT_FALSE(outcome.changed);
  EXPECT_EQ(logCount(server, "Found actions list: \"1|2|12\""), 1u);
  const long long connected = std::stoll(setting(server, "last_connected", "0"));
  EXPECT_GE(connected, before);
  EXPECT_LE(connected, static_cast<long long>(time(nullptr)));
  EXPECT_EQ(server.root.readFile(SETTINGS_FILE).find("last_connected"), std::string::npos) << "not committed";
}

TEST_F(PingReplyHandling, AMissingActionsArrayIsLoggedAndTheOtherItemsApply) {
  ServerConversation server;
  ASSERT_TRUE(server.ready());
  server.answer(pingReply(textItem("clearTransferredData", "1")));
  countOneFile(server);

  const PingOutcome outcome = ping(server);
  EXPECT_TRUE(outcome.answered);
  EXPECT_EQ(outcome.actions, "");
  EXPECT_EQ(logCount(server, "ERROR  Actions array not found in the ping response"), 1u);
  EXPECT_EQ(logCount(server, "Found actions list"), 0u);
  EXPECT_EQ(storedFileCounters(server), "0|0|0\n");
  EXPECT_NE(setting(server, "last_connected"), "<absent>");
}

// An item whose value holds elements nested `levels` deep.
std::string nestedElements(size_t levels) {
  std::string value;
  for (size_t i = 0; i < levels; ++i) value += "<x>";
  for (size_t i = 0; i < levels; ++i) value += "</x>";
  return textItem("deep", value);
}

// An item with `count` attributes.
std::string manyAttributes(size_t count) {
  std::string item = "<item";
  for (size_t i = 0; i < count; ++i) item += " a" + std::to_string(i) + "=\"1\"";
  return item + "><key>k</key><value>v</value></item>";
}

TEST_F(PingReplyHandling, AReplyWithoutAPingMapIsNoAnswer) {
  struct Case {
    const char* name;
    std::string reply;
    const char* logged;
  };
  const Case cases[] = {
      {"no items", pingReply(""), "ERROR  Return ping map not found"},
      {"another function's map", soapReply("SilentPing", textItem("mode", "1")), "ERROR  Return ping map not found"},
      {"broken XML", "<a><b></a>", "ERROR  Failed to parse response XML"},
      // Refused before the parser sees them: it would recurse past the stack, or
      // compare every attribute with every other one for minutes.
      {"nested 100,000 deep", pingReply(nestedElements(100000)),
       "ERROR  Reply to Ping refused unparsed: elements nested deeper than 256"},
      {"100,000 attributes", pingReply(manyAttributes(100000)),
       "ERROR  Reply to Ping refused unparsed: an element with more than 32 attributes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerConversation server;
    ASSERT_TRUE(server.ready());
    server.answer(c.reply);
    const PingOutcome outcome = ping(server);
    EXPECT_FALSE(outcome.answered);
    EXPECT_EQ(outcome.actions, "");
    EXPECT_FALSE(outcome.changed);
    EXPECT_EQ(logCount(server, c.logged), 1u) << server.root.logText();
    EXPECT_EQ(setting(server, "last_connected"), "<absent>");
  }
}

TEST_F(PingReplyHandling, PolicyPartsAppliedWithoutANewRegistrationReportAChange) {
  ServerConversation server;
  ASSERT_TRUE(server.ready());
  NotifierListener notifier;
  server.answer(pingReply(arrayItem("actions", {"1", "12"}) + mapItem("SettingsResponse", {{"ping_interval", "77"}}) +
                          textItem("SettingsHash", "h-new")));

  const PingOutcome outcome = ping(server);
  EXPECT_TRUE(outcome.answered);
  EXPECT_EQ(setting(server, "hash_settings"), "h-new");
  EXPECT_TRUE(outcome.changed);
  EXPECT_EQ(outcome.actions, "") << "nothing is left to do";
  EXPECT_EQ(countIn(notifier.requests(), "sie_get_rights:0"), 1);
}

TEST_F(PingReplyHandling, ARequestToRegisterAgainKeepsItsActionAndReportsNoChange) {
  ServerConversation server;
  ASSERT_TRUE(server.ready());
  NotifierListener notifier;
  server.answer(pingReply(arrayItem("actions", {"5"}) + mapItem("SettingsResponse", {{"ping_interval", "77"}}) +
                          textItem("SettingsHash", "h-new")));

  const PingOutcome outcome = ping(server);
  EXPECT_TRUE(outcome.answered);
  EXPECT_EQ(setting(server, "hash_settings"), "h-new") << "the parts are applied all the same";
  EXPECT_FALSE(outcome.changed);
  EXPECT_EQ(outcome.actions, "5");
  EXPECT_EQ(countIn(notifier.requests(), "sie_get_rights:0"), 0);
}

// ---------------------------------------------------------------------------
// A stored configuration that the start cannot read

using PingAfterUnreadStore = PingFixture;

const char SETTINGS_FOLDER[] = "/private/etc/qvp";
const char CONTENT_POLICY_FILE[] = "/private/etc/qvp/reprovision.db";
// SQL that inserts 600 rows made from `v` = 1..600 with `select`.
std::string sixHundredRows(const std::string& insert) {
  return "WITH RECURSIVE n(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM n WHERE v < 600) " + insert + " FROM n;";
}

// The agent's database below `root`, with `rows` inserted into `table`, whose
// last page is then damaged as a failing disk would damage it; the file before
// the damage goes to `whole` when given.
void storeDamagedTable(qvp_test::TempRoot& root, const std::string& rows, const std::string& table,
                       std::string* whole = nullptr) {
  qvp_test::makeDirectories(root.path(SETTINGS_FOLDER));
  { qvp::DbConnection schema(root.path(DATABASE_FILE)); }
  qvp_test::runSqliteTool(root.path(DATABASE_FILE), rows);
  if (whole != nullptr) *whole = qvp_test::databaseFileBytes(root.path(DATABASE_FILE));
  ASSERT_TRUE(qvp_test::damageLastPageOfTable(root.path(DATABASE_FILE), table)) << table;
}

// One deny rule for each of the vendors 1 to 600's USB sticks.
void storeDamagedRules(qvp_test::TempRoot& root, std::string* whole = nullptr) {
  storeDamagedTable(root,
                    sixHundredRows("INSERT INTO device_rights SELECT 1, v, 0, '', 0, 0, '', 0, '', 0, '', 0"),
                    "device_rights", whole);
}

// Settings of an agent whose events log keeps integrity failures, with `hash`
// ("key=value") stored.
std::string keepingIntegrityFailures(const std::string& hash) { return "filter_ql=35\n" + hash + "\n"; }

// The text the request `index` sent in its element `name`.
std::string sentText(const ServerConversation& server, size_t index, const std::string& name) {
  const std::vector<qvp_test::RecordedRequest> requests = server.requests();
  if (index >= requests.size()) return "<no request " + std::to_string(index) + ">";
  TiXmlDocument document;
  document.Parse(requests[index].body.c_str());
  return textOf(childrenOf(requestElementOf(document)), name);
}

// The details of the integrity-failure events stored, one line each.
std::string integrityEvents(const ServerConversation& server) {
  return qvp_test::eventRows(server.root.path(DATABASE_FILE), "file_name, file_type", " WHERE event_type = 35");
}

int stickRight(ServerConversation& server, unsigned vendor) {
  return server.agent().rightsList().rightForDevice(DEVICE_TYPE_USB_STORAGE, vendor, 0x1, "S1");
}

TEST_F(PingAfterUnreadStore, RightsAreAskedForAgainAndInForceOnceTheServerSendsThem) {
  ServerConversation server(keepingIntegrityFailures("hash_rights=h-rules"),
                            [](qvp_test::TempRoot& root) { storeDamagedRules(root); });
  ASSERT_TRUE(server.ready());
  EXPECT_EQ(stickRight(server, 5), DEVICE_RIGHT_ALLOW) << "no rule is in force before the server answers";
  EXPECT_EQ(integrityEvents(server),
            "Device rights|The stored rules cannot be read: no rules are in force until they are read or the server "
            "sends them again\n");

  server.answer(pingReply(arrayItem("RightsResponse", {textItem("devicetypeid", "1") + textItem("devicevid", "5") +
                                                       textItem("devicepid", "0") + textItem("rightid", "0")}) +
                          textItem("RightsHash", "h-new")));
  ASSERT_TRUE(ping(server).answered) << server.root.logText();
  EXPECT_EQ(sentText(server, 0, "m:sie_hash_rights"), "") << "the server sends rules when the hash differs";
  EXPECT_EQ(stickRight(server, 5), DEVICE_RIGHT_DENY);
  // The damaged table takes none of them: the hash names the rules stored, so
  // they are asked for again until they are.
  EXPECT_EQ(logCount(server, "ERROR  The reply's device rights were not stored whole; their hash is not taken"), 1u)
      << server.root.logText();

  server.answer(plainPingReply());
  ASSERT_TRUE(ping(server).answered);
  EXPECT_EQ(sentText(server, 1, "m:sie_hash_rights"), "");
  EXPECT_EQ(stickRight(server, 5), DEVICE_RIGHT_DENY) << "the rules stay in force";
  EXPECT_EQ(countOf(integrityEvents(server), "\n"), 1u) << "one event for the failure, none per ping";
}

// A lock or a disk that gives the table back later: the next ping reads the
// rules again before it reports their hash, and deploys them as the start would.
TEST_F(PingAfterUnreadStore, RulesThatCanBeReadLaterAreReadAgainBeforeThePing) {
  std::string whole;
  ServerConversation server(keepingIntegrityFailures("hash_rights=h-rules"), [&whole](qvp_test::TempRoot& root) { storeDamagedRules(root, &whole); });
  ASSERT_TRUE(server.ready());
  ASSERT_EQ(stickRight(server, 5), DEVICE_RIGHT_ALLOW);
  server.answer(plainPingReply());
  ASSERT_TRUE(ping(server).answered);
  EXPECT_EQ(stickRight(server, 5), DEVICE_RIGHT_ALLOW) << "still damaged";
  EXPECT_EQ(countOf(integrityEvents(server), "\n"), 1u) << "one event for the failure, none per try";
  ASSERT_TRUE(qvp_test::waitUntil([&] { return logCount(server, DEPLOY_DONE) >= 1; })) << "the start-up deploy";
  const size_t deploysBefore = logCount(server, DEPLOY_DONE);

  ASSERT_TRUE(qvp_test::restoreDatabaseFile(server.root.path(DATABASE_FILE), whole));
  ASSERT_TRUE(ping(server).answered);
  EXPECT_EQ(stickRight(server, 5), DEVICE_RIGHT_DENY) << "read again without the server";
  EXPECT_EQ(stickRight(server, 600), DEVICE_RIGHT_DENY);
  EXPECT_TRUE(server.logHas("INFO   The stored device rights were read on a later try: 600 rules in force"))
      << server.root.logText();
  EXPECT_TRUE(qvp_test::waitUntil([&] { return logCount(server, DEPLOY_DONE) > deploysBefore; }))
      << "the rules go to the kernel extension";
}

TEST_F(PingAfterUnreadStore, WhiteListIsAskedForAgainAndInForceOnceTheServerSendsIt) {
  ServerConversation server(keepingIntegrityFailures("hash_wlist=h-list"), [](qvp_test::TempRoot& root) {
    storeDamagedTable(root,
                      sixHundredRows("INSERT INTO file_rights (item_type, item_name, item_data, access_right) "
                                     "SELECT 1, 'stored-' || v || '.pdf', 'data', 1"),
                      "file_rights");
  });
  ASSERT_TRUE(server.ready());
  EXPECT_EQ(server.agent().fileWhiteList().size(), 0u);
  EXPECT_EQ(integrityEvents(server),
            "Authorized files|The stored list cannot be read: none is in force until the server sends it again\n");

  server.answer(pingReply(arrayItem("WhiteListResponse", {"<item>report.pdf</item><item>d1</item>"}) +
                          textItem("WhiteListHash", "h-new")));
  ASSERT_TRUE(ping(server).answered) << server.root.logText();
  EXPECT_EQ(sentText(server, 0, "m:hash_wlist"), "");
  EXPECT_EQ(server.agent().fileWhiteList().size(), 1u);
  // The hash names the list stored, and the damaged table takes none: the
  // list in force is asked for again until it is stored.
  EXPECT_EQ(setting(server, "hash_wlist"), "<absent>");
}

// A database or table made anew at the start holds none of the rules or the
// list that the hashes kept from before name: both are asked for again.
TEST_F(PingAfterUnreadStore, RulesAndListOfATableMadeAnewAreAskedForAgain) {
  const std::pair<const char*, const char*> losses[] = {
      {"no database", ""},
      {"tables dropped", "DROP TABLE device_rights; DROP TABLE file_rights;"},
      {"tables of another layout",
       "DROP TABLE device_rights; CREATE TABLE device_rights (device_type INTEGER); "
       "DROP TABLE file_rights; CREATE TABLE file_rights (item_name TEXT);"},
  };
  for (const auto& [loss, sql] : losses) {
    SCOPED_TRACE(loss);
    const std::string change = sql;
    ServerConversation server(keepingIntegrityFailures("hash_rights=h-rules\nhash_wlist=h-list"),
                              [&change](qvp_test::TempRoot& root) {
                                if (change.empty()) return;
                                qvp_test::makeDirectories(root.path(SETTINGS_FOLDER));
                                { qvp::DbConnection schema(root.path(DATABASE_FILE)); }
                                qvp_test::runSqliteTool(root.path(DATABASE_FILE), change);
                              });
    ASSERT_TRUE(server.ready());
    server.answer(plainPingReply());
    ASSERT_TRUE(ping(server).answered);
    EXPECT_EQ(sentText(server, 0, "m:sie_hash_rights"), "");
    EXPECT_EQ(sentText(server, 0, "m:hash_wlist"), "");
    EXPECT_EQ(integrityEvents(server),
              "Device rights|The stored rules are gone: no rules are in force until the server sends them again\n"
              "Authorized files|The stored list is gone: none is in force until the server sends it again\n");
  }
}

// Stores a content policy that does not load in the way `damage` names.
void storeDamagedContentPolicy(qvp_test::TempRoot& root, const std::string& damage) {
  qvp_test::prepareForPolicyLoads(root);
  const std::string path = root.path(CONTENT_POLICY_FILE);
  const std::string reply = qvp_test::familyReply(
      "Ping", "ContentFilteringResponse", qvp_test::PolicyDocument().policyOfKind("Stored", "0"));
  if (damage == "no encrypted reply") {
    root.writeFile(CONTENT_POLICY_FILE, std::string(4000, '\x5a'), 0600);
  } else if (damage == "cut short") {
    qvp_test::storeReply(path, reply);
    const std::string stored = qvp_test::readStoredFile(path);
    root.writeFile(CONTENT_POLICY_FILE, stored.substr(0, stored.size() / 2 / 16 * 16), 0600);
  } else if (damage == "another key") {
    qvp_test::storeReplyWithOpenssl(path, reply, "00112233445566778899aabbccddeeff");
  } else if (damage == "a folder") {
    qvp_test::makeDirectories(path);
  } else if (damage == "a FIFO") {
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  } else if (damage == "a link") {
    qvp_test::storeReply(root.path("/elsewhere.db"), reply);
    ASSERT_EQ(symlink(root.path("/elsewhere.db").c_str(), path.c_str()), 0);
  }
}

TEST_F(PingAfterUnreadStore, ContentPolicyIsAskedForAgainAndInForceOnceTheServerSendsIt) {
  for (const char* damage : {"no encrypted reply", "cut short", "another key", "a folder", "a FIFO", "a link"}) {
    SCOPED_TRACE(damage);
    ServerConversation server(keepingIntegrityFailures("cf_hash=h-cf"),
                              [damage](qvp_test::TempRoot& root) { storeDamagedContentPolicy(root, damage); });
    ASSERT_TRUE(server.ready());
    EXPECT_TRUE(server.agent().scannerConfig().empty());
    EXPECT_EQ(integrityEvents(server),
              "Content policy|The stored policies cannot be read: none is in force until the server sends them "
              "again\n")
        << server.root.logText();
    EXPECT_FALSE(server.agent().scannerConfig().reload());
    EXPECT_EQ(countOf(integrityEvents(server), "\n"), 1u) << "one event until a load succeeds";
    if (std::string(damage) == "a folder") qvp_test::removeTree(server.root.path(CONTENT_POLICY_FILE));

    server.answer(pingReply(qvp_test::soapItem("ContentFilteringResponse",
                                               qvp_test::PolicyDocument().policyOfKind("Sent", "0").items()) +
                            textItem("ContentFilteringHashPolicies", "h-new")));
    ASSERT_TRUE(ping(server).answered);
    EXPECT_EQ(sentText(server, 0, "m:cf_hash"), "");
    EXPECT_EQ(qvp_test::loadedPolicyNames(server.agent().scannerConfig()), std::vector<std::string>{"Sent"})
        << server.root.logText();
    EXPECT_EQ(setting(server, "cf_hash"), "h-new");
    EXPECT_EQ(countOf(integrityEvents(server), "\n"), 1u);
  }
}

// A stored document that no longer loads while another is in force: the
// policies in force stay, and the hash, which names the stored document, is
// forgotten so that the server sends it again; told once.
TEST_F(PingAfterUnreadStore, APolicyInForceStaysAndTheUnreadDocumentIsAskedForAgain) {
  ServerConversation server(keepingIntegrityFailures(""), [](qvp_test::TempRoot& root) {
    qvp_test::prepareForPolicyLoads(root);
    qvp_test::storeReply(root.path(CONTENT_POLICY_FILE),
                         qvp_test::familyReply("Ping", "ContentFilteringResponse",
                                               qvp_test::PolicyDocument().policyOfKind("Stored", "0")));
  });
  ASSERT_TRUE(server.ready());
  ASSERT_EQ(qvp_test::loadedPolicyNames(server.agent().scannerConfig()), std::vector<std::string>{"Stored"});
  server.agent().options().setOptionString("cf_hash", "h-cf", false);
  server.root.writeFile(CONTENT_POLICY_FILE, std::string(4000, '\x5a'), 0600);

  EXPECT_FALSE(server.agent().scannerConfig().reload());
  EXPECT_FALSE(server.agent().scannerConfig().reload());
  EXPECT_EQ(qvp_test::loadedPolicyNames(server.agent().scannerConfig()), std::vector<std::string>{"Stored"});
  EXPECT_EQ(setting(server, "cf_hash"), "<absent>");
  EXPECT_EQ(countOf(integrityEvents(server), "none is in force"), 0u);
  EXPECT_EQ(countOf(integrityEvents(server), "The stored policies cannot be read: the 1 policies in force stay"), 1u)
      << integrityEvents(server);
}

// A document the server sends that does not load whole (one policy damaged,
// or the list of policies itself) is not what its hash names: the hash is not
// taken, so the next ping asks for the policies again. With policies in force
// they stay; with none, the readable ones are put in force.
TEST_F(PingAfterUnreadStore, ASentDocumentThatDoesNotLoadWholeLeavesItsHashUntaken) {
  const std::string other = qvp_test::PolicyDocument().policyOfKind("Other", "0").items();
  struct Case {
    const char* name;
    bool storedBefore;
    std::string sent;
    std::vector<std::string> inForce;
  } cases[] = {
      {"a damaged policy, policies in force", true, qvp_test::soapItem("Guard", "garbage") + other, {"Stored"}},
      {"a list of policies of text, policies in force", true, "garbage", {"Stored"}},
      {"a damaged policy, nothing in force", false, qvp_test::soapItem("Guard", "garbage") + other, {"Other"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerConversation server(keepingIntegrityFailures(c.storedBefore ? "cf_hash=h-cf" : ""),
                              [&c](qvp_test::TempRoot& root) {
                                qvp_test::prepareForPolicyLoads(root);
                                if (!c.storedBefore) return;
                                qvp_test::storeReply(
                                    root.path(CONTENT_POLICY_FILE),
                                    qvp_test::familyReply("Ping", "ContentFilteringResponse",
                                                          qvp_test::PolicyDocument().policyOfKind("Stored", "0")));
                              });
    ASSERT_TRUE(server.ready());
    server.answer(pingReply(qvp_test::soapItem("ContentFilteringResponse", c.sent) +
                            textItem("ContentFilteringHashPolicies", "h-damaged")));
    ASSERT_TRUE(ping(server).answered);
    EXPECT_EQ(qvp_test::loadedPolicyNames(server.agent().scannerConfig()), c.inForce) << server.root.logText();
    EXPECT_EQ(setting(server, "cf_hash"), "<absent>");
    EXPECT_EQ(countOf(integrityEvents(server), "Content policies|"), 1u) << integrityEvents(server);

    server.answer(plainPingReply());
    ASSERT_TRUE(ping(server).answered);
    EXPECT_EQ(sentText(server, 1, "m:cf_hash"), "") << "the server is asked for the policies again";
  }
}

// Nothing stored and no hash known to the server: nothing was lost.
TEST_F(PingAfterUnreadStore, AFirstStartWithNothingStoredReportsNothing) {
  ServerConversation server(keepingIntegrityFailures(""));
  ASSERT_TRUE(server.ready());
  EXPECT_EQ(integrityEvents(server), "") << server.root.logText();
}

TEST(PingActions, FindsAnActionAmongTheListedNumbers) {
  struct Case {
    const char* actions;
    bool registerAgain;
  };
  const Case cases[] = {
      {"1|5|12", true}, {"5", true},  {"15", false},    {"", false},      {" 5", true},  {"5|", true},
      {"|5", true},     {"05", true}, {"1|2|3", false}, {"55|50", false}, {"-5", false}, {"5x", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qvp::qvpPingActionIsSet(c.actions, qvp::QVP_ACTION_REGISTER_AGAIN), c.registerAgain)
        << "'" << c.actions << "'";
  }
}

// ---------------------------------------------------------------------------
// Silent ping

std::string silentPingReply(const std::string& items) { return soapReply("SilentPing", items); }

TEST_F(SilentPing, SendsAnEmptyRequestAndKeepsANewMode) {
  struct Case {
    const char* stored;  // "key=value" line, or empty
    const char* replied;
    int mode;
    const char* logged;  // empty: no change is logged
    const char* savedLine;
  };
  const Case cases[] = {
      {"mode.special=1\n", "1", 1, "", "mode.special=1"},
      {"mode.special=1\n", "0", 0, "INFO   Silent mode changed from 1 to  0", "mode.special=0"},
      {"", "2", 2, "INFO   Silent mode changed from 0 to  2", "mode.special=2"},
      {"", "0", 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stored) + " replied " + c.replied);
    ServerConversation server(c.stored);
    ASSERT_TRUE(server.ready());
    server.answer(silentPingReply(textItem("mode", c.replied)));
    int mode = -1;
    EXPECT_TRUE(qvp::qvpSilentPingServer(server.agent(), mode));
    EXPECT_EQ(mode, c.mode);
    EXPECT_EQ(logCount(server, "Silent mode changed"), std::string(c.logged).empty() ? 0u : 1u);
    if (*c.logged != '\0') {
      EXPECT_EQ(logCount(server, c.logged), 1u) << server.root.logText();
    }
    const std::string settingsFile = server.root.readFile(SETTINGS_FILE);
    if (*c.savedLine != '\0') {
      EXPECT_NE(settingsFile.find(c.savedLine), std::string::npos) << "committed at once:\n" << settingsFile;
    } else {
      EXPECT_EQ(settingsFile.find("mode.special"), std::string::npos) << settingsFile;
    }

    const std::vector<qvp_test::RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    TiXmlDocument document;
    document.Parse(requests[0].body.c_str());
    const TiXmlElement* request = requestElementOf(document);
    ASSERT_NE(request, nullptr) << requests[0].body;
    EXPECT_EQ(request->ValueStr(), "m:SilentPing");
    EXPECT_EQ(request->FirstChild(), nullptr) << "no children";
  }
}

TEST_F(SilentPing, AReplyWithoutAModeChangesNothing) {
  struct Case {
    const char* name;
    std::string reply;
    int status;
    const char* contentType;
    const char* logged;
  };
  const Case cases[] = {
      {"a 503", "busy", 503, "text/html", "ERROR  HTTP code 503, not 200 ignoring reply"},
      {"broken XML", "<a><b></a>", 200, qvp_test::SOAP_CONTENT_TYPE, "ERROR  Failed to parse response XML"},
      {"nested 100,000 deep", silentPingReply(nestedElements(100000)), 200, qvp_test::SOAP_CONTENT_TYPE,
       "ERROR  Reply to SilentPing refused unparsed: elements nested deeper than 256"},
      {"a Ping map", soapReply("Ping", textItem("mode", "0")), 200, qvp_test::SOAP_CONTENT_TYPE,
       "ERROR  Return SilentPing map not found"},
      {"no mode", silentPingReply(textItem("other", "0")), 200, qvp_test::SOAP_CONTENT_TYPE,
       "ERROR  Next mode value not found in the ping response"},
      {"a mode inside an element", silentPingReply(textItem("mode", "<b>0</b>")), 200, qvp_test::SOAP_CONTENT_TYPE,
       "ERROR  Reply to SilentPing refused: the item \"mode\" holds the element \"b\" where text belongs"},
      {"a mode after a comment", silentPingReply(textItem("mode", "<!--x-->0")), 200, qvp_test::SOAP_CONTENT_TYPE,
       "ERROR  Reply to SilentPing refused: the item \"mode\" holds a comment inside its text"},
      {"a mode that is no number", silentPingReply(textItem("mode", "garbage")), 200, qvp_test::SOAP_CONTENT_TYPE,
       "ERROR  Reply to SilentPing refused: its mode \"garbage\" is no number; the mode stays"},
      {"a mode with a blank", silentPingReply(textItem("mode", " 1")), 200, qvp_test::SOAP_CONTENT_TYPE,
       "ERROR  Reply to SilentPing refused: its mode \" 1\" is no number; the mode stays"},
      {"a mode given twice", silentPingReply(textItem("mode", "1") + textItem("mode", "0")), 200,
       qvp_test::SOAP_CONTENT_TYPE, "ERROR  Reply to SilentPing refused: the return map holds the key \"mode\" twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerConversation server("mode.special=1\n");
    ASSERT_TRUE(server.ready());
    server.answer(c.reply, c.status, c.contentType);
    int mode = -1;
    EXPECT_FALSE(qvp::qvpSilentPingServer(server.agent(), mode));
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(logCount(server, c.logged), 1u) << server.root.logText();
    EXPECT_EQ(setting(server, "mode.special"), "1");
    EXPECT_NE(server.root.readFile(SETTINGS_FILE).find("mode.special=1"), std::string::npos);
  }
}

TEST_F(SilentPing, ADeadServerIsNoAnswer) {
  ServerConversation server("mode.special=1\n");
  ASSERT_TRUE(server.ready());
  server.answerNothing();
  int mode = -1;
  EXPECT_FALSE(qvp::qvpSilentPingServer(server.agent(), mode));
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(logCount(server, "ERROR  HTTP code 0, not 200 ignoring reply"), 1u);
  EXPECT_EQ(setting(server, "mode.special"), "1");
}

}  // namespace
