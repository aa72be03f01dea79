// Content-aware blocking as an administrator relies on it: the management server's
// content policy blocks payment cards written to removable storage. A file with a
// Visa number copied to an allowed stick is blocked, moved to the recovered files,
// recorded with the card masked, reported to the server and, with shadowing on,
// its copy uploaded; a file without a card passes and its verdict is kept.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "db/DbTestSupport.h"
#include "dlp/cap/PolicyDocumentFixture.h"
#include "src/dlp/cap/scanners/CapScanner.h"
#include "support/DeployedAgent.h"
#include "support/EventsLogHarness.h"
#include "support/ChildProcess.h"
#include "support/FileProbes.h"
#include "support/MountedVolume.h"
#include "support/SoapRequestReader.h"
#include "support/TestControlClient.h"
#include "support/WaitUntil.h"

namespace {

using qvp_test::DeployedAgent;
using qvp_test::RecordedRequest;
using qvp_test::textItem;

const char VISA[] = "4111111111111111";
// As the agent records a card: the first seven characters kept.
const char MASKED_VISA[] = "4111111XXXXXXXXX";

const char STICK_MOUNT[] = "/Volumes/STICK";
const char RECOVERED_FOLDER[] = "/Users/Shared/QVP/RecoveredFiles/RemovableDevices";
const char SHADOW_FOLDER[] = "/private/var/tmp/qvp/shadow";
const char DATABASE[] = "/private/etc/qvp/rights.s3db";
const char SETTINGS[] = "/private/etc/qvp/options.ini";

const char POLICY_HASH[] = "payment-cards-1";
const int BLOCKED_EVENT = 29;
const int SENT = 2;

// A shadowed file holds at least a kilobyte (the smallest size shadowed by default).
std::string paddedText(const std::string& line) {
  std::string text = "Quarterly figures for the board.\n";
  while (text.size() < 1500) text += "Nothing here is for sharing outside the finance team.\n";
  return text + line;
}

const std::string CARD_FILE = paddedText(std::string("Please charge the card ") + VISA + " for the order.\n");
const std::string CLEAN_FILE = paddedText("The new office plan and its budget were approved.\n");

// What the server sends at the agent's first ping: the content policy that blocks
// Visa cards written to removable storage, shadowing of content findings on for
// files up to a megabyte, and the event types the server wants reported.
std::string policyPing() {
  const qvp_test::PolicyDocument cards = qvp_test::PolicyDocument().policy(
      "Payment cards", {{"kind", "0"},
                        {"policy-action", "block"},
                        {"removable-storage", "block"},
                        {"content", textItem("credit-card", textItem("visa", "block"))}});
  return qvp_test::arrayItem("actions", {}) + textItem("ContentFilteringResponse", cards.items()) +
         textItem("ContentFilteringHashPolicies", POLICY_HASH) +
         qvp_test::mapItem("SettingsResponse", {{"mode.cap_shadowing", "1"}, {"shadowing.size.max", "1000"}}) +
         textItem("SettingsHash", "shadowing-on") +
         qvp_test::arrayItem("QLogListResponse", {"1", "2", "28", "29"}) + textItem("QLogListHash", "events-1");
}

// The children of each quick-log item the server received, oldest first.
std::vector<qvp_test::SoapChildren> quickLogItems(const DeployedAgent& agent) {
  std::vector<qvp_test::SoapChildren> items;
  for (const RecordedRequest& request : agent.requestsTo("QuickLogs")) {
    for (const qvp_test::SoapChildren& item : qvp_test::quickLogItemsOf(request)) items.push_back(item);
  }
  return items;
}

// "%llx" of a row id given in decimal: the name of the row's shadow copy.
std::string hexadecimal(const std::string& id) {
  char name[32];
  snprintf(name, sizeof name, "%llx", std::stoull(id));
  return name;
}

// The digits of a text, in order: a stored time as the upload names it.
std::string digitsOf(const std::string& text) {
  std::string digits;
  for (char c : text) {
    if (c >= '0' && c <= '9') digits += c;
  }
  return digits;
}

// The children of the request that ended the upload of a copy.
qvp_test::SoapChildren uploadEnd(const DeployedAgent& agent) {
  const std::vector<RecordedRequest> ends = agent.requestsTo("UploadLogEnd");
  if (ends.empty()) return {};
  TiXmlDocument document;
  document.Parse(ends.front().body.c_str());
  return qvp_test::childrenOf(qvp_test::requestElementOf(document));
}

// The server of the story: its first ping reply brings the policy; it accepts
// quick logs and shadow copies.
void playServer(DeployedAgent& agent) {
  agent.answer("Ping", policyPing());
  agent.answer("QuickLogs", textItem("quickCode", "0"));
  agent.answer("UploadLogStart", textItem("uploadId", "upload-1"));
  agent.answer("UploadLogEnd", textItem("uploadCode", "0"));
}

// The story's steps share one deployed agent and the stick's files.
class ContentBlockingStory : public ::testing::Test {
 protected:
  void SetUp() override {
    agent.reset(new DeployedAgent({"", playServer}));
    if (!agent->skipReason().empty()) GTEST_SKIP() << agent->skipReason();
    ASSERT_TRUE(agent->started()) << agent->root.logText();
  }

  std::string path(const std::string& absolutePath) const { return agent->root.path(absolutePath); }
  std::string stickPath(const std::string& name) const { return path(std::string(STICK_MOUNT) + "/" + name); }

  // The policy is in force once the settings file holds its hash: the agent
  // stores the hash after loading the policy. The server's later pings carry no
  // policy, so that nothing reloads it (and forgets the verdicts kept) meanwhile.
  bool policyInForce() {
    const bool loaded = qvp_test::waitUntil(
        [&] {
          return qvp_test::contentOf(path(SETTINGS)).find(std::string("cf_hash=") + POLICY_HASH) != std::string::npos;
        },
        qvp_test::SERVER_WAIT_MS);
    agent->answer("Ping", qvp_test::arrayItem("actions", {}));
    return loaded;
  }

  // Plugs the user's stick, which no rule denies, its volume mounted at
  // STICK_MOUNT; whether the storage filter offered it to the system.
  ::testing::AssertionResult plugAllowedStick() const {
    const qvp_test::TestControl control(path(qvp_test::TEST_CONTROL_SOCKET));
    if (!control.connect()) return ::testing::AssertionFailure() << "no test control\n" << agent->root.logText();
    const std::string plugged = control.plugUsbStick("0x0781", "0x5567", "AB12", path(STICK_MOUNT));
    if (plugged != "ok") return ::testing::AssertionFailure() << "plug: " << plugged;
    const std::string state = control.stateOf("AB12");
    if (state != "offered") return ::testing::AssertionFailure() << "the stick is " << state;
    return ::testing::AssertionSuccess();
  }

  // The file-authorization extension holds back a write of `name` to the stick
  // by `process` and asks for a verdict, as the kernel does.
  int verdictFor(const std::string& name, const std::string& code, const std::string& process = "Finder") {
    const size_t before = agent->qvpkauth.verdicts().size();
    agent->qvpkauth.queueOptionValue(qvp::QVP_CAP_KCTL_FILE_AND_PROCESS_NAME,
                                     stickPath(name) + "\n" + process + "\n" + code + std::string(1, '\0'));
    if (!agent->qvpkauth.waitForVerdicts(before + 1, 20000)) return -1;
    const qvp_platform::KernelControlPeer::Verdict verdict = agent->qvpkauth.verdicts()[before];
    EXPECT_EQ(verdict.record.c_str(), stickPath(name) + "\n" + process + "\n" + code);
    return verdict.verdict;
  }

  // The rows of blocked findings: "id|state|file name|details".
  std::string blockedRows() const {
    return qvp_test::eventRows(path(DATABASE), "event_id, event_state, file_name, file_type",
                               "where event_type = " + std::to_string(BLOCKED_EVENT));
  }

  std::unique_ptr<DeployedAgent> agent;
};

TEST_F(ContentBlockingStory, CardWrittenToAStickIsBlockedRecoveredReportedMaskedAndShadowed) {
  ASSERT_TRUE(policyInForce()) << agent->requestSummary() << agent->root.logText();

  // The stick's volume is a real file system, on which the file-authorization
  // extension sees each file written.
  const qvp_test::MountedVolume volume(path(STICK_MOUNT));
  if (!volume.refusal.empty()) GTEST_SKIP() << "no volume for the stick: " << volume.refusal;
  const qvp_platform::ClosedWriteWatch extension(agent->qvpkauth, volume.path);
  if (!extension.refusal().empty()) GTEST_SKIP() << "the extension cannot see writes: " << extension.refusal();
  ASSERT_TRUE(plugAllowedStick());

  // The user copies a file with a card onto the stick.
  const std::string blocked = stickPath("payments.txt");
  agent->root.writeFile("/Users/user/payments.txt", CARD_FILE);
  const qvp_test::RunResult copied = qvp_test::runToEnd("/bin/cp", {path("/Users/user/payments.txt"), blocked});
  ASSERT_EQ(copied.exitCode, 0) << copied.output;
  ASSERT_TRUE(agent->qvpkauth.waitForVerdicts(1, 20000)) << agent->root.logText();
  const qvp_platform::KernelControlPeer::Verdict verdict = agent->qvpkauth.verdicts()[0];
  EXPECT_EQ(verdict.record.c_str(), blocked + "\ncp\n2");
  ASSERT_EQ(verdict.verdict, 1) << "a card written to removable storage is blocked";

  // The file leaves the stick for the recovered files, whole and private.
  const std::string recovered = path(std::string(RECOVERED_FOLDER) + "/payments.txt");
  EXPECT_FALSE(qvp_test::exists(blocked));
  EXPECT_TRUE(qvp_test::contentOf(recovered) == CARD_FILE) << "not recovered whole\n" << agent->root.logText();
  struct stat status;
  ASSERT_EQ(lstat(recovered.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);

  // One row of the blocked finding, the card masked, reaching the server as a
  // quick log.
  std::string rows;
  ASSERT_TRUE(qvp_test::waitUntil([&] { return !(rows = blockedRows()).empty(); }, 10000)) << agent->root.logText();
  const std::string id = rows.substr(0, rows.find('|'));
  EXPECT_NE(rows.find("|" + blocked + "|credit-card"), std::string::npos) << rows;
  EXPECT_NE(rows.find(MASKED_VISA), std::string::npos) << rows;
  EXPECT_EQ(rows.find(VISA), std::string::npos) << rows;

  qvp_test::SoapChildren reported;
  ASSERT_TRUE(qvp_test::waitUntil(
      [&] {
        for (const qvp_test::SoapChildren& item : quickLogItems(*agent)) {
          if (qvp_test::textOf(item, "EvtType") == std::to_string(BLOCKED_EVENT)) reported = item;
        }
        return !reported.empty();
      },
      qvp_test::SERVER_WAIT_MS))
      << agent->requestSummary();
  EXPECT_EQ(qvp_test::textOf(reported, "FileName"), blocked);
  EXPECT_NE(qvp_test::textOf(reported, "FileNameType").find(MASKED_VISA), std::string::npos)
      << qvp_test::textOf(reported, "FileNameType");
  for (const RecordedRequest& request : agent->requestsTo("QuickLogs")) {
    EXPECT_EQ(request.body.find(VISA), std::string::npos) << "the card leaves the computer masked";
  }

  // With shadowing on, the recovered file is copied for the server under the
  // row's id, and the row is marked sent.
  const std::string shadow = path(std::string(SHADOW_FOLDER) + "/" + hexadecimal(id));
  ASSERT_TRUE(qvp_test::waitUntil([&] { return qvp_test::contentOf(shadow) == CARD_FILE; }, 15000))
      << agent->root.logText();
  ASSERT_TRUE(qvp_test::waitUntil(
      [&] { return blockedRows().find(id + "|" + std::to_string(SENT) + "|") == 0; }, qvp_test::SERVER_WAIT_MS))
      << blockedRows();
  const std::string eventTime = qvp_test::eventRows(path(DATABASE), "event_time", "where event_id = " + id);
  ASSERT_EQ(agent->stop(), 0);

  // The copy of a sent row goes at the agent's next upload of its logs, the
  // first of which comes as the daemon starts (the next in a minute or more).
  ASSERT_TRUE(agent->restart());
  ASSERT_TRUE(agent->started()) << agent->root.logText();
  ASSERT_TRUE(agent->waitForRequest("UploadLogEnd", [](const RecordedRequest&) { return true; }))
      << agent->requestSummary() << agent->root.logText();
  EXPECT_EQ(agent->requestsTo("UploadLogStart").size(), 1u) << agent->requestSummary();
  size_t parts = 0;
  for (const RecordedRequest& request : agent->server.requests()) {
    if (request.body.find("UploadLogPutPacket") == std::string::npos) continue;
    ++parts;
    EXPECT_NE(request.body.find(CARD_FILE), std::string::npos) << "the part carries the blocked file whole";
    EXPECT_NE(request.body.find("upload-1"), std::string::npos);
  }
  EXPECT_EQ(parts, 1u) << agent->requestSummary();
  const qvp_test::SoapChildren end = uploadEnd(*agent);
  EXPECT_EQ(qvp_test::textOf(end, "m:uploadId"), "upload-1");
  EXPECT_EQ(qvp_test::textOf(end, "m:Filename"), digitsOf(eventTime) + "*" + blocked);
  EXPECT_EQ(qvp_test::textOf(end, "m:EventType"), std::to_string(BLOCKED_EVENT));
  // The server ties the copy to the event it was told of.
  EXPECT_EQ(qvp_test::textOf(end, "m:LogId"), qvp_test::textOf(reported, "LogId"));
  // Sent and uploaded, copy and row are gone.
  ASSERT_TRUE(qvp_test::waitUntil([&] { return !qvp_test::exists(shadow) && blockedRows().empty(); }))
      << blockedRows();

  ASSERT_EQ(agent->stop(), 0);
}

TEST_F(ContentBlockingStory, CleanFileOnAnAllowedStickPassesAndItsVerdictIsKept) {
  ASSERT_TRUE(policyInForce()) << agent->requestSummary() << agent->root.logText();
  ASSERT_TRUE(plugAllowedStick());
  // Its volume counts as an allowed device once the agent has handled the
  // connection, which it does before reporting it to the server.
  ASSERT_TRUE(qvp_test::waitUntil(
      [&] {
        for (const qvp_test::SoapChildren& item : quickLogItems(*agent)) {
          if (qvp_test::textOf(item, "EvtType") == "1" && qvp_test::textOf(item, "SerialNo") == "AB12") return true;
        }
        return false;
      },
      qvp_test::SERVER_WAIT_MS))
      << agent->requestSummary();

  // A clean file copied to the stick passes and stays there.
  const std::string notes = stickPath("notes.txt");
  agent->root.writeFile(std::string(STICK_MOUNT) + "/notes.txt", CLEAN_FILE);
  ASSERT_EQ(verdictFor("notes.txt", "2"), 0);
  EXPECT_TRUE(qvp_test::contentOf(notes) == CLEAN_FILE) << "the clean file stays on the stick";

  // Another request for the file, as applications make them on the stick's
  // files, finds the verdict kept for the file as it was when last judged.
  ASSERT_EQ(verdictFor("notes.txt", "0"), 0) << "judged and kept";
  // A card put in with the modification time set back is no longer the content
  // judged (its size and change time differ): it is judged afresh and found.
  struct stat before;
  ASSERT_EQ(stat(notes.c_str(), &before), 0);
  agent->root.writeFile(std::string(STICK_MOUNT) + "/notes.txt", CARD_FILE);
  const timespec unchanged[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, notes.c_str(), unchanged, 0), 0);
  ASSERT_EQ(verdictFor("notes.txt", "0"), 1) << "a changed file is scanned again, whatever its time says";

  // Only that last judgement found anything.
  std::string rows;
  ASSERT_TRUE(qvp_test::waitUntil([&] { return !(rows = blockedRows()).empty(); }, 10000));
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 1) << rows;
  EXPECT_NE(rows.find("|" + notes + "|"), std::string::npos) << rows;

  ASSERT_EQ(agent->stop(), 0);
}

}  // namespace
