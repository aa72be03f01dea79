#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <sys/stat.h>
#include <tinyxml.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "src/base/DaemonGlobals.h"
#include "src/base/server/FtpInfo.h"
#include "src/base/server/QvpServerClient.h"
#include "src/util/OptionsStore.h"
#include "support/FtpPeer.h"
#include "support/HttpsPeer.h"
#include "support/LocalTcpPort.h"
#include "support/ServerConversation.h"
#include "support/SoapRequestReader.h"
#include "support/TempRoot.h"
#include "support/WaitUntil.h"

namespace {

using qvp::FtpInfo;
using qvp::QvpServerClient;
using qvp_test::CannedReply;
using qvp_test::FtpPeer;
using qvp_test::HttpsPeer;
using qvp_test::RecordedRequest;
using qvp_test::TempRoot;

const char COMMAND_PATH[] = "/ws/webservice.php";
const char SOAP[] = "application/soap+xml";
const char JSON[] = "application/json";
const char UPLOAD_ID[] = "u-17";
const char USER_AGENT[] = "QVPClient/1.8.1.3 (Macintosh; Mac OS X;)";
const size_t PART = 524288;
const int SHADOW_EVENT = 6;

// Bytes that differ from part to part, so a part cut from the wrong place shows.
std::string patternedContent(size_t size) {
  std::string content(size, '\0');
  for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 13 + i / 5001) & 0xff);
  return content;
}

std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// One part of a multipart/form-data body.
struct FormPart {
  std::string name;
  std::string fileName;
  std::string contentType;
  std::string content;
};

std::string quotedParameter(const std::string& headers, const std::string& prefix) {
  const size_t start = headers.find(prefix);
  if (start == std::string::npos) return "<missing>";
  const size_t valueStart = start + prefix.size();
  return headers.substr(valueStart, headers.find('"', valueStart) - valueStart);
}

std::vector<FormPart> formParts(const RecordedRequest& request) {
  std::vector<FormPart> parts;
  const std::string type = request.header("Content-Type");
  const size_t boundary = type.find("boundary=");
  if (type.find("multipart/form-data") != 0 || boundary == std::string::npos) return parts;
  const std::string delimiter = "--" + type.substr(boundary + 9);
  const std::string& body = request.body;
  size_t position = body.find(delimiter);
  while (position != std::string::npos) {
    position += delimiter.size();
    if (body.compare(position, 2, "--") == 0) break;
    position += 2;
    const size_t headersEnd = body.find("\r\n\r\n", position);
    if (headersEnd == std::string::npos) break;
    const size_t next = body.find("\r\n" + delimiter, headersEnd);
    if (next == std::string::npos) break;
    const std::string headers = body.substr(position, headersEnd - position);
    FormPart part;
    part.name = quotedParameter(headers, "; name=\"");
    part.fileName = quotedParameter(headers, "; filename=\"");
    const size_t typeLine = headers.find("Content-Type: ");
    if (typeLine != std::string::npos) {
      part.contentType = headers.substr(typeLine + 14, headers.find("\r\n", typeLine) - typeLine - 14);
    }
    part.content = body.substr(headersEnd + 4, next - headersEnd - 4);
    parts.push_back(part);
    position = next + 2;
  }
  return parts;
}

std::string hexOf(const std::string& text) {
  static const char DIGITS[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : text) {
    hex += DIGITS[c >> 4];
    hex += DIGITS[c & 0xf];
  }
  return hex;
}

Json::Value parsedJson(const std::string& text) {
  Json::Value value;
  Json::Reader().parse(text, value);
  return value;
}

class ServerFileUploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.enableLog();
    options_.reset(new qvp::OptionsStore());
    peer_.reset(new HttpsPeer(root_.path("/peer")));
    ASSERT_TRUE(peer_->started());
    options_->setOptionString("ws_cafile", peer_->certificates().caFile.c_str(), false);
    client_.reset(new QvpServerClient("127.0.0.1", "ws/webservice.php", peer_->port(), nullptr, options_.get()));
    client_->initCertData(peer_->certificates().clientPem, peer_->certificates().clientPassPhrase);
  }

  void reply(const std::string& path, int status, const std::string& contentType, const std::string& body) const {
    CannedReply canned;
    canned.status = status;
    canned.contentType = contentType;
    canned.body = body;
    peer_->setReply(path, canned);
  }

  // The server accepts every part, in both flavours.
  void acceptParts() const {
    reply(std::string(COMMAND_PATH) + "#UploadLogPutPacket", 200, SOAP,
          qvp_test::soapReply("UploadLogPutPacket", qvp_test::textItem("result", "1")));
    reply("/alt/UploadPutPacket/" + std::string(UPLOAD_ID), 200, JSON, "{\"statusCode\":\"ALLOK\"}");
  }

  std::string alternativeLogUrl() const { return "https://127.0.0.1:" + std::to_string(peer_->port()) + "/alt"; }

  std::string writeFile(const std::string& name, const std::string& content) const {
    root_.writeFile("/shadow/" + name, content);
    return root_.path("/shadow/" + name);
  }

  std::string log() const { return root_.logText(); }

  TempRoot root_;
  std::unique_ptr<qvp::OptionsStore> options_;
  std::unique_ptr<HttpsPeer> peer_;
  std::unique_ptr<QvpServerClient> client_;
  std::atomic<bool> stop_{false};
};

// --- Parts --------------------------------------------------------------------

struct PartsCase {
  const char* flavour;
  size_t fileSize;
  std::vector<size_t> partSizes;
};

class ServerFileUploadParts : public ServerFileUploadTest, public ::testing::WithParamInterface<PartsCase> {};

TEST_P(ServerFileUploadParts, SendsTheFileInPartsOfAtMost512KiB) {
  const bool json = std::string(GetParam().flavour) == "json";
  acceptParts();
  const std::string content = patternedContent(GetParam().fileSize);
  const std::string path = writeFile("4711", content);
  long httpCode = 0;
  ASSERT_TRUE(client_->uploadFile(path, UPLOAD_ID, stop_, httpCode, json ? alternativeLogUrl() : "")) << log();
  EXPECT_EQ(200, httpCode);
  // The client's own URL is back after each JSON part.
  EXPECT_EQ("https://127.0.0.1/ws/webservice.php", client_->url());

  const std::vector<RecordedRequest> requests = peer_->requests();
  ASSERT_EQ(GetParam().partSizes.size(), requests.size());
  size_t offset = 0;
  for (size_t index = 0; index < requests.size(); ++index) {
    const RecordedRequest& request = requests[index];
    SCOPED_TRACE("part " + std::to_string(index));
    EXPECT_EQ("POST", request.method);
    EXPECT_EQ(USER_AGENT, request.header("User-Agent"));
    const std::vector<FormPart> parts = formParts(request);
    ASSERT_EQ(json ? 1u : 2u, parts.size());
    if (json) {
      EXPECT_EQ("/alt/UploadPutPacket/" + std::string(UPLOAD_ID), request.path);
    } else {
      EXPECT_EQ(COMMAND_PATH, request.path);
      EXPECT_EQ("request", parts[0].name);
      EXPECT_EQ("text/xml; charset=utf-8", parts[0].contentType);
      TiXmlDocument document;
      document.Parse(parts[0].content.c_str());
      const qvp_test::SoapChildren children = qvp_test::childrenOf(qvp_test::requestElementOf(document));
      EXPECT_EQ((std::vector<std::string>{"m:uploadId", "m:packet", "m:packetCRC"}), qvp_test::namesOf(children));
      EXPECT_EQ(UPLOAD_ID, qvp_test::textOf(children, "m:uploadId"));
    }
    const FormPart& file = parts.back();
    EXPECT_EQ("upshadow", file.name);
    EXPECT_EQ("4711", file.fileName);
    EXPECT_EQ(GetParam().partSizes[index], file.content.size());
    EXPECT_TRUE(file.content == content.substr(offset, GetParam().partSizes[index]));
    offset += file.content.size();
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ServerFileUploadParts,
                         ::testing::Values(PartsCase{"soap", 2 * PART, {PART, PART, 0}}, PartsCase{"soap", 0, {0}},
                                           PartsCase{"soap", PART + 5, {PART, 5}},
                                           PartsCase{"json", 2 * PART, {PART, PART, 0}}, PartsCase{"json", 0, {0}}),
                         [](const ::testing::TestParamInfo<PartsCase>& info) {
                           return std::string(info.param.flavour) + "_" + std::to_string(info.param.fileSize);
                         });

TEST_F(ServerFileUploadTest, AStopSetBetweenPartsEndsTheUploadBeforeTheNextPart) {
  // The reply to the first part is a named pipe: the peer has recorded the part
  // and waits for its reply until the test, having set the stop, writes it.
  const std::string replyPipe =
      root_.path("/peer") + "/peer/replies/" + hexOf(std::string(COMMAND_PATH) + "#UploadLogPutPacket");
  ASSERT_EQ(0, mkfifo(replyPipe.c_str(), 0600));
  const std::string path = writeFile("4712", patternedContent(PART + 100));

  bool uploaded = true;
  long httpCode = 0;
  std::thread upload([&] { uploaded = client_->uploadFile(path, UPLOAD_ID, stop_, httpCode, ""); });
  const bool firstPartArrived = qvp_test::waitUntil([this] { return peer_->requests().size() == 1; }, 20000);
  stop_ = true;
  // Opening meets the peer's read; the name then points at an ordinary reply, so
  // a wrong further part would not hang.
  const int pipe = open(replyPipe.c_str(), O_WRONLY);
  acceptParts();
  const std::string canned = "200\t" + std::string(SOAP) + "\tfull\n" + qvp_test::soapReply("UploadLogPutPacket", "");
  EXPECT_EQ(static_cast<ssize_t>(canned.size()), write(pipe, canned.data(), canned.size()));
  close(pipe);
  upload.join();

  ASSERT_TRUE(firstPartArrived);
  EXPECT_FALSE(uploaded);
  EXPECT_EQ(1u, peer_->requests().size());
}

TEST_F(ServerFileUploadTest, AStopSetBeforehandSendsNothing) {
  acceptParts();
  stop_ = true;
  long httpCode = 0;
  EXPECT_FALSE(client_->uploadFile(writeFile("4713", "abc"), UPLOAD_ID, stop_, httpCode, ""));
  EXPECT_TRUE(peer_->requests().empty());
}

TEST_F(ServerFileUploadTest, AFileThatCannotBeOpenedFailsAtTheFirstPart) {
  acceptParts();
  long httpCode = 0;
  EXPECT_FALSE(client_->uploadFile(root_.path("/shadow/missing"), UPLOAD_ID, stop_, httpCode, ""));
  EXPECT_TRUE(peer_->requests().empty());
  EXPECT_NE(std::string::npos, log().find("File stat error. " + root_.path("/shadow/missing") + ",2,")) << log();
}

TEST_F(ServerFileUploadTest, ARefusedPartEndsTheUpload) {
  reply(std::string(COMMAND_PATH) + "#UploadLogPutPacket", 500, "text/html", "<html/>");
  long httpCode = 0;
  EXPECT_FALSE(client_->uploadFile(writeFile("4714", patternedContent(PART + 1)), UPLOAD_ID, stop_, httpCode, ""));
  EXPECT_EQ(500, httpCode);
  EXPECT_EQ(1u, peer_->requests().size());
  EXPECT_NE(std::string::npos, log().find("Invalid reply content type: text/html")) << log();
  EXPECT_NE(std::string::npos, log().find("HTTP code not 200 ignoring reply")) << log();
}

TEST_F(ServerFileUploadTest, ARefusedJsonPartEndsTheUpload) {
  reply("/alt/UploadPutPacket/" + std::string(UPLOAD_ID), 200, JSON, "{\"statusCode\":\"NOTOK\"}");
  long httpCode = 0;
  EXPECT_FALSE(client_->uploadFile(writeFile("4715", patternedContent(PART + 1)), UPLOAD_ID, stop_, httpCode,
                                   alternativeLogUrl()));
  EXPECT_EQ(1u, peer_->requests().size());
  EXPECT_NE(std::string::npos, log().find("JsonUploadLogPutPacket error from server: '{\"statusCode\":\"NOTOK\"}'"))
      << log();
}

TEST_F(ServerFileUploadTest, TheServersUploadIdStaysOnePathSegment) {
  reply("/alt/UploadPutPacket/a%2F..%3Fx%23y", 200, JSON, "{\"statusCode\":\"ALLOK\"}");
  long httpCode = 0;
  EXPECT_TRUE(client_->uploadFile(writeFile("4716", "abc"), "a/..?x#y", stop_, httpCode, alternativeLogUrl()));
  ASSERT_EQ(1u, peer_->requests().size());
  EXPECT_EQ("/alt/UploadPutPacket/a%2F..%3Fx%23y", peer_->requests()[0].path);
}

TEST_F(ServerFileUploadTest, NothingIsSentWithoutACertificate) {
  acceptParts();
  client_->initCertData("", "");
  std::string uploadId;
  long httpCode = 0;
  EXPECT_FALSE(client_->uploadStart(uploadId, httpCode));
  EXPECT_FALSE(client_->uploadFile(writeFile("4716", "abc"), UPLOAD_ID, stop_, httpCode, ""));
  EXPECT_FALSE(client_->uploadEnd(UPLOAD_ID, "4716", httpCode, "1", SHADOW_EVENT));
  EXPECT_TRUE(peer_->requests().empty());
  EXPECT_NE(std::string::npos, log().find("No certificate context!")) << log();
}

// --- Start and end requests ---------------------------------------------------

TEST_F(ServerFileUploadTest, UploadStartSendsTheLocalTime) {
  reply(std::string(COMMAND_PATH) + "#UploadLogStart", 200, SOAP,
        qvp_test::soapReply("UploadLogStart", qvp_test::textItem("uploadId", UPLOAD_ID)));
  std::string uploadId;
  long httpCode = 0;
  ASSERT_TRUE(client_->uploadStart(uploadId, httpCode)) << log();
  EXPECT_EQ(UPLOAD_ID, uploadId);
  const std::vector<RecordedRequest> requests = peer_->requests();
  ASSERT_EQ(1u, requests.size());
  TiXmlDocument document;
  document.Parse(requests[0].body.c_str());
  const qvp_test::SoapChildren children = qvp_test::childrenOf(qvp_test::requestElementOf(document));
  ASSERT_EQ((std::vector<std::string>{"m:LocalTime"}), qvp_test::namesOf(children));
  // "YYYY-MM-DD hh:mm:ss"
  const std::string time = children[0].second;
  ASSERT_EQ(19u, time.size()) << time;
  EXPECT_EQ('-', time[4]);
  EXPECT_EQ('-', time[7]);
  EXPECT_EQ(':', time[13]);
  EXPECT_EQ(':', time[16]);
}

TEST_F(ServerFileUploadTest, UploadEndSendsALogIdOnlyWhenOneIsGiven) {
  reply(std::string(COMMAND_PATH) + "#UploadLogEnd", 200, SOAP,
        qvp_test::soapReply("UploadLogEnd", qvp_test::textItem("uploadCode", "1")));
  long httpCode = 0;
  ASSERT_TRUE(client_->uploadEnd(UPLOAD_ID, "file name.txt", httpCode, nullptr, SHADOW_EVENT)) << log();
  ASSERT_TRUE(client_->uploadEnd(UPLOAD_ID, "file name.txt", httpCode, "", SHADOW_EVENT));
  ASSERT_TRUE(client_->uploadEnd(UPLOAD_ID, "file name.txt", httpCode, "9001", SHADOW_EVENT));
  const std::vector<RecordedRequest> requests = peer_->requests();
  ASSERT_EQ(3u, requests.size());
  for (size_t index = 0; index < requests.size(); ++index) {
    TiXmlDocument document;
    document.Parse(requests[index].body.c_str());
    const qvp_test::SoapChildren children = qvp_test::childrenOf(qvp_test::requestElementOf(document));
    const std::vector<std::string> expected =
        index < 2 ? std::vector<std::string>{"m:uploadId", "m:Filename", "m:EventType"}
                  : std::vector<std::string>{"m:uploadId", "m:Filename", "m:LogId", "m:EventType"};
    EXPECT_EQ(expected, qvp_test::namesOf(children)) << "request " << index;
    EXPECT_EQ(UPLOAD_ID, qvp_test::textOf(children, "m:uploadId"));
    EXPECT_EQ("file name.txt", qvp_test::textOf(children, "m:Filename"));
    EXPECT_EQ("6", qvp_test::textOf(children, "m:EventType"));
    if (index == 2) {
      EXPECT_EQ("9001", qvp_test::textOf(children, "m:LogId"));
    }
  }
}

TEST_F(ServerFileUploadTest, JsonUploadEndAlwaysSendsALogId) {
  reply("/alt/UploadEnd", 200, JSON, "{\"statusCode\":\"ALLOK\"}");
  long httpCode = 0;
  ASSERT_TRUE(client_->uploadEnd2(alternativeLogUrl(), UPLOAD_ID, "a.txt", httpCode, nullptr, SHADOW_EVENT)) << log();
  ASSERT_TRUE(client_->uploadEnd2(alternativeLogUrl(), UPLOAD_ID, "a.txt", httpCode, "9002", SHADOW_EVENT));
  const std::vector<RecordedRequest> requests = peer_->requests();
  ASSERT_EQ(2u, requests.size());
  EXPECT_EQ("{\"EventType\":6,\"Filename\":\"a.txt\",\"LogId\":\"\",\"uploadId\":\"u-17\"}\n", requests[0].body);
  EXPECT_EQ("9002", parsedJson(requests[1].body)["LogId"].asString());
  EXPECT_EQ("https://127.0.0.1/ws/webservice.php", client_->url());
}

// Names holding bytes that are no UTF-8 reach the server whole, each such byte
// written in hexadecimal in its place.
TEST_F(ServerFileUploadTest, JsonNamesThatAreNotUtf8AreSentWithTheirBytesEscaped) {
  reply("/alt/UploadStart", 200, JSON, "{\"statusCode\":\"ALLOK\",\"uploadId\":\"j-5\"}");
  reply("/alt/UploadEnd", 200, JSON, "{\"statusCode\":\"ALLOK\"}");
  std::string uploadId;
  long httpCode = 0;
  ASSERT_TRUE(client_->uploadStart2(alternativeLogUrl(), "PC\xff", uploadId, httpCode)) << log();
  ASSERT_TRUE(client_->uploadEnd2(alternativeLogUrl(), UPLOAD_ID, "caf\xe9.txt", httpCode, "1", SHADOW_EVENT));
  const std::vector<RecordedRequest> requests = peer_->requests();
  ASSERT_EQ(2u, requests.size());
  EXPECT_EQ("PC\\xff", parsedJson(requests[0].body)["machine_name"].asString());
  EXPECT_EQ("caf\\xe9.txt", parsedJson(requests[1].body)["Filename"].asString());
}

TEST_F(ServerFileUploadTest, JsonUploadStartNamesTheMachine) {
  reply("/alt/UploadStart", 200, JSON, "{\"statusCode\":\"ALLOK\",\"uploadId\":\"j-5\"}");
  std::string uploadId;
  long httpCode = 0;
  ASSERT_TRUE(client_->uploadStart2(alternativeLogUrl(), "PC1", uploadId, httpCode)) << log();
  EXPECT_EQ("j-5", uploadId);
  const std::vector<RecordedRequest> requests = peer_->requests();
  ASSERT_EQ(1u, requests.size());
  const Json::Value body = parsedJson(requests[0].body);
  EXPECT_EQ("PC1", body["machine_name"].asString());
  EXPECT_EQ(19u, body["LocalTime"].asString().size());
  EXPECT_EQ((std::vector<std::string>{"LocalTime", "machine_name"}), body.getMemberNames());
}

TEST_F(ServerFileUploadTest, AnUnusableAlternativeUrlSendsNothing) {
  std::string uploadId;
  long httpCode = 0;
  EXPECT_FALSE(client_->uploadStart2("https://", "PC1", uploadId, httpCode));
  EXPECT_FALSE(client_->uploadEnd2("https://", UPLOAD_ID, "a", httpCode, "1", SHADOW_EVENT));
  EXPECT_FALSE(client_->uploadFile(writeFile("4717", "abc"), UPLOAD_ID, stop_, httpCode, "https://"));
  EXPECT_TRUE(peer_->requests().empty());
}

enum class Operation { SOAP_START, SOAP_END, JSON_START, JSON_END };

struct ReplyCase {
  const char* name;
  Operation operation;
  int status;
  const char* contentType;
  std::string body;
  bool succeeds;
  const char* uploadId;
  const char* logLine;
};

class ServerFileUploadReplies : public ServerFileUploadTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ServerFileUploadReplies, JudgesTheServersReply) {
  const ReplyCase& given = GetParam();
  static const char* const PATHS[] = {"/ws/webservice.php#UploadLogStart", "/ws/webservice.php#UploadLogEnd",
                                      "/alt/UploadStart", "/alt/UploadEnd"};
  reply(PATHS[static_cast<int>(given.operation)], given.status, given.contentType, given.body);
  std::string uploadId = "left over";
  long httpCode = 0;
  bool result = false;
  switch (given.operation) {
    case Operation::SOAP_START:
      result = client_->uploadStart(uploadId, httpCode);
      break;
    case Operation::SOAP_END:
      result = client_->uploadEnd(UPLOAD_ID, "f", httpCode, "1", SHADOW_EVENT);
      break;
    case Operation::JSON_START:
      result = client_->uploadStart2(alternativeLogUrl(), "PC1", uploadId, httpCode);
      break;
    case Operation::JSON_END:
      result = client_->uploadEnd2(alternativeLogUrl(), UPLOAD_ID, "f", httpCode, "1", SHADOW_EVENT);
      break;
  }
  EXPECT_EQ(given.succeeds, result) << log();
  if (given.uploadId != nullptr) {
    EXPECT_EQ(given.uploadId, uploadId);
  }
  if (given.logLine != nullptr) {
    EXPECT_NE(std::string::npos, log().find(given.logLine)) << log();
  }
  EXPECT_EQ(1u, peer_->requests().size());
}

std::string repeated(const std::string& piece, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

std::string startReply(const std::string& items) { return qvp_test::soapReply("UploadLogStart", items); }
std::string endReply(const std::string& items) { return qvp_test::soapReply("UploadLogEnd", items); }

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerFileUploadReplies,
    ::testing::Values(
        ReplyCase{"StartGivesTheId", Operation::SOAP_START, 200, SOAP,
                  startReply(qvp_test::textItem("uploadId", "s-1")), true, "s-1", nullptr},
        ReplyCase{"StartNotFound", Operation::SOAP_START, 404, "text/plain", "no", false, "",
                  "HTTP code 404, not 200 ignoring reply"},
        ReplyCase{"StartOfAnotherContentType", Operation::SOAP_START, 200, "text/html",
                  startReply(qvp_test::textItem("uploadId", "s-1")), false, "",
                  "Invalid reply content type: text/html"},
        ReplyCase{"StartNotXml", Operation::SOAP_START, 200, SOAP, "<broken", false, "",
                  "Failed to parse response XML"},
        ReplyCase{"StartOtherFunction", Operation::SOAP_START, 200, SOAP,
                  endReply(qvp_test::textItem("uploadId", "s-1")), false, "", "Return map not found"},
        ReplyCase{"StartWithoutId", Operation::SOAP_START, 200, SOAP, startReply(qvp_test::textItem("other", "1")),
                  false, "", "Return uploadId not found"},
        ReplyCase{"StartEmptyId", Operation::SOAP_START, 200, SOAP, startReply(qvp_test::textItem("uploadId", "")),
                  false, "", "Return uploadId not found"},
        ReplyCase{"EndWithCode", Operation::SOAP_END, 200, SOAP, endReply(qvp_test::textItem("uploadCode", "1")), true,
                  nullptr, nullptr},
        ReplyCase{"EndWithoutCode", Operation::SOAP_END, 200, SOAP, endReply(qvp_test::textItem("other", "1")), true,
                  nullptr, "Return uploadCode not found"},
        ReplyCase{"EndOtherFunction", Operation::SOAP_END, 200, SOAP, startReply(qvp_test::textItem("uploadCode", "1")),
                  false, nullptr, "Return map not found"},
        ReplyCase{"EndServerError", Operation::SOAP_END, 500, "text/html", "<html/>", false, nullptr,
                  "HTTP code 500, not 200 ignoring reply"},
        ReplyCase{"JsonStartGivesTheId", Operation::JSON_START, 200, JSON,
                  "{\"statusCode\":\"ALLOK\",\"uploadId\":\"j-1\"}", true, "j-1", nullptr},
        ReplyCase{"JsonStartNumericId", Operation::JSON_START, 200, JSON, "{\"statusCode\":\"ALLOK\",\"uploadId\":42}",
                  true, "42", nullptr},
        ReplyCase{"JsonStartRefused", Operation::JSON_START, 200, JSON, "{\"statusCode\":\"NOTOK\",\"uploadId\":\"j\"}",
                  false, "", "JsonUploadStart error from server: '{\"statusCode\":\"NOTOK\""},
        ReplyCase{"JsonStartWithoutStatus", Operation::JSON_START, 200, JSON, "{\"uploadId\":\"j\"}", false, "",
                  "JsonUploadStart error from server"},
        ReplyCase{"JsonStartWithoutId", Operation::JSON_START, 200, JSON, "{\"statusCode\":\"ALLOK\"}", false, "",
                  "JsonUploadStart error from server"},
        ReplyCase{"JsonStartObjectId", Operation::JSON_START, 200, JSON,
                  "{\"statusCode\":\"ALLOK\",\"uploadId\":{\"a\":1}}", false, "",
                  "invalid string value for uploadId, "},
        ReplyCase{"JsonStartNotJson", Operation::JSON_START, 200, JSON, "{broken", false, "",
                  "JsonUploadStart error from server: '{broken'"},
        // Deeper than the JSON reader's stack: refused, never the end of the daemon.
        ReplyCase{"JsonStartNestedTooDeep", Operation::JSON_START, 200, JSON,
                  "{\"statusCode\":" + std::string(5000, '[') + std::string(5000, ']') + "}", false, "",
                  "JsonUploadStart error from server: '{\"statusCode\":[[["},
        // Wider than any reply of this protocol: refused before it is parsed.
        ReplyCase{"JsonStartTooLong", Operation::JSON_START, 200, JSON,
                  "{\"statusCode\":\"ALLOK\",\"uploadId\":\"j-1\",\"pad\":\"" + std::string(20000, 'x') + "\"}", false,
                  "", "ERROR  Reply to JsonUploadStart refused: 20048 bytes"},
        ReplyCase{"JsonStartTooManyValues", Operation::JSON_START, 200, JSON,
                  "{\"statusCode\":\"ALLOK\",\"uploadId\":\"j-1\",\"pad\":[0" + repeated(",0", 300) + "]}", false,
                  "", "ERROR  Reply to JsonUploadStart refused: up to 305 values"},
        ReplyCase{"JsonEndTooLong", Operation::JSON_END, 200, JSON,
                  "{\"statusCode\":\"ALLOK\",\"pad\":\"" + std::string(20000, 'x') + "\"}", false, nullptr,
                  "ERROR  Reply to JsonUploadEnd refused: "},
        ReplyCase{"JsonEndAccepted", Operation::JSON_END, 200, JSON, "{\"statusCode\":\"ALLOK\"}", true, nullptr,
                  nullptr},
        ReplyCase{"JsonEndWithoutStatus", Operation::JSON_END, 200, JSON, "{}", false, nullptr,
                  "JsonUploadEnd error from server: '{}'"},
        ReplyCase{"JsonEndRefused", Operation::JSON_END, 200, JSON, "{\"statusCode\":\"NOTOK\"}", false, nullptr,
                  "JsonUploadEnd error from server"}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

// --- FTP(S) -------------------------------------------------------------------

class FtpUploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.enableLog();
    options_.reset(new qvp::OptionsStore());
    client_.reset(new QvpServerClient("127.0.0.1", "ws/webservice.php", 443, nullptr, options_.get()));
  }
  void TearDown() override { qvp::g_isStopQvpInProgress = false; }

  void startPeer(FtpPeer::Security security, long throttle = 0) {
    peer_.reset(new FtpPeer(root_.path("/ftp"), security, throttle));
    ASSERT_TRUE(peer_->started());
  }
  void trustPeerCa() const { options_->setOptionString("ws_cafile", peer_->certificates().caFile.c_str(), false); }

  std::string writeFile(const std::string& name, const std::string& content) const {
    root_.writeFile("/shadow/" + name, content);
    return root_.path("/shadow/" + name);
  }

  FtpInfo plainInfo(const std::string& fileName) const {
    FtpInfo ftp;
    ftp.url = peer_->url("/");
    ftp.credentials = peer_->credentials();
    ftp.fileName = fileName;
    return ftp;
  }

  // The secure variant carries the port apart from the URL.
  FtpInfo secureInfo(const std::string& fileName) const {
    FtpInfo ftp;
    ftp.url = "ftp://127.0.0.1/";
    ftp.port = peer_->port();
    ftp.protocol = 1;
    ftp.credentials = peer_->credentials();
    ftp.fileName = fileName;
    return ftp;
  }

  std::string log() const { return root_.logText(); }

  TempRoot root_;
  std::unique_ptr<qvp::OptionsStore> options_;
  std::unique_ptr<QvpServerClient> client_;
  std::unique_ptr<FtpPeer> peer_;
};

TEST_F(FtpUploadTest, UploadsTheFile) {
  startPeer(FtpPeer::Security::PLAIN_ONLY);
  const std::string content = patternedContent(PART + 77);
  std::string remoteUrl;
  EXPECT_EQ(qvp::FTP_UPLOADED,
            client_->remoteServerFileUpload(writeFile("copy", content), plainInfo("20240115102030.a.txt"), remoteUrl))
      << log();
  EXPECT_EQ(peer_->url("/20240115102030.a.txt"), remoteUrl);
  EXPECT_TRUE(readWholeFile(peer_->homePath("20240115102030.a.txt")) == content);
}

TEST_F(FtpUploadTest, AWrongPasswordIsALoginDenial) {
  startPeer(FtpPeer::Security::PLAIN_ONLY);
  FtpInfo ftp = plainInfo("a.txt");
  ftp.credentials = std::string(FtpPeer::USER) + ":wrong";
  std::string remoteUrl;
  EXPECT_EQ(qvp::FTP_LOGIN_DENIED, client_->remoteServerFileUpload(writeFile("copy", "abc"), ftp, remoteUrl));
  EXPECT_NE(std::string::npos, log().find("Curl_easy_perform() failed: ")) << log();
  EXPECT_NE(std::string::npos, log().find("(67)")) << log();
}

TEST_F(FtpUploadTest, AClosedPortIsANetworkError) {
  qvp_test::LocalTcpPort refusing(false);
  FtpInfo ftp;
  ftp.url = "ftp://127.0.0.1:" + std::to_string(refusing.port());
  ftp.credentials = "user:password";
  ftp.fileName = "a.txt";
  std::string remoteUrl;
  EXPECT_EQ(qvp::FTP_NETWORK_ERROR, client_->remoteServerFileUpload(writeFile("copy", "abc"), ftp, remoteUrl));
}

TEST_F(FtpUploadTest, FailuresBeforeTheTransferAreOtherErrors) {
  std::string remoteUrl;
  FtpInfo ftp;
  ftp.fileName = "a.txt";
  EXPECT_EQ(qvp::FTP_OTHER_ERROR, client_->remoteServerFileUpload(writeFile("copy", "abc"), ftp, remoteUrl));
  ftp.url = "ftp://127.0.0.1:1/";
  EXPECT_EQ(qvp::FTP_OTHER_ERROR, client_->remoteServerFileUpload(root_.path("/shadow/missing"), ftp, remoteUrl));
  EXPECT_NE(std::string::npos, log().find("File stat error. " + root_.path("/shadow/missing") + ",2,")) << log();
}

// The address is a setting the server hands out: of any scheme but FTP(S) it
// would have root write the copy into a local folder or give it to a web server.
// Such an address is refused before anything is sent, and the refusal counts as
// a network error, so the copy waits for an address that can take it.
TEST_F(FtpUploadTest, AddressesOfOtherSchemesAreRefused) {
  const HttpsPeer webServer(root_.path("/web"), HttpsPeer::Identity::PLAIN_HTTP);
  ASSERT_TRUE(webServer.started());
  const std::string dropFolder = root_.path("/ftpdrop");
  qvp_test::makeDirectories(dropFolder);
  const struct {
    const char* scheme;
    std::string url;
  } cases[] = {{"file", "file://" + dropFolder + "/"}, {"http", webServer.url("/")}};
  for (const auto& c : cases) {
    FtpInfo ftp;
    ftp.url = c.url;
    ftp.credentials = "user:password";
    ftp.fileName = "20240115102030.a.txt";
    std::string remoteUrl;
    EXPECT_EQ(qvp::FTP_NETWORK_ERROR,
              client_->remoteServerFileUpload(writeFile("copy", patternedContent(1 << 20)), ftp, remoteUrl))
        << c.scheme << "\n"
        << log();
    EXPECT_EQ(c.url + ftp.fileName, remoteUrl);
    EXPECT_NE(std::string::npos, log().find("ERROR  Refused to transfer " + c.url + ftp.fileName + ": the scheme \"" +
                                            c.scheme + "\" is not allowed"))
        << log();
  }
  EXPECT_TRUE(std::filesystem::is_empty(dropFolder));
  EXPECT_TRUE(webServer.requests().empty());
}

TEST_F(FtpUploadTest, TheSecureVariantNeverFallsBackToPlainFtp) {
  startPeer(FtpPeer::Security::PLAIN_ONLY);
  std::string remoteUrl;
  EXPECT_EQ(qvp::FTP_OTHER_ERROR,
            client_->remoteServerFileUpload(writeFile("copy", "abc"), secureInfo("PC1/a.txt"), remoteUrl));
  EXPECT_NE(0, access(peer_->homePath("PC1").c_str(), F_OK));
}

TEST_F(FtpUploadTest, TheSecureVariantCreatesTheComputersFolder) {
  startPeer(FtpPeer::Security::TLS_OFFERED);
  trustPeerCa();
  const std::string content = patternedContent(PART * 2 + 1);
  std::string remoteUrl;
  EXPECT_EQ(qvp::FTP_UPLOADED, client_->remoteServerFileUpload(writeFile("copy", content),
                                                               secureInfo("PC1/20240115102030.a.txt"), remoteUrl))
      << log();
  EXPECT_EQ("ftp://127.0.0.1/PC1/20240115102030.a.txt", remoteUrl);
  EXPECT_TRUE(readWholeFile(peer_->homePath("PC1/20240115102030.a.txt")) == content);
}

TEST_F(FtpUploadTest, TlsPeersMustProveTheirIdentity) {
  startPeer(FtpPeer::Security::TLS_OFFERED);
  // The test CA is not trusted: neither variant may go on.
  std::string remoteUrl;
  EXPECT_EQ(qvp::FTP_OTHER_ERROR,
            client_->remoteServerFileUpload(writeFile("copy", "abc"), secureInfo("PC1/a.txt"), remoteUrl));
  EXPECT_EQ(qvp::FTP_OTHER_ERROR,
            client_->remoteServerFileUpload(writeFile("copy", "abc"), plainInfo("b.txt"), remoteUrl));
  EXPECT_NE(0, access(peer_->homePath("PC1/a.txt").c_str(), F_OK));
  EXPECT_NE(0, access(peer_->homePath("b.txt").c_str(), F_OK));
}

TEST_F(FtpUploadTest, ThePlainVariantUsesTlsWhenOffered) {
  startPeer(FtpPeer::Security::TLS_OFFERED);
  trustPeerCa();
  std::string remoteUrl;
  EXPECT_EQ(qvp::FTP_UPLOADED, client_->remoteServerFileUpload(writeFile("copy", "abc"), plainInfo("b.txt"), remoteUrl))
      << log();
  EXPECT_EQ("abc", readWholeFile(peer_->homePath("b.txt")));
}

struct RemoteNameCase {
  const char* url;
  const char* fileName;
  const char* remoteUrl;
};

class FtpRemoteNames : public FtpUploadTest, public ::testing::WithParamInterface<RemoteNameCase> {};

TEST_P(FtpRemoteNames, TheFileArrivesUnderItsOwnName) {
  startPeer(FtpPeer::Security::PLAIN_ONLY);
  FtpInfo ftp = plainInfo(GetParam().fileName);
  ftp.url = peer_->url(GetParam().url);
  std::string remoteUrl;
  EXPECT_EQ(qvp::FTP_UPLOADED, client_->remoteServerFileUpload(writeFile("copy", "named"), ftp, remoteUrl)) << log();
  EXPECT_EQ(peer_->url(GetParam().remoteUrl), remoteUrl);
  EXPECT_EQ("named", readWholeFile(peer_->homePath(GetParam().fileName)));
}

INSTANTIATE_TEST_SUITE_P(Names, FtpRemoteNames,
                         ::testing::Values(RemoteNameCase{"", "a.txt", "/a.txt"},
                                           RemoteNameCase{"/", "a.txt", "/a.txt"},
                                           RemoteNameCase{"", "report #1 100%.txt", "/report #1 100%.txt"},
                                           RemoteNameCase{"/", "a%2Fb?c.txt", "/a%2Fb?c.txt"}));

TEST_F(FtpUploadTest, AnUploadUnderWayEndsWhenTheDaemonStops) {
  const long bytesPerSecond = 65536;
  startPeer(FtpPeer::Security::PLAIN_ONLY, bytesPerSecond);
  // Long enough to take far more than the few seconds the stop may take.
  const std::string path = writeFile("copy", patternedContent(4 * 1024 * 1024));
  unsigned result = 0;
  std::string remoteUrl;
  const auto start = std::chrono::steady_clock::now();
  std::thread upload([&] { result = client_->remoteServerFileUpload(path, plainInfo("big.bin"), remoteUrl); });
  struct stat status {};
  const bool underWay = qvp_test::waitUntil(
      [&] { return stat(peer_->homePath("big.bin").c_str(), &status) == 0 && status.st_size > 0; }, 20000);
  qvp::g_isStopQvpInProgress = true;
  upload.join();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);

  ASSERT_TRUE(underWay);
  EXPECT_EQ(qvp::FTP_OTHER_ERROR, result);
  EXPECT_LT(seconds.count(), 20);
  EXPECT_NE(std::string::npos, log().find("Service is stopping, abort the FTP upload!")) << log();
}

}  // namespace
