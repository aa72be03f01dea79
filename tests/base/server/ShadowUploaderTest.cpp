#include "src/base/server/ShadowUploader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/DbTestSupport.h"
#include "src/base/events/Event.h"
#include "src/base/events/EventsLog.h"
#include "src/base/server/QvpServerClient.h"
#include "src/db/DbSchema.h"
#include "support/DaemonStopping.h"
#include "support/EventsLogHarness.h"
#include "support/FtpPeer.h"
#include "support/HttpsPeer.h"
#include "support/ServerConversation.h"
#include "support/WaitUntil.h"

namespace {

using qvp_test::CannedReply;
using qvp_test::DaemonStopping;
using qvp_test::FtpPeer;
using qvp_test::HttpsPeer;
using qvp_test::RecordedRequest;
using qvp_test::SERVER_COMMAND;
using qvp_test::SERVER_COMMAND_PATH;

const char SHADOW_FOLDER[] = "/private/var/tmp/qvp/shadow";
const char EVENT_TIME[] = "2024-01-15 10:20:30";
const char SHADOWED_PATH[] = "/Volumes/STICK/report 1.pdf";
const int FILE_WRITTEN = 6;
const int DEVICE_CONNECTED = 1;
const int SENT = 2;
const int NOTIFIED = 1;

std::string contentsOf(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A shadow uploader over a real events log and database below a private root,
// uploading through its own server client to a management server played by an
// HTTPS peer.
struct Shadow : qvp_test::AgentStore {
  Shadow() {
    EXPECT_TRUE(peer.started());
    options.setOptionString("ws_cafile", peer.certificates().caFile.c_str(), false);
    uploader.reset(new qvp::ShadowUploader(db, client(peer.port()), options, **harness));
  }

  // With the client certificate the agent got at registration.
  qvp::QvpServerClient* client(int port) {
    qvp::QvpServerClient* made = new qvp::QvpServerClient("127.0.0.1", SERVER_COMMAND, port, nullptr, &options);
    made->initCertData(peer.certificates().clientPem, peer.certificates().clientPassPhrase);
    return made;
  }
  void addRow(long long id, int type, int state, const std::string& fileName = SHADOWED_PATH) const {
    qvp_test::runSqliteTool(dbPath, "insert into events_log (event_id, event_type, event_time, event_state, "
                                    "file_name, field_size) values (" +
                                        std::to_string(id) + ", " + std::to_string(type) + ", '" + EVENT_TIME +
                                        "', " + std::to_string(state) + ", '" + fileName + "', 0);");
  }
  void addCopy(const std::string& name, const std::string& content = "copied data") const {
    root.writeFile(std::string(SHADOW_FOLDER) + "/" + name, content);
  }
  bool hasCopy(const std::string& name) const { return root.exists(std::string(SHADOW_FOLDER) + "/" + name); }
  // The ids of the rows left, oldest first, one a line.
  std::string rowIds() const { return qvp_test::eventRows(dbPath, "event_id"); }
  bool logged(const std::string& text) const { return root.logText().find(text) != std::string::npos; }

  void reply(const std::string& path, int status, const std::string& type, const std::string& body) const {
    CannedReply canned;
    canned.status = status;
    canned.contentType = type;
    canned.body = body;
    peer.setReply(path, canned);
  }
  void answerNothing() const {
    CannedReply canned;
    canned.delivery = CannedReply::Delivery::NO_REPLY;
    peer.setReply(SERVER_COMMAND_PATH, canned);
  }
  void refuse() const { reply(SERVER_COMMAND_PATH, 500, "text/plain", "refused"); }
  // The server's answer that accepts one request of an upload.
  static std::string accepted(const std::string& function) {
    if (function == "UploadLogStart") return qvp_test::soapReply(function, qvp_test::textItem("uploadId", "u-7"));
    if (function == "UploadLogEnd") return qvp_test::soapReply(function, qvp_test::textItem("uploadCode", "0"));
    return qvp_test::soapReply(function, "");
  }
  // Start, parts and end all accepted.
  void acceptUploads() const {
    const std::string path = SERVER_COMMAND_PATH;
    reply(path + "#UploadLogStart", 200, qvp_test::SOAP_CONTENT_TYPE, accepted("UploadLogStart"));
    reply(path + "#UploadLogEnd", 200, qvp_test::SOAP_CONTENT_TYPE, accepted("UploadLogEnd"));
    reply(path, 200, qvp_test::SOAP_CONTENT_TYPE, accepted("UploadLogPutPacket"));
  }
  // Runs a pass on the upload thread with every upload accepted, and stops the
  // uploader while the server holds its answer to the first request of
  // `function`; the answer goes once the stop is asked for.
  void stopWhileTheServerHolds(const std::string& function) {
    acceptUploads();
    CannedReply held{200, qvp_test::SOAP_CONTENT_TYPE, accepted(function)};
    held.delivery = CannedReply::Delivery::HELD;
    held.releaseName = "stopped";
    peer.setReply(std::string(SERVER_COMMAND_PATH) + "#" + function, held);
    uploader->triggerUpload();
    EXPECT_TRUE(qvp_test::waitUntil([&] { return !requestsNaming(function).empty(); }));
    uploader->stop();
    peer.release("stopped");
    uploader.reset();
  }
  // The uploader of the agent's next run.
  void restart() { uploader.reset(new qvp::ShadowUploader(db, client(peer.port()), options, **harness)); }
  std::vector<RecordedRequest> requestsNaming(const std::string& function) const {
    std::vector<RecordedRequest> found;
    for (const RecordedRequest& request : peer.requests()) {
      if (request.body.find(function) != std::string::npos) found.push_back(request);
    }
    return found;
  }
  std::string logIdOf(long long eventId) {
    std::string instanceId;
    EXPECT_TRUE(qvp::DbSchema::assureInstallInstanceId(db, instanceId));
    return std::to_string(strtoull(instanceId.c_str(), nullptr, 10) + static_cast<unsigned long long>(eventId));
  }

  qvp_test::HttpsPeer peer{root.path("/peer")};
  std::unique_ptr<qvp_test::EventsLogHarness> harness{new qvp_test::EventsLogHarness(options, db, devices)};
  std::unique_ptr<qvp::ShadowUploader> uploader;
};

TEST(ShadowUploader, CopiesAreNamedByTheirRowIdInHexadecimal) {
  Shadow s;
  s.answerNothing();
  s.addRow(26, FILE_WRITTEN, SENT);
  s.addCopy("1a");
  s.addCopy("zz");
  s.uploader->processingShadowingFolder();
  EXPECT_TRUE(s.logged("DEBUG  Found shadow file: 1a"));
  EXPECT_TRUE(s.logged("Upload start failed for: " + s.root.path(SHADOW_FOLDER) + "/1a"));
  EXPECT_FALSE(s.logged("zz")) << "a name that is no number is no copy";
  EXPECT_TRUE(s.hasCopy("zz"));
}

TEST(ShadowUploader, WithNoAnswerFromTheServerCopyAndRowStay) {
  const struct {
    const char* what;
    bool serverListens;
  } cases[] = {{"the connection is dropped", true}, {"nothing listens", false}};
  for (const auto& c : cases) {
    Shadow s;
    if (c.serverListens) {
      s.answerNothing();
    } else {
      s.uploader.reset(new qvp::ShadowUploader(s.db, s.client(qvp_test::unusedLoopbackPort()), s.options, **s.harness));
    }
    s.addRow(1, DEVICE_CONNECTED, SENT);
    s.addRow(2, FILE_WRITTEN, SENT);
    s.addRow(3, FILE_WRITTEN, SENT);
    s.addCopy("2");
    s.uploader->processingShadowingFolder();
    EXPECT_TRUE(s.hasCopy("2")) << c.what;
    // Row 1 waits for no copy; row 3 may still get one.
    EXPECT_EQ(s.rowIds(), "2\n3\n") << c.what;
    EXPECT_TRUE(
        s.logged("INFO   1 network errors while uploading shadow files, skipping deletion of 3 orphaned items."))
        << c.what;
  }
}

TEST(ShadowUploader, ARowNotYetSentLeavesItsCopyAlone) {
  Shadow s;
  s.acceptUploads();
  s.addRow(5, FILE_WRITTEN, NOTIFIED);
  s.addCopy("5");
  s.uploader->processingShadowingFolder();
  EXPECT_TRUE(s.hasCopy("5"));
  EXPECT_EQ(s.rowIds(), "5\n");
  EXPECT_TRUE(s.peer.requests().empty());
}

TEST(ShadowUploader, ACopyWithoutARowIsDeletedWithoutUpload) {
  Shadow s;
  s.acceptUploads();
  s.addCopy("2f");
  s.uploader->processingShadowingFolder();
  EXPECT_FALSE(s.hasCopy("2f"));
  EXPECT_TRUE(s.logged("WARN   File not in the database: 2f"));
  EXPECT_TRUE(s.peer.requests().empty());
}

// What a start finds in the shadow folder, before the events log stores anything:
// the main database and a copy per name, without the uploader and its server.
struct StartingAgent : qvp_test::AgentStore {
  void addRow(long long id) const {
    qvp_test::runSqliteTool(dbPath, "insert into events_log (event_id, event_type, event_time, field_size) values (" +
                                        std::to_string(id) + ", 6, '2024-01-15 10:20:30', 190);");
  }
  void addCopy(const std::string& name) const { root.writeFile(std::string(SHADOW_FOLDER) + "/" + name, "data"); }
  bool hasCopy(const std::string& name) const { return root.exists(std::string(SHADOW_FOLDER) + "/" + name); }
  bool logged(const std::string& text) const { return root.logText().find(text) != std::string::npos; }
};

// A copy made for a row that a crash took along would be sent as the file of the
// next row given the same id: the start keeps only the copies of existing rows.
TEST(ShadowUploaderStart, CopiesThatNoRowNamesAreRemovedBeforeAnyRowIsStored) {
  const struct {
    const char* name;
    bool kept;
  } copies[] = {
      {"c", true},    // row 12
      {"d", false},   // no row 13
      {"0c", false},  // shadowing never writes these names
      {"C", false},
      {"c.tmp", false},
  };
  StartingAgent agent;
  agent.addRow(12);
  for (const auto& copy : copies) agent.addCopy(copy.name);

  qvp_test::EventsLogHarness log(agent.options, agent.db, agent.devices);
  for (const auto& copy : copies) {
    EXPECT_EQ(agent.hasCopy(copy.name), copy.kept) << copy.name;
    EXPECT_EQ(agent.logged(std::string("INFO   Removed the shadow copy ") + copy.name + ": no event holds it"),
              !copy.kept)
        << copy.name;
  }
  // The id of the removed copy goes to the next row, which has no copy.
  EXPECT_EQ((*log).addEvent(qvp::Event(qvp::EVENT_USER_INFORMATION, nullptr)), 13);
  EXPECT_FALSE(agent.hasCopy("d"));
}

TEST(ShadowUploaderStart, CopiesStayWhenTheRowsCannotBeRead) {
  StartingAgent agent;
  agent.addCopy("c");
  qvp_test::runSqliteTool(agent.dbPath, "drop table events_log;");
  qvp_test::EventsLogHarness log(agent.options, agent.db, agent.devices);
  EXPECT_TRUE(agent.hasCopy("c"));
  EXPECT_TRUE(agent.logged("ERROR  Shadow copies not checked: the events log could not be read"));
}

TEST(ShadowUploaderStart, NoFolderIsNothingToCheck) {
  StartingAgent agent;
  qvp_test::EventsLogHarness log(agent.options, agent.db, agent.devices);
  EXPECT_FALSE(agent.root.exists(SHADOW_FOLDER));
  EXPECT_FALSE(agent.logged("shadow folder"));
}

TEST(ShadowUploader, WithoutCopiesTheSentRowsUpToTheLastAreDeleted) {
  Shadow s;
  s.addRow(1, DEVICE_CONNECTED, SENT);
  s.addRow(2, FILE_WRITTEN, SENT);
  s.addRow(3, FILE_WRITTEN, NOTIFIED);
  qvp_test::makeDirectories(s.root.path(SHADOW_FOLDER));
  s.uploader->processingShadowingFolder();
  EXPECT_EQ(s.rowIds(), "3\n");
  EXPECT_TRUE(s.logged("DEBUG  Processing shadowing folder ... max event id: 3"));
}

TEST(ShadowUploader, AnUnreadableFolderEndsThePassWithoutDeletingRows) {
  const struct {
    const char* what;
    bool linked;
  } cases[] = {{"missing", false}, {"a link to a folder elsewhere", true}};
  for (const auto& c : cases) {
    Shadow s;
    s.addRow(1, DEVICE_CONNECTED, SENT);
    s.addRow(2, FILE_WRITTEN, SENT);
    if (c.linked) {
      s.root.writeFile("/elsewhere/2", "not a copy");
      qvp_test::makeDirectories(s.root.path("/private/var/tmp/qvp"));
      ASSERT_EQ(symlink(s.root.path("/elsewhere").c_str(), s.root.path(SHADOW_FOLDER).c_str()), 0);
    }
    s.uploader->processingShadowingFolder();
    EXPECT_EQ(s.rowIds(), "1\n2\n") << c.what;
    EXPECT_TRUE(s.logged(c.linked ? "is not the daemon's own" : "ERROR  opendir failed, ")) << c.what;
    if (c.linked) {
      EXPECT_TRUE(s.root.exists("/elsewhere/2"));
    }
  }
}

TEST(ShadowUploader, OnlyRegularFilesAreCopiesAndLinksAreNeverFollowed) {
  Shadow s;
  s.addRow(2, FILE_WRITTEN, NOTIFIED);
  s.root.writeFile("/outside/secret", "keep me");
  qvp_test::makeDirectories(s.root.path(SHADOW_FOLDER) + "/3");
  s.root.writeFile("/outside/folder/4", "keep me too");
  ASSERT_EQ(symlink(s.root.path("/outside/secret").c_str(), (s.root.path(SHADOW_FOLDER) + "/1").c_str()), 0);
  ASSERT_EQ(symlink(s.root.path("/outside/folder").c_str(), (s.root.path(SHADOW_FOLDER) + "/5").c_str()), 0);
  s.uploader->processingShadowingFolder();
  EXPECT_EQ(s.root.readFile("/outside/secret"), "keep me");
  EXPECT_EQ(s.root.readFile("/outside/folder/4"), "keep me too");
  EXPECT_FALSE(s.logged("File not in the database"));
}

TEST(ShadowUploader, ThePassKeepsTheFolderWithinItsQuota) {
  Shadow s;
  s.options.setOptionString("localshadowsize", "1", false);
  s.addRow(1, FILE_WRITTEN, NOTIFIED);
  s.addRow(2, FILE_WRITTEN, NOTIFIED);
  s.addCopy("1", std::string(600 * 1024, 'a'));
  s.addCopy("2", std::string(600 * 1024, 'b'));
  s.uploader->processingShadowingFolder();
  EXPECT_FALSE(s.hasCopy("1")) << "the oldest copy goes, whatever its row's state";
  EXPECT_TRUE(s.hasCopy("2"));
  EXPECT_EQ(s.rowIds(), "1\n2\n");
}

TEST(ShadowUploader, TriggerRunsPassesOnTheUploadThread) {
  Shadow s;
  s.addCopy("5");
  s.uploader->triggerUpload();
  EXPECT_TRUE(qvp_test::waitUntil([&] { return !s.hasCopy("5"); }));
  s.addCopy("6");
  s.uploader->triggerUpload();
  EXPECT_TRUE(qvp_test::waitUntil([&] { return !s.hasCopy("6"); }));
  EXPECT_TRUE(s.logged("INFO   Shadow upload thread was started."));
  s.uploader.reset();
  EXPECT_EQ(qvp_test::countOf(s.root.logText(), "Shadow upload thread was started."), 1u);
}

TEST(ShadowUploader, TheEventsLogTriggersItsUploaderWithACopyOfTheClient) {
  Shadow s;
  s.uploader.reset();
  s.answerNothing();
  s.addRow(1, FILE_WRITTEN, SENT);
  s.addCopy("1");
  {
    std::unique_ptr<qvp::QvpServerClient> original(s.client(s.peer.port()));
    (**s.harness).createShadowUploader(original.get());
  }
  EXPECT_TRUE((**s.harness).shadowUploaderRequested());
  std::unique_ptr<qvp::QvpServerClient> logClient(s.client(s.peer.port()));
  std::atomic<bool> stop{false};
  (**s.harness).uploadLog(logClient.get(), qvp::EVENT_STATE_FAILED, stop);
  EXPECT_TRUE(qvp_test::waitUntil([&] { return s.logged("Upload start failed for: "); }));
  (**s.harness).destroyShadowUploader();
  EXPECT_FALSE((**s.harness).shadowUploaderRequested());
  EXPECT_TRUE(s.hasCopy("1"));
  EXPECT_EQ(s.rowIds(), "1\n");

  // Without an uploader the logs upload deletes every sent row itself.
  (**s.harness).uploadLog(logClient.get(), qvp::EVENT_STATE_FAILED, stop);
  EXPECT_EQ(s.rowIds(), "");
}

// The tests below need the server client's upload requests.

TEST(ShadowUploader, AStopBeforeTheServerHasTheWholeCopyKeepsCopyAndRowForTheNextRun) {
  const struct {
    const char* what;
    const char* heldFunction;
    size_t copySize;
    size_t partsBeforeTheStop;
  } cases[] = {
      {"during the start", "UploadLogStart", 600 * 1024, 0},
      {"between the two parts", "UploadLogPutPacket", 600 * 1024, 1},
      {"after the only part, before the end", "UploadLogPutPacket", 100 * 1024, 1},
  };
  for (const auto& c : cases) {
    Shadow s;
    s.addRow(1, FILE_WRITTEN, SENT);
    s.addRow(2, DEVICE_CONNECTED, SENT);
    s.addCopy("1", std::string(c.copySize, 'x'));
    s.stopWhileTheServerHolds(c.heldFunction);

    EXPECT_TRUE(s.hasCopy("1")) << c.what;
    EXPECT_EQ(s.rowIds(), "1\n") << c.what << ": row 2 waits for no copy";
    EXPECT_EQ(s.requestsNaming("UploadLogPutPacket").size(), c.partsBeforeTheStop) << c.what;
    EXPECT_TRUE(s.requestsNaming("UploadLogEnd").empty()) << c.what;
    EXPECT_TRUE(s.logged("INFO   Shadow upload stopped, kept for the next run: " + s.root.path(SHADOW_FOLDER) + "/1"))
        << c.what;

    s.restart();
    s.uploader->processingShadowingFolder();
    EXPECT_FALSE(s.hasCopy("1")) << c.what;
    EXPECT_EQ(s.rowIds(), "") << c.what;
    const std::vector<RecordedRequest> ends = s.requestsNaming("UploadLogEnd");
    EXPECT_EQ(ends.size(), 1u) << c.what;
    for (const RecordedRequest& end : ends) {
      EXPECT_NE(end.body.find(">" + s.logIdOf(1) + "<"), std::string::npos) << c.what;
    }
  }
}

TEST(ShadowUploader, AStopBetweenCopiesKeepsTheRowsOfTheCopiesNotReached) {
  Shadow s;
  s.addRow(1, FILE_WRITTEN, SENT);
  s.addRow(2, FILE_WRITTEN, SENT);
  s.addCopy("1");
  s.addCopy("2");
  // The first copy the walk meets is taken whole; the stop ends the walk there.
  s.stopWhileTheServerHolds("UploadLogEnd");

  EXPECT_EQ(s.requestsNaming("UploadLogStart").size(), 1u);
  ASSERT_NE(s.hasCopy("1"), s.hasCopy("2"));
  EXPECT_EQ(s.rowIds(), s.hasCopy("1") ? "1\n" : "2\n");

  s.restart();
  s.uploader->processingShadowingFolder();
  EXPECT_FALSE(s.hasCopy("1"));
  EXPECT_FALSE(s.hasCopy("2"));
  EXPECT_EQ(s.rowIds(), "");
  EXPECT_EQ(s.requestsNaming("UploadLogEnd").size(), 2u);
  EXPECT_FALSE(s.logged("File not in the database"));
}

TEST(ShadowUploader, AnUploadTheServerRefusesLosesCopyAndRow) {
  Shadow s;
  s.refuse();
  s.addRow(1, FILE_WRITTEN, SENT);
  s.addRow(2, DEVICE_CONNECTED, SENT);
  s.addCopy("1");
  s.uploader->processingShadowingFolder();
  EXPECT_FALSE(s.hasCopy("1"));
  EXPECT_EQ(s.rowIds(), "");
  EXPECT_TRUE(s.logged("INFO   1 orphaned events left to delete."));
}

TEST(ShadowUploader, AnAcceptedUploadEndsWithTheFileNameInformation) {
  Shadow s;
  s.acceptUploads();
  s.addRow(0x1a, FILE_WRITTEN, SENT);
  s.addCopy("1a", std::string(600 * 1024, 'x'));
  s.uploader->processingShadowingFolder();
  EXPECT_FALSE(s.hasCopy("1a"));
  EXPECT_EQ(s.rowIds(), "");
  EXPECT_EQ(s.requestsNaming("UploadLogStart").size(), 1u);
  const std::vector<RecordedRequest> ends = s.requestsNaming("UploadLogEnd");
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_NE(ends[0].body.find(">20240115102030*/Volumes/STICK/report 1.pdf<"), std::string::npos) << ends[0].body;
  EXPECT_NE(ends[0].body.find(">" + s.logIdOf(26) + "<"), std::string::npos) << ends[0].body;
  EXPECT_NE(ends[0].body.find(">u-7<"), std::string::npos) << ends[0].body;
  EXPECT_TRUE(s.logged("DEBUG  Computed file name info: 20240115102030*/Volumes/STICK/report 1.pdf"));
}

TEST(ShadowUploader, TheAlternativeLogEndpointIsUsedForTheWholeCopyOnlyWhenItStarts) {
  const struct {
    const char* what;
    bool jsonStarts;
    const char* endPath;
  } cases[] = {
      {"the JSON endpoint takes the upload", true, "/alt/UploadEnd"},
      {"the JSON endpoint refuses: SOAP from the start on", false, SERVER_COMMAND_PATH},
  };
  for (const auto& c : cases) {
    Shadow s;
    s.acceptUploads();
    const std::string alternativeLogUrl = "https://127.0.0.1:" + std::to_string(s.peer.port()) + "/alt";
    s.options.setOptionString("alternativeLogUrl", alternativeLogUrl.c_str(), false);
    if (c.jsonStarts) {
      s.reply("/alt/UploadStart", 200, "application/json", "{\"statusCode\":\"ALLOK\",\"uploadId\":\"j-1\"}");
      s.reply("/alt/UploadPutPacket/j-1", 200, "application/json", "{\"statusCode\":\"ALLOK\"}");
      s.reply("/alt/UploadEnd", 200, "application/json", "{\"statusCode\":\"ALLOK\"}");
    }
    s.addRow(3, FILE_WRITTEN, SENT);
    s.addCopy("3");
    s.uploader->processingShadowingFolder();
    EXPECT_FALSE(s.hasCopy("3")) << c.what;
    EXPECT_EQ(s.rowIds(), "") << c.what;
    std::vector<std::string> paths;
    for (const RecordedRequest& request : s.peer.requests()) paths.push_back(request.path);
    const std::vector<std::string> expected =
        c.jsonStarts ? std::vector<std::string>{"/alt/UploadStart", "/alt/UploadPutPacket/j-1", "/alt/UploadEnd"}
                     : std::vector<std::string>{"/alt/UploadStart", SERVER_COMMAND_PATH, SERVER_COMMAND_PATH,
                                                SERVER_COMMAND_PATH};
    EXPECT_EQ(paths, expected) << c.what;
    const std::vector<RecordedRequest> ends = s.requestsNaming("20240115102030*/Volumes/STICK/report 1.pdf");
    ASSERT_EQ(ends.size(), 1u) << c.what;
    EXPECT_EQ(ends[0].path, c.endPath) << c.what;
  }
}

TEST(ShadowUploader, AnAlternativeLogEndpointOnPlainHttpIsRefusedAndSoapCarriesTheCopy) {
  Shadow s;
  s.acceptUploads();
  HttpsPeer plain(s.root.path("/plain-peer"), HttpsPeer::Identity::PLAIN_HTTP);
  ASSERT_TRUE(plain.started());
  CannedReply accepted{200, "application/json", "{\"statusCode\":\"ALLOK\",\"uploadId\":\"j-1\"}"};
  plain.setReply("/alt/UploadStart", accepted);
  const std::string alternativeLogUrl = plain.url("/alt");
  s.options.setOptionString("alternativeLogUrl", alternativeLogUrl.c_str(), false);
  s.addRow(3, FILE_WRITTEN, SENT);
  s.addCopy("3");

  s.uploader->processingShadowingFolder();

  EXPECT_TRUE(plain.requests().empty());
  EXPECT_TRUE(s.logged("the scheme \"http\" is not allowed")) << s.root.logText();
  std::vector<std::string> paths;
  for (const RecordedRequest& request : s.peer.requests()) paths.push_back(request.path);
  EXPECT_EQ(paths, std::vector<std::string>(3, SERVER_COMMAND_PATH));
  EXPECT_FALSE(s.hasCopy("3"));
  EXPECT_EQ(s.rowIds(), "");
}

TEST(ShadowUploader, AnUnreachableFtpServerStoresNoEventAndKeepsCopyAndRow) {
  Shadow s;
  const std::string url = "ftp://127.0.0.1:" + std::to_string(qvp_test::unusedLoopbackPort()) + "/shadows";
  s.options.setOptionString("ftp.url", url.c_str(), false);
  s.options.setSecretOption("ftp.credentials", "ann:secret", nullptr, false);
  s.addRow(1, FILE_WRITTEN, SENT);
  s.addCopy("1");
  s.uploader->processingShadowingFolder();
  EXPECT_TRUE(s.hasCopy("1"));
  EXPECT_EQ(s.rowIds(), "1\n") << "no event 45 or 46 either";
  EXPECT_TRUE(s.peer.requests().empty()) << "the management server is not tried instead";
}

// An address the uploader may not use is the administrator's to mend: the copy
// waits for it as it waits for an unreachable server, and goes nowhere else.
TEST(ShadowUploader, AnFtpAddressOfAnotherSchemeSendsNothingAndKeepsCopyAndRow) {
  Shadow s;
  const qvp_test::HttpsPeer webServer(s.root.path("/web"), qvp_test::HttpsPeer::Identity::PLAIN_HTTP);
  ASSERT_TRUE(webServer.started());
  const std::string dropFolder = s.root.path("/ftpdrop");
  qvp_test::makeDirectories(dropFolder);
  s.options.setSecretOption("ftp.credentials", "ann:secret", nullptr, false);
  s.addRow(1, FILE_WRITTEN, SENT);
  s.addCopy("1", std::string(1 << 20, 's'));
  const struct {
    const char* scheme;
    std::string url;
  } cases[] = {{"file", "file://" + dropFolder + "/"}, {"http", webServer.url("/")}};
  for (const auto& c : cases) {
    s.options.setOptionString("ftp.url", c.url.c_str(), false);
    s.uploader->processingShadowingFolder();
    EXPECT_TRUE(s.hasCopy("1")) << c.scheme;
    EXPECT_EQ(s.rowIds(), "1\n") << c.scheme << ": no event 45 or 46 either";
    EXPECT_TRUE(s.logged("ERROR  Refused to transfer " + c.url + "20240115102030.report%201.pdf: the scheme \"" +
                         c.scheme + "\" is not allowed"))
        << s.root.logText();
  }
  EXPECT_TRUE(std::filesystem::is_empty(dropFolder));
  EXPECT_TRUE(webServer.requests().empty());
  EXPECT_TRUE(s.peer.requests().empty()) << "the management server is not tried instead";
}

// Copies go to an FTP(S) server played by an FTP peer.
struct FtpShadow : Shadow {
  explicit FtpShadow(FtpPeer::Security security = FtpPeer::Security::PLAIN_ONLY, int protocol = 0,
                     long throttleBytesPerSecond = 0)
      : ftp(root.path("/ftp"), security, throttleBytesPerSecond) {
    EXPECT_TRUE(ftp.started());
    options.setOptionString("ftp.url", ftp.url("/").c_str(), false);
    options.setOptionInt("shadows.server.protocol", protocol, false);
    setCredentials(ftp.credentials());
  }
  void setCredentials(const std::string& credentials) {
    ASSERT_TRUE(options.setSecretOption("ftp.credentials", credentials, nullptr, false));
  }
  // The columns of the events 45 and 46 stored, oldest first.
  std::string shadowEvents() const {
    return qvp_test::eventRows(dbPath, "event_type || '|' || file_name || '|' || event_data || '|' || file_hash || "
                                       "'|' || file_type",
                               "where event_type in (45, 46)");
  }

  FtpPeer ftp;
};

TEST(ShadowUploaderFtp, AStoredCopyIsRecordedWithItsRemoteLocation) {
  FtpShadow s;
  s.addRow(1, FILE_WRITTEN, SENT);
  s.addCopy("1", "shadowed bytes");
  s.uploader->processingShadowingFolder();
  const std::string remoteName = "20240115102030.report 1.pdf";
  EXPECT_EQ(contentsOf(s.ftp.homePath(remoteName)), "shadowed bytes");
  EXPECT_FALSE(s.hasCopy("1"));
  EXPECT_EQ(s.shadowEvents(), "45|" + s.ftp.url("/") + remoteName + "|1|" + s.logIdOf(1) + "|6\n");
  EXPECT_TRUE(s.peer.requests().empty()) << "the management server is not tried";
}

TEST(ShadowUploaderFtp, TheSecureVariantKeepsACopyInTheComputersFolder) {
  FtpShadow s(FtpPeer::Security::TLS_OFFERED, 1);
  s.options.setOptionString("ws_cafile", s.ftp.certificates().caFile.c_str(), false);
  s.options.setOptionInt("ftp.port", s.ftp.port(), false);
  s.options.setVolatileOption("computer_name", "PC1");
  s.addRow(1, FILE_WRITTEN, SENT, "report.pdf");
  s.addCopy("1", "shadowed bytes");
  s.uploader->processingShadowingFolder();
  EXPECT_EQ(contentsOf(s.ftp.homePath("PC1/20240115102030.report.pdf")), "shadowed bytes");
  EXPECT_EQ(s.shadowEvents().substr(0, 3), "45|");
}

// A server that holds an upload does not hold the daemon's stop: every
// transfer asks about the stop at least once a second, so it ends within
// seconds of it (its own time-out is 90 s), and the copy and its row stay for
// the next run.
TEST(ShadowUploader, TheDaemonsStopEndsAHeldTransferWithinSecondsAndKeepsWhatItCarried) {
  for (const char* function : {"UploadLogStart", "UploadLogPutPacket", "UploadLogEnd"}) {
    SCOPED_TRACE(function);
    Shadow s;
    s.addRow(1, FILE_WRITTEN, SENT);
    s.addCopy("1", std::string(100 * 1024, 'x'));
    s.acceptUploads();
    CannedReply held{200, qvp_test::SOAP_CONTENT_TYPE, Shadow::accepted(function)};
    held.delivery = CannedReply::Delivery::HELD;
    held.releaseName = "end of test";
    s.peer.setReply(std::string(SERVER_COMMAND_PATH) + "#" + function, held);
    std::atomic<bool> ended{false};
    bool uploaded = true;
    std::thread pass([&] {
      s.uploader->processingShadowingFolder();
      uploaded = !s.hasCopy("1");
      ended = true;
    });
    EXPECT_TRUE(qvp_test::waitUntil([&] { return !s.requestsNaming(function).empty(); }));
    {
      DaemonStopping stopping;
      EXPECT_TRUE(qvp_test::waitUntil([&] { return ended.load(); }, 5000)) << "the stop waited for the server";
      s.peer.release("end of test");
      pass.join();
    }
    EXPECT_FALSE(uploaded);
    EXPECT_TRUE(s.hasCopy("1"));
    EXPECT_EQ(s.rowIds(), "1\n");
    EXPECT_TRUE(s.logged("The agent is stopping: transfer ended")) << s.root.logText();
  }
}

TEST(ShadowUploaderFtp, ATransferTheDaemonsStopCutsShortKeepsCopyAndRowUnrecorded) {
  // Eight seconds' worth at this rate; the transfer notices the stop within five.
  const long bytesPerSecond = 64 * 1024;
  FtpShadow s(FtpPeer::Security::PLAIN_ONLY, 0, bytesPerSecond);
  s.addRow(1, FILE_WRITTEN, SENT);
  s.addCopy("1", std::string(8 * bytesPerSecond, 's'));
  {
    DaemonStopping stopping;
    s.uploader->processingShadowingFolder();
  }
  EXPECT_TRUE(s.logged("Service is stopping, abort the FTP upload!"));
  EXPECT_TRUE(s.hasCopy("1"));
  EXPECT_EQ(s.rowIds(), "1\n");
  EXPECT_EQ(s.shadowEvents(), "") << "neither stored nor refused";
  EXPECT_TRUE(s.logged("INFO   Shadow upload stopped, kept for the next run: " + s.root.path(SHADOW_FOLDER) + "/1"));
}

TEST(ShadowUploaderFtp, ARefusedLoginIsRecordedAndDropsCopyAndRow) {
  FtpShadow s;
  s.setCredentials(std::string(FtpPeer::USER) + ":wrong");
  s.addRow(1, FILE_WRITTEN, SENT);
  s.addCopy("1");
  s.uploader->processingShadowingFolder();
  EXPECT_FALSE(s.hasCopy("1"));
  EXPECT_EQ(s.shadowEvents(), "46|Login denied|0|" + s.logIdOf(1) + "|6\n");
  EXPECT_EQ(qvp_test::eventRows(s.dbPath, "count(*)", "where event_id = 1"), "0\n");
}

}  // namespace
