// Discovery and data at rest, as an administrator relies on it: the management
// server orders a data-at-rest job over a folder of documents; the agent reports
// the files that hold card numbers; the server answers with an action on each of
// them, and the agent encrypts or quarantines exactly those files, reports every
// result and leaves the other documents as they were.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "db/DbTestSupport.h"
#include "dlp/cap/PolicyDocumentFixture.h"
#include "dlp/cap/data_at_rest/ContainerTestSupport.h"
#include "support/DeployedAgent.h"
#include "support/FileProbes.h"
#include "support/SoapRequestReader.h"
#include "support/WaitUntil.h"

namespace {

using qvp_test::DeployedAgent;
using qvp_test::RecordedRequest;
using qvp_test::SoapChildren;

const char DOCUMENTS[] = "/Users/ann/Documents";
const char QUARANTINE[] = "/Users/Shared/QVP/QuarantinedFiles";
const char SCAN_ID[] = "scan-e2e-4";
const char POLICY_HASH[] = "sdr-policy-e2e";
const char OBJECTS_HASH[] = "sdr-objects-e2e";
const char ENCRYPT[] = "1";
const char QUARANTINE_ACTION[] = "4";
const char PYTHON[] = "/usr/bin/python3";
const int DOCUMENT_MODE = 0640;
const int DOCUMENT_COUNT = 20;

// A document of the folder: its place below DOCUMENTS, its text, and the action
// the server orders for it when the job finds a card in it (none for the rest).
struct Document {
  std::string name;
  std::string text;
  std::string action;
  // The card number it holds, empty for none.
  std::string card;
};

std::string cardMemo(const std::string& card) {
  return "The quarterly meeting covered the budget.\nCard on file: " + card + ", renewed in May.\n";
}

// Twenty documents, three of them with a valid Visa number: two the server has
// encrypted, one it has quarantined. The rest hold numbers that are no card
// (a failed checksum, phone numbers, order numbers) and plain prose.
std::vector<Document> folderOfDocuments() {
  std::vector<Document> documents = {
      {"invoice-march.txt", cardMemo("4111111111111111"), ENCRYPT, "4111111111111111"},
      {"Archive/2023/travel-booking.txt", cardMemo("4012888888881881"), ENCRYPT, "4012888888881881"},
      {"refund-request.txt", cardMemo("4539578763621486"), QUARANTINE_ACTION, "4539578763621486"},
      {"order-typo.txt", "Order reference 4111111111111112 was mistyped.\n", "", ""},
      {"phone-list.txt", "Front desk +1 415 555 0134, support 0800 123 4567.\n", "", ""},
      {"Archive/2023/minutes.txt", "Minutes of the board meeting held on 2023-05-17.\n", "", ""},
      {"Archive/notes.md", "# Notes\nShip the release on Friday.\n", "", ""},
  };
  for (int i = static_cast<int>(documents.size()); i < DOCUMENT_COUNT; ++i) {
    documents.push_back({"report-" + std::to_string(i) + ".txt",
                         "Report " + std::to_string(i) + ": shipment 88" + std::to_string(1000 + i) +
                             " left the warehouse on time.\n",
                         "", ""});
  }
  return documents;
}

struct FileState {
  std::string content;
  int mode = 0;
  timespec modified{};
};

FileState stateOf(const std::string& path) {
  FileState state;
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) return state;
  state.content = qvp_test::contentOf(path);
  state.mode = status.st_mode & 07777;
  state.modified = status.st_mtim;
  return state;
}

int modeOf(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : -1;
}

// The data-at-rest policy as the server sends it in a ping reply: the job's
// order, scan id and folder, one policy that reports Visa numbers, the client
// key of the file actions in the settings, and the data-at-rest events among
// those the agent is to log.
std::string policyPingItems(const std::string& folder, const std::string& clientKeyHex) {
  qvp_test::PolicyDocument order;
  order.global("sdr_action", "1")
      .global("sdr_scan_id", SCAN_ID)
      .global("sdr_scan_locations", qvp_test::soapStrings({folder}))
      .policy("Cards", {{"kind", "0"},
                        {"policy-action", "report"},
                        {"content", qvp_test::soapItem("credit-card", qvp_test::soapItem("visa", "report"))}});
  return qvp_test::textItem("actions", "") +
         qvp_test::mapItem("SettingsResponse", {{"encryptionKey_sdr", clientKeyHex}}) +
         qvp_test::textItem("SettingsHash", "settings-e2e") + qvp_test::arrayItem("QLogListResponse", {"31", "32"}) +
         qvp_test::textItem("QLogListHash", "qlog-e2e") + qvp_test::soapItem("DataRestResponse", order.items()) +
         qvp_test::textItem("DataRestHashPolicies", POLICY_HASH);
}

std::vector<SoapChildren> uploadedEventsOfType(const DeployedAgent& agent, const std::string& type) {
  std::vector<SoapChildren> found;
  for (SoapChildren& event : agent.uploadedEvents()) {
    if (qvp_test::eventField(event, "EvtType") == type) found.push_back(std::move(event));
  }
  return found;
}

// Waits until the server has received at least `count` events of `type`; those
// received by then are in `events` either way.
bool waitForEventsOfType(const DeployedAgent& agent, const std::string& type, std::size_t count,
                         std::vector<SoapChildren>& events) {
  return qvp_test::waitUntil(
      [&] {
        events = uploadedEventsOfType(agent, type);
        return events.size() >= count;
      },
      qvp_test::SERVER_WAIT_MS);
}

// The plaintext of a container as the independent oracle reads it, or a
// description of its refusal.
std::string oraclePlaintext(const std::string& container, const ec_crypt::EcKey& key) {
  const std::string plain = container + ".oracle-decoded";
  const container_test::ToolRun run = container_test::runTool(
      {PYTHON, container_test::oracleScript(), "decode", container_test::hex(key), container, plain});
  std::string content = run.exitCode == 0 ? qvp_test::contentOf(plain) : "<refused: " + run.output + ">";
  unlink(plain.c_str());
  return content;
}

TEST(DataAtRestStory, FilesWithCardsFollowTheServersActionsAndTheOthersStayAsTheyWere) {
  const ec_crypt::EcKey clientKey = container_test::keyFrom(0x5A);
  const std::vector<Document> documents = folderOfDocuments();
  std::map<std::string, FileState> before;

  DeployedAgent::Setup setup;
  setup.testControl = false;
  // The server's actions reach the agent at its next ping: every 15 s, the
  // shortest interval the agent takes.
  setup.settings = "refreshinterval=15\n";
  setup.prepare = [&](DeployedAgent& agent) {
    for (const Document& document : documents) {
      const std::string path = std::string(DOCUMENTS) + "/" + document.name;
      agent.root.writeFile(path, document.text, DOCUMENT_MODE);
      before[document.name] = stateOf(agent.root.path(path));
    }
    // The first ping gets the job; later ones find nothing new.
    agent.answerOnce("Ping", policyPingItems(agent.root.path(DOCUMENTS), container_test::hex(clientKey)));
    agent.answer("QuickLogs", qvp_test::textItem("quickCode", "0"));
  };
  DeployedAgent agent(setup);
  if (!agent.skipReason().empty()) GTEST_SKIP() << agent.skipReason();
  ASSERT_TRUE(agent.started()) << agent.root.logText();
  const std::string documentsFolder = agent.root.path(DOCUMENTS);
  const std::string jobsDatabase = agent.root.path("/private/etc/qvp/scan_jobs.db");
  std::map<std::string, Document> byPath;
  for (const Document& document : documents) byPath[documentsFolder + "/" + document.name] = document;

  // The job's findings reach the server: one event per file with a card, with
  // its object id, the job's scan id and the card masked.
  std::vector<SoapChildren> findings;
  const bool reported = waitForEventsOfType(agent, "31", 3, findings);
  ASSERT_TRUE(reported) << "findings uploaded:\n"
                        << qvp_test::describeEvents(findings) << "requests:\n"
                        << agent.requestSummary() << agent.root.logText();
  std::set<std::string> reportedFiles;
  std::vector<qvp_test::SoapEntries> objects;
  std::map<std::string, std::string> pathOfObject;
  for (const SoapChildren& finding : findings) {
    const std::string path = qvp_test::eventField(finding, "FileName");
    const std::string objectId = qvp_test::eventField(finding, "ObjId");
    reportedFiles.insert(path);
    ASSERT_EQ(byPath.count(path), 1u) << "a finding in a file outside the folder: " << path;
    const Document& document = byPath[path];
    ASSERT_NE(document.card, "") << "a finding in a file without a card: " << path;
    EXPECT_EQ(qvp_test::eventField(finding, "SdrScanId"), SCAN_ID) << path;
    EXPECT_TRUE(!objectId.empty() && objectId.find_first_not_of("0123456789") == std::string::npos &&
                objectId != "0")
        << "object id of " << path << ": " << objectId;
    const std::string details = qvp_test::eventField(finding, "FileNameType");
    EXPECT_NE(details.find(document.card.substr(0, 7) + std::string(document.card.size() - 7, 'X')),
              std::string::npos)
        << "the card masked in " << details;
    EXPECT_NE(details.find("Cards"), std::string::npos) << "the policy named in " << details;
    pathOfObject[objectId] = path;
    // The server orders the action an administrator chose for each file.
    objects.push_back({{"objId", objectId}, {"action", document.action}, {"objName", path}});
  }
  EXPECT_EQ(reportedFiles.size(), 3u) << qvp_test::describeEvents(findings);
  EXPECT_EQ(pathOfObject.size(), 3u) << "one object id per file:\n" << qvp_test::describeEvents(findings);
  for (const RecordedRequest& request : agent.server.requests()) {
    for (const Document& document : documents) {
      if (!document.card.empty()) {
        EXPECT_EQ(request.body.find(document.card), std::string::npos) << "a whole card number left the agent";
      }
    }
  }
  ASSERT_TRUE(qvp_test::waitUntil(
      [&] { return qvp_test::runSqliteTool(jobsDatabase, "select status from scan_job") == "5\n"; }))
      << "the job ends done: " << qvp_test::runSqliteTool(jobsDatabase, "select * from scan_job");

  // The next ping carries the actions; their results reach the server.
  agent.answerOnce("Ping", qvp_test::textItem("actions", "") +
                               qvp_test::textItem("DataRestObjectsResponse", qvp_test::soapMapList(objects)) +
                               qvp_test::textItem("DataRestHashObjects", OBJECTS_HASH));
  std::vector<SoapChildren> results;
  const bool actionsReported = waitForEventsOfType(agent, "32", 3, results);
  ASSERT_TRUE(actionsReported) << "action results uploaded:\n"
                               << qvp_test::describeEvents(results) << "requests:\n"
                               << agent.requestSummary() << agent.root.logText();
  std::set<std::string> actedOn;
  for (const SoapChildren& result : results) {
    const std::string objectId = qvp_test::eventField(result, "ObjId");
    ASSERT_EQ(pathOfObject.count(objectId), 1u) << "a result for an object never ordered: " << qvp_test::describeEvents({result});
    const std::string& path = pathOfObject[objectId];
    actedOn.insert(objectId);
    EXPECT_EQ(qvp_test::eventField(result, "FileName"), path);
    EXPECT_EQ(qvp_test::eventField(result, "sdrAction"), byPath[path].action) << path;
    EXPECT_EQ(qvp_test::eventField(result, "sdrActionResult"), "1") << "success, for " << path;
    EXPECT_EQ(qvp_test::eventField(result, "sdrActionError"), "") << path;
  }
  EXPECT_EQ(actedOn.size(), 3u) << qvp_test::describeEvents(results);
  // Every action completed.
  ASSERT_TRUE(qvp_test::waitUntil([&] {
    return qvp_test::runSqliteTool(jobsDatabase, "select count(*) from dr_action where completed=0") == "0\n";
  })) << qvp_test::runSqliteTool(jobsDatabase, "select * from dr_action");

  ASSERT_EQ(agent.stop(), 0) << agent.root.logText();

  // What the server received, once the agent is down: no event twice, nothing
  // but the findings and the results.
  EXPECT_EQ(uploadedEventsOfType(agent, "31").size(), 3u) << qvp_test::describeEvents(agent.uploadedEvents());
  EXPECT_EQ(uploadedEventsOfType(agent, "32").size(), 3u) << qvp_test::describeEvents(agent.uploadedEvents());

  // The files on disk.
  std::vector<std::string> encryptedRecords;
  std::set<std::string> expectedFiles;
  for (const Document& document : documents) {
    const std::string path = documentsFolder + "/" + document.name;
    const std::string base = document.name.substr(document.name.rfind('/') + 1);
    SCOPED_TRACE(document.name);
    if (document.action == ENCRYPT) {
      // The container alone, which the oracle opens with the client key, with
      // the document's mode.
      EXPECT_FALSE(qvp_test::exists(path)) << "left in the clear";
      EXPECT_EQ(oraclePlaintext(path + ".qvp_encrypted", clientKey), document.text);
      EXPECT_EQ(modeOf(path + ".qvp_encrypted"), DOCUMENT_MODE);
      // Remembered with the container's keyed digest, never the content's MD5.
      const std::string header = container_test::readWhole(path + ".qvp_encrypted").substr(0, 184);
      EXPECT_NE(header.substr(24, 16), container_test::unhex(container_test::md5Of(document.text)));
      encryptedRecords.push_back("1|" + path + ".qvp_encrypted|" + container_test::hex(header.substr(24, 16)) + "\n");
      expectedFiles.insert(path + ".qvp_encrypted");
    } else if (document.action == QUARANTINE_ACTION) {
      // Moved, whole and with its mode, into a folder only root may enter.
      const std::string quarantined = agent.root.path(std::string(QUARANTINE) + "/" + base);
      EXPECT_FALSE(qvp_test::exists(path)) << "left in its folder";
      EXPECT_FALSE(qvp_test::exists(path + ".qvp_encrypted"));
      EXPECT_EQ(qvp_test::contentOf(quarantined), document.text) << "not in quarantine";
      EXPECT_EQ(modeOf(quarantined), DOCUMENT_MODE);
      EXPECT_EQ(modeOf(agent.root.path(QUARANTINE)), 0700);
    } else {
      const FileState now = stateOf(path);
      const FileState& then = before[document.name];
      EXPECT_EQ(now.content, then.content);
      EXPECT_EQ(now.mode, then.mode);
      EXPECT_TRUE(now.modified.tv_sec == then.modified.tv_sec && now.modified.tv_nsec == then.modified.tv_nsec)
          << "modified by the job";
      EXPECT_FALSE(qvp_test::exists(path + ".qvp_encrypted")) << "encrypted without an order";
      expectedFiles.insert(path);
    }
  }
  std::set<std::string> filesLeft;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(documentsFolder)) {
    if (!entry.is_directory()) filesLeft.insert(entry.path().string());
  }
  EXPECT_EQ(filesLeft, expectedFiles) << "nothing else left in the folder";
  std::sort(encryptedRecords.begin(), encryptedRecords.end());
  std::string encryptedRows;
  for (const std::string& row : encryptedRecords) encryptedRows += row;
  EXPECT_EQ(qvp_test::entriesIn(agent.root.path(QUARANTINE)), 1u);
  EXPECT_EQ(qvp_test::runSqliteTool(jobsDatabase,
                                    "select action, obj_name, header_hmac from file_actions order by obj_name"),
            encryptedRows)
      << "the encrypted files are remembered with the keyed digest of what they hold";
}

}  // namespace
