#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "db/DbTestSupport.h"
#include "src/base/events/EventsLog.h"
#include "src/base/server/QvpServerClient.h"
#include "support/EnvironmentSetting.h"
#include "support/EventsLogHarness.h"
#include "support/HttpsPeer.h"
#include "support/ServerConversation.h"
#include "support/TextPatterns.h"
#include "support/WaitUntil.h"

namespace {

using qvp::EventsLog;
using qvp_test::CannedReply;
using qvp_test::RecordedRequest;
using qvp_test::SERVER_COMMAND;
using qvp_test::SERVER_COMMAND_PATH;
using qvp_test::TimeZoneSetting;

const char JSON_PATH[] = "/altlog/QuickLogs";
const char JSON_CONTENT_TYPE[] = "application/json";
const char ROW_COLUMNS[] =
    "event_type, event_time, event_state, device_type, vendor_id, product_id, serial_number, device_right, "
    "vendor_name, product_name, computer_name, user_name, file_name, file_size, file_type, device_size, event_data, "
    "field_size, file_hash";

// An events log over a real database below a private root, uploading through a
// server client to a management server played by an HTTPS peer; its JSON log
// endpoint is the same peer on another path.
struct Upload : qvp_test::AgentStore {
  Upload() {
    EXPECT_TRUE(peer.started());
    options.setOptionString("ws_cafile", peer.certificates().caFile.c_str(), false);
    client.reset(new qvp::QvpServerClient("127.0.0.1", SERVER_COMMAND, peer.port(), nullptr, &options));
    acceptSoap();
  }

  EventsLog& log() { return **harness; }

  // Adds a row; `values` are those of ROW_COLUMNS.
  void insert(const std::string& values) const {
    qvp_test::runSqliteTool(dbPath, std::string("insert into events_log (") + ROW_COLUMNS + ") values (" + values +
                                        ");");
  }
  // `count` rows of `type` in `state`, in one transaction.
  void insertMany(int count, int type, int state) const {
    std::string sql = "begin;";
    for (int i = 0; i < count; ++i) {
      sql += std::string("insert into events_log (") + ROW_COLUMNS + ") values (" + std::to_string(type) +
             ", '2024-03-05 14:07:09', " + std::to_string(state) +
             ", 1, 1921, 21863, 'AB12', 1, 'SanDisk', 'Cruzer', 'mac', 'ann', '/f', 1, '', 0, '', 190, '');";
    }
    qvp_test::runSqliteTool(dbPath, sql + "commit;");
  }
  std::string rows(const std::string& columns, const std::string& where = "") const {
    return qvp_test::eventRows(dbPath, columns, where);
  }
  bool logged(const std::string& text) const { return root.logText().find(text) != std::string::npos; }

  void useJson() {
    const std::string url = "https://127.0.0.1:" + std::to_string(peer.port()) + "/altlog";
    options.setOptionString("alternativeLogUrl", url.c_str(), false);
  }
  void answerJson(const std::string& body) const { reply(JSON_PATH, 200, JSON_CONTENT_TYPE, body); }
  void acceptSoap(const std::string& items = qvp_test::textItem("quickCode", "0")) const {
    reply(SERVER_COMMAND_PATH, 200, qvp_test::SOAP_CONTENT_TYPE, qvp_test::soapReply("QuickLogs", items));
  }
  void reply(const char* path, int status, const std::string& type, const std::string& body) const {
    CannedReply canned;
    canned.status = status;
    canned.contentType = type;
    canned.body = body;
    peer.setReply(path, canned);
  }
  std::vector<RecordedRequest> requestsTo(const std::string& path) const {
    std::vector<RecordedRequest> found;
    for (const RecordedRequest& request : peer.requests()) {
      if (request.path == path) found.push_back(request);
    }
    return found;
  }
  // Runs a tool on `text` saved in a file: `command` names the file as "{}".
  std::string tool(const std::string& command, const std::string& text) const {
    const std::string file = root.dir() + "/tool-input";
    root.writeFile("/tool-input", text);
    std::string line = command;
    line.replace(line.find("{}"), 2, "'" + file + "'");
    std::string output;
    FILE* pipe = popen((line + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return "<popen failed>";
    char buffer[4096];
    size_t count;
    while ((count = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, count);
    const int status = pclose(pipe);
    if (status != 0) output += "<exit " + std::to_string(status) + ">";
    return output;
  }

  qvp_test::HttpsPeer peer{root.path("/peer")};
  std::unique_ptr<qvp::QvpServerClient> client;
  std::unique_ptr<qvp_test::EventsLogHarness> harness{new qvp_test::EventsLogHarness(options, db, devices)};
};

// The names of the children of the `index`th item (from 1) of a SOAP body.
std::vector<std::string> itemChildren(const Upload& u, const std::string& body, int index) {
  const std::string nodes =
      u.tool("xmllint --xpath \"//*[local-name()='item'][" + std::to_string(index) + "]/*\" {}", body);
  return qvp_test::patternCaptures(nodes, "<m:([A-Za-z]+)", 1);
}

// xmllint ends a text result with a line break.
std::string xpathText(const Upload& u, const std::string& expression, const std::string& body) {
  std::string text = u.tool("xmllint --xpath \"" + expression + "\" {}", body);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::string itemText(const Upload& u, const std::string& body, int index, const std::string& child) {
  return xpathText(u, "string(//*[local-name()='item'][" + std::to_string(index) + "]/*[local-name()='" + child + "'])",
                   body);
}

size_t itemCount(const std::string& body) { return qvp_test::countOf(body, "<m:item>"); }

// One row of each kind the upload writes differently, oldest first.
void insertKinds(const Upload& u) {
  u.insert("1, '2024-03-05 14:07:09', 1, 1, 1921, 21863, 'AB12', 1, 'SanDisk', 'Cruzer', 'mac', 'ann', '', 0, '', "
           "4096, 'C0DE', 190, ''");
  u.insert("28, '2024-03-05 14:07:10', 1, 0, 0, 0, '', 0, '', '', 'mac', 'ann', '/Users/ann/a.zip*[b*[c.txt]]', 12, "
           "'t|m|p|po|r', 0, '', 190, 'abc123'");
  u.insert("43, '2024-03-05 14:07:11', 1, 0, 0, 0, 'E7', 0, '555-1', 'ann@x.org', 'mac', 'ann', '', 0, '', 0, "
           "'Sales', 190, ''");
  u.insert("32, '2024-03-05 14:07:12', 1, 0, 0, 0, '77', 0, 'delete', 'done', 'mac', 'ann', '/d.txt', 3, '', 0, "
           "'none', 190, ''");
  u.insert("31, '2024-03-05 14:07:13', 1, 0, 0, 0, '78', 0, '', '', 'mac', 'ann', '/e.txt', 4, 'x|y|z|po|r', 0, "
           "'scan9', 190, 'h31'");
  u.insert("45, '2024-03-05 14:07:14', 1, 0, 0, 0, '', 0, '', '', 'mac', 'ann', '/f.txt', 5, '28', 0, 'OK', 190, "
           "'991'");
}

std::string logIdOf(const EventsLog& log, long long eventId) {
  return std::to_string(strtoull(log.instanceId().c_str(), nullptr, 10) + static_cast<unsigned long long>(eventId));
}

TEST(QuickLogSoap, BodyHoldsOneItemPerRowInOrder) {
  TimeZoneSetting zone("EST5");
  Upload u;
  insertKinds(u);
  bool ok = false;
  EXPECT_EQ(u.log().processQuickLogEvents(u.client.get(), 100, ok, qvp::EVENT_STATE_NOTIFIED), 6);
  EXPECT_TRUE(ok);
  EXPECT_EQ(u.rows("event_state"), "2\n2\n2\n2\n2\n2\n");

  const std::vector<RecordedRequest> sent = u.requestsTo(SERVER_COMMAND_PATH);
  ASSERT_EQ(sent.size(), 1u);
  const std::string& body = sent[0].body;
  EXPECT_EQ(u.tool("xmllint --noout {}", body), "");
  EXPECT_EQ(body.find('\n'), std::string::npos) << "one line";
  EXPECT_EQ(itemCount(body), 6u);
  EXPECT_EQ(xpathText(u, "name(/*/*/*)", body), "m:QuickLogs");
  EXPECT_EQ(xpathText(u, "name(/*/*/*/*)", body), "m:request");

  const std::vector<std::string> common = {"SysTimeUTC", "SysTime",  "DeviceType",   "vid",   "pid",
                                           "SerialNo",   "FriendlyName", "DeviceSize", "MachineName", "UserName",
                                           "EvtType",    "FileName", "FileSize",     "OtpId", "FileNameType",
                                           "LogId",      "FileHash"};
  EXPECT_EQ(itemChildren(u, body, 1), common);
  EXPECT_EQ(itemChildren(u, body, 2), common);
  std::vector<std::string> user = {"SysTimeUTC", "SysTime", "DeviceType", "DeviceSize", "MachineName", "UserName",
                                   "EvtType",    "FileName", "FileSize",  "OtpId",      "FileNameType", "LogId",
                                   "FileHash",   "EmployeeID", "UserPhone", "UserEmail", "UserTeam"};
  EXPECT_EQ(itemChildren(u, body, 3), user);
  std::vector<std::string> action = common;
  action.insert(action.end(), {"ObjId", "sdrAction", "sdrActionResult", "sdrActionError"});
  EXPECT_EQ(itemChildren(u, body, 4), action);
  std::vector<std::string> finding = common;
  finding.insert(finding.end(), {"ObjId", "SdrScanId"});
  EXPECT_EQ(itemChildren(u, body, 5), finding);
  std::vector<std::string> shadow = common;
  shadow.insert(shadow.end(), {"ftpUploadResult", "originalLogId", "originalEventType"});
  EXPECT_EQ(itemChildren(u, body, 6), shadow);

  EXPECT_EQ(itemText(u, body, 1, "SysTimeUTC"), "2024-03-05 14:07:09");
  EXPECT_EQ(itemText(u, body, 1, "SysTime"), "2024/03/05 09:07:09");
  EXPECT_EQ(itemText(u, body, 1, "vid"), "781|SanDisk");
  EXPECT_EQ(itemText(u, body, 1, "pid"), "5567|Cruzer");
  EXPECT_EQ(itemText(u, body, 1, "FriendlyName"), "SanDisk Cruzer");
  EXPECT_EQ(itemText(u, body, 1, "DeviceSize"), "4096");
  EXPECT_EQ(itemText(u, body, 1, "OtpId"), "C0DE");
  EXPECT_EQ(itemText(u, body, 1, "LogId"), logIdOf(u.log(), 1));
  EXPECT_EQ(itemText(u, body, 6, "LogId"), logIdOf(u.log(), 6));
  EXPECT_EQ(itemText(u, body, 2, "FileName"), "/Users/ann/a.zip [b*[c.txt]]") << "only the first mark";
  EXPECT_EQ(itemText(u, body, 2, "FileNameType"), "t|m|p|po|r");
  EXPECT_EQ(itemText(u, body, 2, "FileHash"), "abc123");
  EXPECT_EQ(itemText(u, body, 3, "EmployeeID") + "," + itemText(u, body, 3, "UserPhone") + "," +
                itemText(u, body, 3, "UserEmail") + "," + itemText(u, body, 3, "UserTeam"),
            "E7,555-1,ann@x.org,Sales");
  EXPECT_EQ(itemText(u, body, 4, "ObjId") + "," + itemText(u, body, 4, "sdrAction") + "," +
                itemText(u, body, 4, "sdrActionResult") + "," + itemText(u, body, 4, "sdrActionError"),
            "77,delete,done,none");
  EXPECT_EQ(itemText(u, body, 5, "ObjId") + "," + itemText(u, body, 5, "SdrScanId"), "78,scan9");
  EXPECT_EQ(itemText(u, body, 6, "ftpUploadResult") + "," + itemText(u, body, 6, "originalLogId") + "," +
                itemText(u, body, 6, "originalEventType"),
            "OK,991,28");
  EXPECT_TRUE(u.logged("DEBUG  SDR: sending objId 77, sdrAction delete, sdrActionResult done"));
}

TEST(QuickLogSoap, EmptyTextsLeaveElementsEmptyAndOtherBytesAreEscaped) {
  Upload u;
  u.insert("6, '2024-03-05 14:07:09', 1, 1, 1921, 21863, NULL, 1, NULL, cast(x'43ff' as text), 'mac', 'ann', "
           "'/f', 1, NULL, 0, NULL, 190, NULL");
  bool ok = false;
  EXPECT_EQ(u.log().processQuickLogEvents(u.client.get(), 100, ok, qvp::EVENT_STATE_NOTIFIED), 1);
  const std::vector<RecordedRequest> sent = u.requestsTo(SERVER_COMMAND_PATH);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].body.find("<m:SerialNo />"), std::string::npos) << sent[0].body;
  EXPECT_NE(sent[0].body.find("<m:OtpId />"), std::string::npos);
  EXPECT_NE(sent[0].body.find("<m:vid>781|</m:vid>"), std::string::npos);
  EXPECT_NE(sent[0].body.find("<m:pid>5567|C\\xff</m:pid>"), std::string::npos) << "not valid UTF-8";
  EXPECT_EQ(u.tool("xmllint --noout {}", sent[0].body), "");
}

// A device whose names or serial hold bytes that are no UTF-8 (or a '|', which
// would split "id|name") still reaches the server with its ids and all the rest
// of each field, through SOAP and JSON alike.
TEST(QuickLogUpload, NamesAndSerialsThatAreNotUtf8KeepTheirIds) {
  for (const bool json : {false, true}) {
    Upload u;
    if (json) {
      u.useJson();
      u.answerJson("{\"statusCode\":\"ALLOK\"}");
    }
    u.insert("6, '2024-03-05 14:07:09', 1, 1, 1921, 21863, cast(x'5035c328' as text), 1, "
             "cast(x'4469736bfffe' as text), 'A|B', 'mac', 'ann', '/f', 1, '', 0, '', 190, ''");
    bool ok = false;
    EXPECT_EQ(u.log().processQuickLogEvents(u.client.get(), 100, ok, qvp::EVENT_STATE_NOTIFIED), 1);
    if (json) {
      const std::vector<RecordedRequest> sent = u.requestsTo(JSON_PATH);
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(u.tool("jq -r '.[0] | [.vid, .pid, .SerialNo] | join(\" \")' {}", sent[0].body),
                "781|Disk\\xff\\xfe 5567|A\\x7cB P5\\xc3(\n")
          << sent[0].body;
    } else {
      const std::vector<RecordedRequest> sent = u.requestsTo(SERVER_COMMAND_PATH);
      ASSERT_EQ(sent.size(), 1u);
      const std::string& body = sent[0].body;
      EXPECT_EQ(u.tool("xmllint --noout {}", body), "");
      EXPECT_EQ(itemText(u, body, 1, "vid"), "781|Disk\\xff\\xfe") << body;
      EXPECT_EQ(itemText(u, body, 1, "pid"), "5567|A\\x7cB");
      EXPECT_EQ(itemText(u, body, 1, "SerialNo"), "P5\\xc3(");
      EXPECT_EQ(itemText(u, body, 1, "FriendlyName"), "Disk\\xff\\xfe A|B");
    }
  }
}

TEST(QuickLogJson, BodyIsOneCompactArrayOfTextMembers) {
  TimeZoneSetting zone("EST5");
  Upload u;
  u.useJson();
  u.answerJson("{\"statusCode\":\"ALLOK\"}");
  insertKinds(u);
  bool ok = false;
  EXPECT_EQ(u.log().processQuickLogEvents(u.client.get(), 100, ok, qvp::EVENT_STATE_NOTIFIED), 6);
  EXPECT_TRUE(ok);
  EXPECT_EQ(u.rows("event_state"), "2\n2\n2\n2\n2\n2\n");
  EXPECT_TRUE(u.requestsTo(SERVER_COMMAND_PATH).empty()) << "accepted: no SOAP";

  const std::vector<RecordedRequest> sent = u.requestsTo(JSON_PATH);
  ASSERT_EQ(sent.size(), 1u);
  const std::string& body = sent[0].body;
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  ASSERT_FALSE(body.empty());
  EXPECT_EQ(body.find('\n'), body.size() - 1) << "one line and a final line break";
  EXPECT_EQ(u.tool("jq -r 'length' {}", body), "6\n");
  EXPECT_EQ(u.tool("jq -r '[.[][] | type] | unique | join(\",\")' {}", body), "string\n");
  EXPECT_EQ(u.tool("jq -r '.[0] | keys_unsorted | join(\",\")' {}", body),
            "DeviceSize,DeviceType,EvtType,FileHash,FileName,FileNameType,FileSize,LogId,MachineName,OtpId,SerialNo,"
            "SysTime,SysTimeUTC,UserName,pid,vid\n")
      << "sorted keys, no FriendlyName";
  EXPECT_EQ(u.tool("jq -r '.[0] | [.SysTimeUTC, .SysTime, .vid, .pid, .SerialNo, .DeviceSize, .OtpId, .LogId] | "
                   "join(\"|\")' {}",
                   body),
            "2024-03-05 14:07:09|2024/03/05 09:07:09|781|SanDisk|5567|Cruzer|AB12|4096|C0DE|" +
                logIdOf(u.log(), 1) + "\n");
  EXPECT_EQ(u.tool("jq -r '.[1].FileName' {}", body), "/Users/ann/a.zip*[b*[c.txt]]\n") << "unchanged";
  EXPECT_EQ(u.tool("jq -r '.[2] | keys_unsorted | join(\",\")' {}", body),
            "DeviceSize,DeviceType,EmployeeID,EvtType,FileHash,FileName,FileNameType,FileSize,LogId,MachineName,"
            "SysTime,SysTimeUTC,UserEmail,UserName,UserTeam,userPhone\n");
  EXPECT_EQ(u.tool("jq -r '.[2] | [.EmployeeID, .userPhone, .UserEmail, .UserTeam] | join(\",\")' {}", body),
            "E7,555-1,ann@x.org,Sales\n");
  EXPECT_EQ(u.tool("jq -r '.[3] | [.ObjId, .sdrAction, .sdrActionResult, .sdrActionError, has(\"OtpId\")] | "
                   "map(tostring) | join(\",\")' {}",
                   body),
            "77,delete,done,none,false\n");
  EXPECT_EQ(u.tool("jq -r '.[4] | keys_unsorted | join(\",\")' {}", body),
            "EvtType,FileHash,FileName,FileNameType,FileSize,LogId,MachineName,ObjId,SdrScanId,SysTime,SysTimeUTC,"
            "UserName\n")
      << "no device members at all";
  EXPECT_EQ(u.tool("jq -r '.[5] | [.OtpId, has(\"ftpUploadResult\"), has(\"originalLogId\")] | map(tostring) | "
                   "join(\",\")' {}",
                   body),
            "OK,false,false\n");
}

TEST(QuickLogJson, RefusedRepliesAreFollowedBySoapOfTheSameRows) {
  const std::string DEEP_REPLY = "{\"statusCode\":" + std::string(5000, '[') + std::string(5000, ']') + "}";
  const std::string WIDE_REPLY = "{\"statusCode\":\"ALLOK\",\"pad\":\"" + std::string(20000, ' ') + "\"}";
  std::string manyValues = "{\"statusCode\":\"ALLOK\",\"pad\":[0";
  for (int i = 0; i < 300; ++i) manyValues += ",0";
  const std::string MANY_VALUES_REPLY = manyValues + "]}";
  const struct {
    const char* reply;
    bool soapFollows;
  } cases[] = {
      {"{\"statusCode\":\"ALLOK\",\"extra\":1}", false},
      {"{\"statusCode\":\"NOTOK\"}", true},
      {"{}", true},
      {"[\"ALLOK\"]", true},
      {"{\"statusCode\":1}", true},
      {"not json", true},
      // Deeper than the JSON reader's stack: refused, never the end of the daemon.
      {DEEP_REPLY.c_str(), true},
      // Wider than any reply of this protocol: refused before it is parsed.
      {WIDE_REPLY.c_str(), true},
      {MANY_VALUES_REPLY.c_str(), true},
  };
  for (const auto& c : cases) {
    Upload u;
    u.useJson();
    u.answerJson(c.reply);
    u.insertMany(3, 6, 1);
    bool ok = false;
    EXPECT_EQ(u.log().processQuickLogEvents(u.client.get(), 100, ok, qvp::EVENT_STATE_NOTIFIED), 3) << c.reply;
    EXPECT_TRUE(ok) << c.reply;
    EXPECT_EQ(u.rows("event_state"), "2\n2\n2\n") << c.reply;
    const std::vector<RecordedRequest> soap = u.requestsTo(SERVER_COMMAND_PATH);
    ASSERT_EQ(soap.size(), c.soapFollows ? 1u : 0u) << c.reply;
    if (c.soapFollows) {
      EXPECT_EQ(itemCount(soap[0].body), 3u) << c.reply;
      // A reply past 1 KiB is logged cut, with its length.
      const std::string reply = c.reply;
      const std::string shown =
          reply.size() <= 1024 ? reply : reply.substr(0, 1024) + "\xe2\x80\xa6(" + std::to_string(reply.size()) + " bytes)";
      EXPECT_TRUE(u.logged("ERROR  Server failed to process logs. Json reply: '" + shown + "'"))
          << c.reply << "\n" << u.root.logText().substr(0, 4096);
      // The deep reply holds more values than a reply may, too: refused before the reader's depth is reached.
      const bool tooBig = reply.size() > 16 * 1024 || reply.find(",0,0") != std::string::npos || reply == DEEP_REPLY;
      EXPECT_EQ(u.logged("ERROR  Reply to QuickLogs refused: "), tooBig) << reply.substr(0, 80);
    }
  }
}

TEST(QuickLogJson, UnusableUrlFallsBackToSoap) {
  Upload u;
  u.options.setOptionString("alternativeLogUrl", "https://:8443/logs", false);
  u.insertMany(2, 6, 1);
  bool ok = false;
  EXPECT_EQ(u.log().processQuickLogEvents(u.client.get(), 100, ok, qvp::EVENT_STATE_NOTIFIED), 2);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(u.logged("WARN   failed to parse alternative log URL: https://:8443/logs"));
  EXPECT_EQ(u.requestsTo(SERVER_COMMAND_PATH).size(), 1u);
  EXPECT_EQ(u.client->url(), "https://127.0.0.1/ws/webservice.php") << "the client is put back";
}

TEST(QuickLogJson, PlainHttpUrlIsRefusedAndSoapCarriesTheLogs) {
  Upload u;
  qvp_test::HttpsPeer plain(u.root.path("/plain-peer"), qvp_test::HttpsPeer::Identity::PLAIN_HTTP);
  ASSERT_TRUE(plain.started());
  plain.setReply(JSON_PATH, CannedReply{200, JSON_CONTENT_TYPE, "[\"ALLOK\"]"});
  const std::string url = plain.url("/altlog");
  u.options.setOptionString("alternativeLogUrl", url.c_str(), false);
  u.insertMany(2, 6, 1);
  bool ok = false;
  EXPECT_EQ(u.log().processQuickLogEvents(u.client.get(), 100, ok, qvp::EVENT_STATE_NOTIFIED), 2);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(plain.requests().empty());
  EXPECT_TRUE(u.logged("the scheme \"http\" is not allowed")) << u.root.logText();
  EXPECT_EQ(u.requestsTo(SERVER_COMMAND_PATH).size(), 1u);
  EXPECT_EQ(u.rows("event_state"), "2\n2\n");
}

TEST(QuickLogUpload, FailureMarksTheBatchFailed) {
  const struct {
    const char* what;
    int status;
    const char* type;
    std::string body;
    bool json;
    const char* logLine;
  } cases[] = {
      {"HTTP error", 500, "text/html", "<html/>", false, "ERROR  HTTP code 500 not 200 ignoring reply"},
      {"not XML", 200, qvp_test::SOAP_CONTENT_TYPE, "<a>", false, "ERROR  Failed to parse response XML"},
      {"no return map", 200, qvp_test::SOAP_CONTENT_TYPE, qvp_test::soapReply("Ping", ""), false,
       "ERROR  Return map not found"},
      {"JSON refused and SOAP failing", 500, "text/html", "<html/>", true, "ERROR  HTTP code 500 not 200"},
  };
  for (const auto& c : cases) {
    Upload u;
    u.reply(SERVER_COMMAND_PATH, c.status, c.type, c.body);
    if (c.json) {
      u.useJson();
      u.answerJson("{\"statusCode\":\"NOTOK\"}");
    }
    u.insertMany(2, 6, 1);
    u.insertMany(1, 6, 0);
    bool ok = true;
    EXPECT_EQ(u.log().processQuickLogEvents(u.client.get(), 100, ok, qvp::EVENT_STATE_NOTIFIED), 2) << c.what;
    EXPECT_FALSE(ok) << c.what;
    EXPECT_EQ(u.rows("event_state"), "3\n3\n0\n") << c.what;
    EXPECT_TRUE(u.logged("DEBUG  events: (1,2) failed")) << c.what;
    EXPECT_TRUE(u.logged(c.logLine)) << c.what << "\n" << u.root.logText();
  }
}

TEST(QuickLogUpload, MissingQuickCodeIsOnlyLogged) {
  Upload u;
  u.acceptSoap(qvp_test::textItem("other", "1"));
  u.insertMany(1, 6, 1);
  bool ok = false;
  EXPECT_EQ(u.log().processQuickLogEvents(u.client.get(), 100, ok, qvp::EVENT_STATE_NOTIFIED), 1);
  EXPECT_TRUE(ok);
  EXPECT_EQ(u.rows("event_state"), "2\n");
  EXPECT_TRUE(u.logged("ERROR  quickCode not found in response"));
}

TEST(QuickLogUpload, BatchTakesRowsOfItsStateOnly) {
  Upload u;
  u.insertMany(2, 6, 0);
  u.insertMany(2, 6, 1);
  u.insertMany(2, 6, 3);
  bool ok = false;
  EXPECT_EQ(u.log().processQuickLogEvents(u.client.get(), 1, ok, qvp::EVENT_STATE_FAILED), 1);
  EXPECT_EQ(u.rows("event_state"), "0\n0\n1\n1\n2\n3\n");
  EXPECT_EQ(u.log().processQuickLogEvents(u.client.get(), 100, ok, qvp::EVENT_STATE_SENT), 2) << "as notified";
  EXPECT_EQ(u.rows("event_state"), "0\n0\n2\n2\n2\n3\n");
}

TEST(QuickLogUpload, EmptyBatchFailsThroughSoapAndSucceedsThroughJson) {
  Upload u;
  bool ok = true;
  EXPECT_EQ(u.log().processQuickLogEvents(u.client.get(), 100, ok, qvp::EVENT_STATE_NOTIFIED), 0);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(u.peer.requests().empty());
  u.useJson();
  EXPECT_EQ(u.log().processQuickLogEvents(u.client.get(), 100, ok, qvp::EVENT_STATE_NOTIFIED), 0);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(u.peer.requests().empty());
}

TEST(EventsLogUpload, ProcessEventsSendsOneBatchOfNotifiedRows) {
  const struct {
    const char* what;
    const char* userCode;
    const char* maxLogs;
    int rows;
    int pending;
    int sent;
    int pendingAfter;
  } cases[] = {
      {"cloud client, 50 pending", "ABCD", nullptr, 50, 50, 20, 20},
      {"cloud client, 15 pending", "ABCD", "100", 50, 15, 15, 15},
      {"cloud client, short batch", "ABCD", nullptr, 5, 50, 5, 50},
      {"setting below 1", nullptr, "0", 120, 500, 100, 100},
      {"setting 10", nullptr, "10", 30, 500, 10, 10},
      {"short batch", nullptr, nullptr, 10, 50, 10, 50},
      {"nothing pending", nullptr, nullptr, 10, 0, 0, 0},
  };
  for (const auto& c : cases) {
    Upload u;
    if (c.userCode != nullptr) u.options.setOptionString("UserCode", c.userCode, false);
    if (c.maxLogs != nullptr) u.options.setOptionString("max_logs_per_request", c.maxLogs, false);
    u.insertMany(c.rows, 6, 0);
    int pending = c.pending;
    EXPECT_EQ(u.log().processEvents(u.client.get(), pending), c.sent) << c.what;
    EXPECT_EQ(pending, c.pendingAfter) << c.what;
    EXPECT_EQ(u.rows("count(*)", "where event_state = 2"), std::to_string(c.sent) + "\n") << c.what;
    EXPECT_EQ(u.rows("count(*)", "where event_state = 1"), std::to_string(c.rows - c.sent) + "\n")
        << c.what << ": the pass notified every row";
  }
}

TEST(EventsLogUpload, UploadLogSendsAtMostFiveBatchesAndDeletesSentRows) {
  const struct {
    const char* what;
    int failedRows;
    bool stop;
    bool serverUp;
    size_t requests;
    int left;
  } cases[] = {
      {"100 failed rows", 100, false, true, 5, 50},
      {"a short last batch", 25, false, true, 3, 0},
      {"a full last batch", 20, false, true, 2, 0},
      {"stop requested", 100, true, true, 1, 90},
      {"server down", 100, false, false, 1, 100},
  };
  for (const auto& c : cases) {
    Upload u;
    u.options.setOptionString("max_logs_per_request", "10", false);
    if (!c.serverUp) u.reply(SERVER_COMMAND_PATH, 503, "text/plain", "down");
    u.insertMany(c.failedRows, 6, 3);
    u.insertMany(2, 6, 1);
    std::atomic<bool> stop{c.stop};
    EXPECT_TRUE(u.log().uploadLog(u.client.get(), qvp::EVENT_STATE_FAILED, stop)) << c.what;
    EXPECT_EQ(u.requestsTo(SERVER_COMMAND_PATH).size(), c.requests) << c.what;
    EXPECT_EQ(u.rows("count(*)", "where event_state = 3"), std::to_string(c.left) + "\n") << c.what;
    EXPECT_EQ(u.rows("count(*)", "where event_state = 2"), "0\n") << c.what << ": sent rows are deleted";
    EXPECT_EQ(u.rows("count(*)", "where event_state = 1"), "2\n") << c.what << ": notified rows wait";
  }
}

TEST(EventsLogUpload, UploadLogLeavesTheSentRowsToTheShadowUploader) {
  Upload u;
  for (int type : {1, 5, 6, 7, 24, 25, 28, 29, 31}) u.insertMany(1, type, 3);
  u.log().createShadowUploader(u.client.get());
  std::atomic<bool> stop{false};
  EXPECT_TRUE(u.log().uploadLog(u.client.get(), qvp::EVENT_STATE_FAILED, stop));
  // The uploader's pass finds no shadow folder, and then deletes no row either.
  EXPECT_TRUE(qvp_test::waitUntil([&] { return u.logged("ERROR  opendir failed, "); }));
  u.log().destroyShadowUploader();
  EXPECT_EQ(u.rows("count(*)", "where event_state = 2"), "9\n");
  EXPECT_FALSE(u.logged("removing processed events"));

  EXPECT_FALSE(u.log().shadowUploaderRequested());
  u.insertMany(1, 6, 3);
  EXPECT_TRUE(u.log().uploadLog(u.client.get(), qvp::EVENT_STATE_FAILED, stop));
  EXPECT_EQ(u.rows("count(*)"), "0\n");
}

TEST(EventsLogUpload, RemoveProcessedEventsDeletesSentRowsUpToAnId) {
  const struct {
    bool keepShadowing;
    long long maxId;
    const char* left;
  } cases[] = {
      {false, 0, "1:3\n"},
      {true, 0, "1:3\n6:2\n28:2\n"},
      {false, 3, "1:3\n28:2\n31:2\n"},
      {true, 3, "1:3\n6:2\n28:2\n31:2\n"},
  };
  for (const auto& c : cases) {
    Upload u;
    u.insertMany(1, 1, 3);  // id 1
    u.insertMany(1, 6, 2);  // id 2
    u.insertMany(1, 1, 2);  // id 3
    u.insertMany(1, 28, 2);  // id 4
    u.insertMany(1, 31, 2);  // id 5
    EXPECT_TRUE(EventsLog::removeProcessedEvents(u.db, c.keepShadowing, c.maxId));
    EXPECT_EQ(u.rows("event_type || ':' || event_state"), c.left)
        << "keep " << c.keepShadowing << " max " << c.maxId;
  }
}

}  // namespace
