#include "src/base/ipc/RizezeCommand.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "src/base/ipc/IpcCallbacks.h"
#include "src/base/ipc/IpcHandOff.h"
#include "src/base/ipc/IpcServer.h"
#include "src/dlp/cap/discovery/FileInfo.h"
#include "src/dlp/cap/discovery/PersistentScanCache.h"
#include "src/dlp/cap/network/SpooledRequest.h"
#include "src/util/Base64.h"
#include "src/util/Md5.h"
#include "src/util/StringUtils.h"
#include "src/util/TempFiles.h"
#include "support/ChildProcess.h"
#include "support/IpcClientScript.h"
#include "support/NotifierListener.h"
#include "support/OracleDriverCases.h"
#include "support/OtherUser.h"
#include "support/PeakMemory.h"
#include "support/ProxyRequests.h"
#include "support/TransferCounters.h"
#include "tests/base/ipc/AgentHarness.h"
#include "tests/base/ipc/ServedAgentSocket.h"
#include "tests/dlp/cap/DiscoveryServiceSupport.h"
#include "support/ProxyWorkerCallbacks.h"

// The local proxy's verdict requests: which are examined, which policies judge
// them, which part of an upload each stage scans, and the verdict it gives.

namespace {

using namespace agent_test;

const char NOT_EXAMINED[] = "{}";
const char ALLOWED[] = "{\"auth_code\":0}";
const char BLOCKED[] = "{\"auth_code\":1}";
const char REPORTED[] = "{\"auth_code\":2}";

// Texts that no log line may show: they stand for what users upload.
const char PLANTED_SUBJECT[] = "Quarterly zircon ledger";
const char PLANTED_BODY[] = "Please find the marmoset figures";
const char PLANTED_CHAT[] = "see you at the obsidian gate";
const char PLANTED_NAME[] = "tangerine-accounts.txt";
const char CLEAN[] = "no number here";

using qvp_test::proxyRequest;

// A transfer description as the proxy writes it: destination, method, URI and
// the sending program.
std::string transferInfo(const std::string& uri, const std::string& program, const std::string& method = "POST") {
  return qvp_test::proxyTransferInfo("upload.example.net", uri, program, method);
}

std::string base64Of(const std::string& bytes) {
  std::string text;
  qvp::base64::encode(bytes.data(), bytes.size(), text, false);
  return text;
}

// Uploads that carry `secret` in one place each.
std::string plainUpload(const std::string& secret) {
  return proxyRequest("Content-Type: text/plain\r\n" + transferInfo("/upload", "Safari"),
                      std::string(PLANTED_BODY) + ": " + secret + "\n");
}

std::string headerMailSubject(const std::string& secret) {
  return proxyRequest("Content-Type: text/plain\r\nFrom: ann@example.com\r\nTo: bob@example.org\r\nSubject: " +
                          std::string(PLANTED_SUBJECT) + " " + secret + "\r\n" + transferInfo("/submit", "Mail"),
                      std::string(PLANTED_BODY) + "\r\nRegards\r\n");
}

std::string jsonMail(const std::string& subject, const std::string& body, const std::string& attachment) {
  const std::string attachments =
      attachment.empty() ? std::string()
                         : "{\"Name\": \"" + std::string(PLANTED_NAME) + "\", \"ContentBytes\": \"" +
                               base64Of(attachment) + "\"}";
  return proxyRequest("Content-Type: application/json; charset=utf-8\r\n" + transferInfo("/owa/service.svc/sendmail", "Safari"),
                      qvp_test::webMailJson(subject, body, attachments));
}

std::string jsonMailSubject(const std::string& secret) {
  return jsonMail(std::string(PLANTED_SUBJECT) + " " + secret, PLANTED_BODY, "");
}
std::string jsonMailBody(const std::string& secret) {
  return jsonMail(PLANTED_SUBJECT, std::string(PLANTED_BODY) + " " + secret, "");
}
std::string jsonMailAttachment(const std::string& secret) {
  return jsonMail(PLANTED_SUBJECT, PLANTED_BODY, std::string(PLANTED_BODY) + "\n" + secret + "\n");
}
// A mail service of another JSON shape: nothing is extracted, and the upload is
// scanned as content.
std::string jsonMailOfAnotherShape(const std::string& secret) {
  return proxyRequest("Content-Type: application/json\r\n" + transferInfo("/api/sendmail", "Safari"),
                      "{\"draft\": {\"text\": \"" + std::string(PLANTED_BODY) + " " + secret + "\"}}");
}
std::string unparsableJsonMail(const std::string& secret) {
  return proxyRequest("Content-Type: application/json\r\n" + transferInfo("/api/sendmail", "Safari"),
                      "{\"Message\": {\"Subject\": \"" + std::string(PLANTED_SUBJECT) + " " + secret + "\"");
}

std::string skypeChat(const std::string& secret) {
  return proxyRequest("Content-Type: application/json\r\nClientInfo: os=macOS; clientName=skype.com\r\n" +
                          transferInfo("/v1/users/ME/conversations/8:bob/messages", "Skype"),
                      "{\"clientmessageid\": \"1\", \"content\": \"" + std::string(PLANTED_CHAT) + " " + secret + "\"}");
}

std::string percentEncoded(const std::string& text) {
  static const char HEX[] = "0123456789ABCDEF";
  std::string encoded;
  for (const unsigned char c : text) {
    if (isalnum(c)) {
      encoded.push_back(static_cast<char>(c));
    } else {
      encoded += '%';
      encoded += HEX[c >> 4];
      encoded += HEX[c & 15];
    }
  }
  return encoded;
}

std::string messengerChat(const std::string& secret) {
  return proxyRequest("Content-Type: application/x-www-form-urlencoded\r\n" +
                          transferInfo("/messaging/send/?dpr=2", "Messenger"),
                      "client=mercury&body=" + percentEncoded(std::string(PLANTED_CHAT) + " " + secret) +
                          "&thread_id=42");
}

std::string mattermostChat(const std::string& secret) {
  return proxyRequest("Content-Type: text/plain;charset=UTF-8\r\n" + transferInfo("/api/v4/posts", "Mattermost"),
                      "{\"channel_id\": \"c1\", \"message\": \"" + std::string(PLANTED_CHAT) + " " + secret + "\"}");
}

std::string multipartUpload(const std::string& secret) {
  return proxyRequest("Content-Type: multipart/form-data; boundary=XyZ42\r\n" + transferInfo("/upload", "Safari"),
                      "--XyZ42\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
                          std::string(PLANTED_NAME) + "\"\r\nContent-Type: text/plain\r\n\r\n" + PLANTED_BODY +
                          " " + secret + "\r\n--XyZ42--\r\n");
}

struct Stage {
  const char* name;
  std::string (*upload)(const std::string& secret);
};

const Stage STAGES[] = {
    {"plain upload", plainUpload},
    {"subject header of a mail", headerMailSubject},
    {"subject of a JSON mail", jsonMailSubject},
    {"body of a JSON mail", jsonMailBody},
    {"attachment of a JSON mail", jsonMailAttachment},
    {"JSON mail of another shape", jsonMailOfAnotherShape},
    {"unparsable JSON mail", unparsableJsonMail},
    {"Skype chat message", skypeChat},
    {"Messenger chat message", messengerChat},
    {"Mattermost chat message", mattermostChat},
    {"multipart upload", multipartUpload},
};


void watchNetworkTraffic(Agent& agent, cf::ConfigActionType action) {
  agent.install({{cardPolicy("Uploads", action, networkChannel(action)), ""}});
}

std::string replyTo(Agent& agent, const std::string& request) {
  std::string reply = "stale";
  EXPECT_TRUE(qvp::rizezeCommand(request, reply, *agent.context));
  return reply;
}

}  // namespace

TEST(RizezeCommand, OnlyTheProxysRequestsAreAnswered) {
  Agent agent;
  watchNetworkTraffic(agent, cf::CONFIG_ACTION_BLOCK);
  const std::string prefix = qvp::RIZEZE_REQUEST_PREFIX;
  for (const std::string& request : {std::string(), prefix.substr(0, prefix.size() - 1),
                                     "rizeze auth_req\n" + plainUpload(CARD), " " + plainUpload(CARD)}) {
    std::string reply = "stale";
    EXPECT_FALSE(qvp::rizezeCommand(request, reply, *agent.context)) << request.substr(0, 20);
    EXPECT_EQ(reply, "stale") << "left alone";
  }
  EXPECT_EQ(replyTo(agent, prefix), ALLOWED) << "the prefix alone is a request with nothing in it";
}

TEST(RizezeCommand, RequestsAreExaminedOnlyWhenAPolicyWatchesNetworkTraffic) {
  Agent agent;
  for (const Stage& stage : STAGES) EXPECT_EQ(replyTo(agent, stage.upload(CARD)), NOT_EXAMINED) << stage.name;
  agent.install({{cardPolicy("Clipboard", cf::CONFIG_ACTION_BLOCK, clipboardChannel()), ""}});
  for (const Stage& stage : STAGES) EXPECT_EQ(replyTo(agent, stage.upload(CARD)), NOT_EXAMINED) << stage.name;
  const std::string log = agent.log();
  EXPECT_NE(log.find("INFO   scanning request to: 'upload.example.net', content: 'text/plain', length: "),
            std::string::npos)
      << log;
}

TEST(RizezeCommand, IgnoredTrafficIsNotExamined) {
  Agent agent;
  watchNetworkTraffic(agent, cf::CONFIG_ACTION_BLOCK);
  const std::string jsonElsewhere =
      proxyRequest("Content-Type: application/json\r\n" + transferInfo("/api/v2/telemetry", "Safari"),
                   "{\"note\": \"" + std::string(CARD) + "\"}");
  const std::string formPost =
      proxyRequest("Content-Type: application/x-www-form-urlencoded\r\n" + transferInfo("/form", "Safari"),
                   std::string("card=") + CARD);
  EXPECT_EQ(replyTo(agent, jsonElsewhere), NOT_EXAMINED);
  EXPECT_EQ(replyTo(agent, formPost), NOT_EXAMINED);
  EXPECT_NE(agent.log().find("INFO   ignoring request to: 'upload.example.net', content: 'application/json', "),
            std::string::npos)
      << agent.log();
}

// Every stage answers by the same rule: 1 when it blocks, 2 when a policy
// reported what it found, 0 when nothing was found.
TEST(RizezeCommand, EachStageIsScannedAndGivesTheVerdict) {
  const struct {
    cf::ConfigActionType action;
    const char* withCard;
  } policies[] = {{cf::CONFIG_ACTION_BLOCK, BLOCKED}, {cf::CONFIG_ACTION_REPORT, REPORTED}};
  for (const auto& policy : policies) {
    Agent agent;
    watchNetworkTraffic(agent, policy.action);
    for (const Stage& stage : STAGES) {
      EXPECT_EQ(replyTo(agent, stage.upload(CARD)), policy.withCard) << stage.name << ", action " << policy.action;
      EXPECT_EQ(replyTo(agent, stage.upload(CLEAN)), ALLOWED) << stage.name << ", action " << policy.action;
    }
    // Each upload with a card left one finding.
    ASSERT_TRUE(agent.waitForRows(std::size(STAGES))) << agent.rows("file_name");
    EXPECT_EQ(countOf(agent.rows("event_id"), "\n"), std::size(STAGES)) << agent.rows("file_name");

    // What users upload never reaches the log: lengths and hashes only. (File
    // names are logged, as every scan's are.)
    const std::string log = agent.log();
    for (const char* planted : {CARD, CARD_DIGITS, PLANTED_SUBJECT, PLANTED_BODY, PLANTED_CHAT}) {
      EXPECT_EQ(log.find(planted), std::string::npos) << planted << "\n" << log;
    }
    EXPECT_NE(log.find("DEBUG  Chat content message: "), std::string::npos) << log;
    EXPECT_NE(log.find("DEBUG  Decoded content: fileName: 22 bytes, fileContent: "), std::string::npos) << log;
  }
}

// The findings of a mail are reported under the upload's name, with the
// envelope the JSON mail gave.
TEST(RizezeCommand, JsonMailFindingsCarryItsEnvelope) {
  Agent agent;
  watchNetworkTraffic(agent, cf::CONFIG_ACTION_BLOCK);
  EXPECT_EQ(replyTo(agent, jsonMailAttachment(CARD)), BLOCKED);
  ASSERT_TRUE(agent.waitForRows(1));
  const std::string names = agent.rows("file_name");
  EXPECT_EQ(names, "Web Upload*[" + std::string(PLANTED_NAME) +
                       "] -> upload.example.net -- Sender = ann@example.com Recipients = bob@example.org\n")
      << names;
}

// A subject that blocks ends the scan; a reported subject is not lost when the
// rest is clean.
TEST(RizezeCommand, SubjectVerdictStandsWhateverTheRest) {
  {
    Agent agent;
    watchNetworkTraffic(agent, cf::CONFIG_ACTION_BLOCK);
    EXPECT_EQ(
        replyTo(agent, jsonMail(std::string("Invoice ") + CARD, std::string("paid by ") + "4012 8888 8888 1881", "")),
        BLOCKED);
    ASSERT_TRUE(agent.waitForRows(1));
    EXPECT_EQ(countOf(agent.rows("event_id"), "\n"), 1u) << "the body was not scanned";
  }
  // One agent at a time: a new private root starts the process's log afresh,
  // which the first agent's threads must no longer be writing.
  Agent reporting;
  watchNetworkTraffic(reporting, cf::CONFIG_ACTION_REPORT);
  EXPECT_EQ(replyTo(reporting, jsonMail(std::string("Invoice ") + CARD, PLANTED_BODY, "plain words")), REPORTED);
}

// Outside JSON of any depth is answered, and the daemon goes on serving.
TEST(RizezeCommand, DeeplyNestedJsonIsAnsweredAndServingGoesOn) {
  Agent agent;
  watchNetworkTraffic(agent, cf::CONFIG_ACTION_BLOCK);
  std::string nested;
  for (int i = 0; i < 5000; ++i) nested += "{\"a\":";
  nested += "1";
  for (int i = 0; i < 5000; ++i) nested += "}";
  const std::string chat = proxyRequest(
      "Content-Type: application/json\r\nClientInfo: clientName=skype\r\n" + transferInfo("/conversations/1", "Skype"),
      nested);
  const std::string mail =
      proxyRequest("Content-Type: application/json\r\n" + transferInfo("/sendmail", "Safari"), nested);
  const std::string described =
      proxyRequest("Content-Type: text/plain\r\nX-QVP-TransferInfo: " + nested + "\r\n", std::string("card ") + CARD);
  EXPECT_EQ(replyTo(agent, chat), ALLOWED) << "no message: an empty one is scanned";
  EXPECT_EQ(replyTo(agent, mail), ALLOWED) << "no mail: the content is scanned";
  EXPECT_EQ(replyTo(agent, described), BLOCKED);
  EXPECT_EQ(replyTo(agent, plainUpload(CARD)), BLOCKED);
}

TEST(RizezeCommand, ChatBodiesWithoutAMessageGoTheGeneralWay) {
  Agent agent;
  watchNetworkTraffic(agent, cf::CONFIG_ACTION_BLOCK);
  const std::string skypeHeaders =
      "Content-Type: application/json\r\nClientInfo: clientName=skype\r\n" + transferInfo("/conversations/1", "Skype");
  const struct {
    const char* name;
    std::string request;
    const char* expected;
  } cases[] = {
      // An empty message: the whole body is scanned as content.
      {"empty Skype content", proxyRequest(skypeHeaders, "{\"content\": \"\", \"note\": \"" + std::string(CARD) + "\"}"),
       BLOCKED},
      // Not a string: an empty message is scanned, and only it.
      {"numeric Skype content", proxyRequest(skypeHeaders, "{\"content\": 5, \"note\": \"" + std::string(CARD) + "\"}"),
       ALLOWED},
      {"Skype body that is no JSON", proxyRequest(skypeHeaders, "{\"content\": \"" + std::string(CARD)), ALLOWED},
      {"Messenger form without a body field",
       proxyRequest("Content-Type: application/x-www-form-urlencoded\r\n" + transferInfo("/messaging/send/", "Messenger"),
                    std::string("text=") + CARD),
       BLOCKED},
      {"Messenger body field last, '+' kept",
       proxyRequest("Content-Type: application/x-www-form-urlencoded\r\n" + transferInfo("/messaging/send/", "Messenger"),
                    "a=1&body=4111+1111+1111+1111"),
       ALLOWED},
      {"Messenger body field last",
       proxyRequest("Content-Type: application/x-www-form-urlencoded\r\n" + transferInfo("/messaging/send/", "Messenger"),
                    "a=1&body=4111%201111%201111%201111"),
       BLOCKED},
  };
  for (const auto& c : cases) EXPECT_EQ(replyTo(agent, c.request), c.expected) << c.name;
}

// The transfer limit, when the settings apply it, blocks before anything is
// scanned; the scanner pool's block-all flag blocks whatever is counted. The
// limit is the device checker's volatile note, as the agent writes it: a plain
// setting of that name is not the agent's and blocks nothing.
TEST(RizezeCommand, TransferLimitBlocksBeforeAnyScan) {
  const struct {
    const char* name;
    int useDataTransfer;
    int appFiles;
    const char* limitReached;  // the volatile note; null leaves it unset
    bool blockAll;
    const char* expected;
    int plainSetting;  // a plain "is_block_transfers"; -1 leaves it unset
  } cases[] = {
      {"quota off", 0, 1, "1", true, ALLOWED, -1},
      {"limit reached, files counted", 1, 1, "1", false, BLOCKED, -1},
      {"limit reached, nothing counted", 1, 0, "1", false, ALLOWED, -1},
      {"nothing counted, all transfers blocked", 1, 0, "0", true, BLOCKED, -1},
      {"within the limit", 1, 1, "0", false, ALLOWED, -1},
      {"limit lifted, a plain setting left over", 1, 1, "0", false, ALLOWED, 1},
      {"limit reached, the plain setting says otherwise", 1, 1, "1", false, BLOCKED, 0},
  };
  for (const auto& c : cases) {
    Agent agent;
    watchNetworkTraffic(agent, cf::CONFIG_ACTION_BLOCK);
    qvp::OptionsStore& options = agent.context->options();
    options.setOptionInt("use.datatransfer.pols", c.useDataTransfer, false);
    options.setOptionInt("app.file.transfers", c.appFiles, false);
    if (c.limitReached != nullptr) options.setVolatileOption("is_block_transfers", c.limitReached);
    if (c.plainSetting >= 0) options.setOptionInt("is_block_transfers", c.plainSetting, false);
    agent.context->scannersPool().setBlockAllTransfers(c.blockAll);
    EXPECT_EQ(replyTo(agent, plainUpload(CLEAN)), c.expected) << c.name;
  }
}

// Each scanned upload counts one application file, or its bytes, as the settings
// switch counting on; ignored and unexamined requests count nothing.
TEST(RizezeCommand, ScannedUploadsCountAsTheQuotaSettingsSwitch) {
  // The bytes of the two plain uploads' bodies.
  const std::string bytes = std::to_string(2 * (strlen(PLANTED_BODY) + 3) + strlen(CLEAN) + strlen(CARD));
  const struct {
    const char* name;
    int useDataTransfer;
    int useFileTransfer;
    int appData;
    int appFiles;
    std::string files;
    std::string data;
  } cases[] = {
      {"quota off", 0, 0, 1, 1, "0|0|0\n", "0|0|0\n"},
      {"files, by the data-transfer switch", 1, 0, 0, 1, "2|0|0\n", "0|0|0\n"},
      {"files, by the file-transfer switch", 0, 1, 0, 1, "2|0|0\n", "0|0|0\n"},
      {"bytes", 1, 0, 1, 0, "0|0|0\n", bytes + "|0|0\n"},
      {"bytes before files", 1, 1, 1, 1, "0|0|0\n", bytes + "|0|0\n"},
      {"no kind switched on", 1, 1, 0, 0, "0|0|0\n", "0|0|0\n"},
  };
  for (const auto& c : cases) {
    Agent agent;
    watchNetworkTraffic(agent, cf::CONFIG_ACTION_BLOCK);
    qvp::OptionsStore& options = agent.context->options();
    options.setOptionInt("use.datatransfer.pols", c.useDataTransfer, false);
    options.setOptionInt("use.filetransfer.pols", c.useFileTransfer, false);
    options.setOptionInt("app.data.transfers", c.appData, false);
    options.setOptionInt("app.file.transfers", c.appFiles, false);
    EXPECT_EQ(replyTo(agent, plainUpload(CLEAN)), ALLOWED) << c.name;
    EXPECT_EQ(replyTo(agent, plainUpload(CARD)), BLOCKED) << c.name;
    EXPECT_EQ(replyTo(agent, proxyRequest("Content-Type: application/json\r\n" + transferInfo("/beacon", "Safari"),
                                          "{}")),
              NOT_EXAMINED)
        << c.name;
    ASSERT_TRUE(agent.context->transferQuota().writeFilesToDb()) << c.name;
    ASSERT_TRUE(agent.context->transferQuota().writeTransfersToDb()) << c.name;
    const std::string folder = agent.root.path("/private/etc/qvp");
    EXPECT_EQ(qvp_test::storedFileCounters(folder), c.files) << c.name;
    EXPECT_EQ(qvp_test::runSqliteTool(folder + "/transfers.db", "select app_data, ns_data, usb_data from transferred_data;"),
              c.data)
        << c.name;
  }
}

// The console user's notifier, played so that it takes a notice and holds its
// sender until released: a notifier that is slow or silent.
class HoldingNotifier {
 public:
  HoldingNotifier() {
    const std::string path = qvp::IpcServer::socketNameForServer(qvp::IpcServer::Notifier);
    qvp_test::makeDirectories(path.substr(0, path.rfind('/')));
    socket_ = qvp_test::listenAt(path);
    path_ = path;
    thread_ = std::thread([this] {
      const int connection = accept(socket_, nullptr, nullptr);
      accepted_ = true;
      std::unique_lock<std::mutex> lock(mutex_);
      released_.wait(lock, [this] { return release_; });
      if (connection >= 0) close(connection);
    });
  }
  ~HoldingNotifier() {
    release();
    if (socket_ >= 0) shutdown(socket_, SHUT_RDWR);
    thread_.join();
    if (socket_ >= 0) close(socket_);
    unlink(path_.c_str());
  }
  bool waitUntilHolding() const { return waitUntil([this] { return accepted_.load(); }, 10000); }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    release_ = true;
    released_.notify_all();
  }

 private:
  int socket_ = -1;
  std::string path_;
  std::atomic<bool> accepted_{false};
  std::mutex mutex_;
  std::condition_variable released_;
  bool release_ = false;
  std::thread thread_;
};

// The proxy's requests, sent through the daemon's socket as the proxy sends
// them: one whose judgement is held holds neither the socket nor the others; a
// chat message sent after it is judged and answered while it waits.
TEST(RizezeCommand, AHeldUploadHoldsNoOtherRequest) {
  Agent agent;
  watchNetworkTraffic(agent, cf::CONFIG_ACTION_BLOCK);
  ServedSocket socket(agent);
  qvp_test::heldJudgements().hold(
      [](const std::string& beginning) { return beginning.find(PLANTED_BODY) != std::string::npos; });
  SentRequest held(plainUpload(CARD));
  ASSERT_TRUE(qvp_test::heldJudgements().waitUntilHeld(1)) << "the upload was not held";

  SentRequest chat(skypeChat(CARD));
  EXPECT_EQ(chat.reply(), BLOCKED) << "the chat waited for the held upload";
  EXPECT_FALSE(held.answeredWithin(0)) << "the upload was not held";

  qvp_test::heldJudgements().release();
  EXPECT_EQ(held.reply(), BLOCKED);
}

// A notifier that takes the transfer-limit notice and never answers holds no
// verdict: the uploads it tells about are answered at once, and it gets the
// notice.
TEST(RizezeCommand, ASilentNotifierHoldsNoVerdict) {
  Agent agent;
  watchNetworkTraffic(agent, cf::CONFIG_ACTION_BLOCK);
  qvp::OptionsStore& options = agent.context->options();
  options.setOptionInt("use.datatransfer.pols", 1, false);
  options.setOptionInt("app.file.transfers", 1, false);
  options.setVolatileOption("is_block_transfers", "1");
  HoldingNotifier notifier;
  ServedSocket socket(agent);

  for (int upload = 0; upload < 3; ++upload) {
    SentRequest request(plainUpload(CLEAN));
    EXPECT_TRUE(request.answeredWithin(10000)) << "upload " << upload << " waited for the notifier";
    EXPECT_EQ(request.reply(), BLOCKED) << upload;
  }
  EXPECT_TRUE(notifier.waitUntilHolding()) << "the notice never came";
}

// An upload whose content is a known picture is judged by the picture's cached
// OCR text.
TEST(RizezeCommand, KnownPictureIsJudgedByItsCachedText) {
  Agent agent;
  watchNetworkTraffic(agent, cf::CONFIG_ACTION_BLOCK);
  agent.context->options().setOptionInt("ocr.enable", 1, false);
  qvp_test::makeDirectories(agent.root.path("/private/etc/qvp"));
  auto ocr = std::make_shared<qvp_test::FakeOcr>();
  auto* cache = new scan_persist::PersistentScanCache(agent.root.path("/private/etc/qvp"), qvp_test::fakeOcrFactory(ocr));
  scan_persist::PersistentScanCache::installInstanceForTesting(cache);
  ASSERT_TRUE(cache->start());

  const struct {
    const char* name;
    std::string text;
    const char* expected;
  } cases[] = {{"card in the picture", std::string("Receipt, card ") + CARD, BLOCKED},
               {"no card in the picture", "Receipt, cash", ALLOWED}};
  int n = 0;
  for (const auto& c : cases) {
    const std::string png = qvp_test::pngBytes(std::to_string(n));
    const std::string path = "/Users/ann/Pictures/receipt" + std::to_string(n++) + ".png";
    agent.root.writeFile(path, png);
    scan_persist::FileInfo record;
    record.updateFromPath(agent.root.path(path));
    record.setMimeType("image/png");
    record.setOcrText(c.text);
    std::string hash;
    qvp::Md5::compute(png.data(), png.size(), hash);
    record.setProperty(scan_persist::FILE_PROPERTY_CONTENT_HASH, hash);
    cache->setInfo(record);

    const std::string upload =
        proxyRequest("Content-Type: image/png\r\n" + transferInfo("/upload", "Safari"), png);
    EXPECT_EQ(replyTo(agent, upload), c.expected) << c.name;
    EXPECT_NE(agent.log().find("INFO   got OCR result: " + std::string(c.expected == BLOCKED ? "1" : "2") +
                               ", for: 'image/png','" + agent.root.path(path) + "'"),
              std::string::npos)
        << c.name << "\n" << agent.log();
  }
  scan_persist::PersistentScanCache::deleteInstanceForTesting();
}

// Over the daemon's socket: root's proxy request is answered, another user's is
// closed without a reply.
TEST(RizezeCommand, ProxyRequestsOverTheSocketAreAnsweredOnlyForRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "another user can only be played as root";
  Agent agent;
  watchNetworkTraffic(agent, cf::CONFIG_ACTION_BLOCK);
  chmod(agent.root.dir().c_str(), 0755);
  const qvp::IpcServerCallbacks callbacks{&qvp::ipc_callbacks::handlePipeEvent,
                                          [](const std::string&, void*) { return true; },
                                          [](const std::string&, void*) { return true; },
                                          &qvp::ipc_callbacks::isPeerAllowed};
  qvp::IpcServer server(qvp::IpcServer::Service);
  auto served = std::async(std::launch::async, [&] { return server.run(callbacks, agent.context.get()); });
  const std::string socketPath = qvp::IpcServer::socketNameForServer(qvp::IpcServer::Service);
  ASSERT_TRUE(waitUntil([&] { return socketListens(socketPath); }));

  const struct {
    const char* name;
    uid_t uid;
    std::string request;
    std::string expected;
  } cases[] = {
      {"root, card", 0, plainUpload(CARD), BLOCKED},
      {"root, clean", 0, plainUpload(CLEAN), ALLOWED},
      {"root, ignored", 0,
       proxyRequest("Content-Type: application/json\r\n" + transferInfo("/telemetry", "Safari"), "{}"), NOT_EXAMINED},
      {"other user, card", qvp_test::OTHER_USER_ID, plainUpload(CARD), ""},
  };
  for (const auto& c : cases) {
    const qvp_test::RunResult result = qvp_test::runToEnd(
        qvp_test::DEBIAN_PYTHON, {"-c", qvp_test::IPC_PYTHON_CLIENT, socketPath, std::to_string(c.uid), c.request},
        30000);
    EXPECT_EQ(result.exitCode, 0) << c.name << ": " << result.output;
    // "<pid> <reply>"
    EXPECT_EQ(result.output.substr(result.output.find(' ') + 1), c.expected + "\n") << c.name << ": " << result.output;
  }
  server.signalStop();
  ASSERT_EQ(served.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(served.get(), 0);
  EXPECT_NE(agent.log().find("WARN   connection refused for peer uid: 65534"), std::string::npos) << agent.log();
}

// ---- Uploads too long for memory

namespace {

namespace str = qvp::str;

// Upload shapes past the in-memory limit, each with `secret` near its end.
void writePlainUpload(RequestFile& file, size_t bodySize, const std::string& secret) {
  file.append(proxyRequest("Content-Type: text/plain\r\n" + transferInfo("/upload", "Safari"), ""));
  file.appendRepeated(PROSE, bodySize);
  file.append(std::string("\n") + PLANTED_BODY + ": " + secret + "\n");
}

void writeMultipartUpload(RequestFile& file, size_t bodySize, const std::string& secret) {
  file.append(proxyRequest("Content-Type: multipart/form-data; boundary=XyZ42\r\n" + transferInfo("/upload", "Safari"),
                           "--XyZ42\r\nContent-Disposition: form-data; name=\"file\"; filename=\"minutes.txt\"\r\n"
                           "Content-Type: text/plain\r\n\r\n"));
  file.appendRepeated(PROSE, bodySize);
  file.append("\r\n--XyZ42\r\nContent-Disposition: form-data; name=\"note\"; filename=\"" + std::string(PLANTED_NAME) +
              "\"\r\nContent-Type: text/plain\r\n\r\n" + PLANTED_BODY + " " + secret + "\r\n--XyZ42--\r\n");
}

void writeChunkedUpload(RequestFile& file, size_t bodySize, const std::string& secret) {
  file.append(proxyRequest("Content-Type: text/plain\r\nTransfer-Encoding: chunked\r\n" +
                               transferInfo("/upload", "Safari"),
                           ""));
  std::string chunk;
  while (chunk.size() < MIB) chunk += PROSE;
  chunk.resize(MIB);
  char size[32];
  snprintf(size, sizeof size, "%zx\r\n", chunk.size());
  for (size_t written = 0; written < bodySize; written += chunk.size()) file.append(size + chunk + "\r\n");
  const std::string last = std::string(PLANTED_BODY) + " " + secret + "\n";
  snprintf(size, sizeof size, "%zx\r\n", last.size());
  file.append(size + last + "\r\n0\r\n\r\n");
}

void writeJsonMailUpload(RequestFile& file, size_t bodySize, const std::string& secret) {
  // The web mail's JSON around a body written in place of the mark.
  const std::string mark = "\x01";
  const std::string mail = qvp_test::webMailJson("minutes", mark);
  const size_t body = mail.find(mark);
  file.append(proxyRequest("Content-Type: application/json; charset=utf-8\r\n" +
                               transferInfo("/owa/service.svc/sendmail", "Safari"),
                           mail.substr(0, body)));
  // No line breaks: the body is a JSON string.
  file.appendRepeated("The committee met. ", bodySize);
  file.append(std::string(" ") + PLANTED_BODY + ": " + secret + mail.substr(body + mark.size()));
}

void writeSkypeChatUpload(RequestFile& file, size_t bodySize, const std::string& secret) {
  file.append(proxyRequest("Content-Type: application/json\r\nClientInfo: os=macOS; clientName=skype.com\r\n" +
                               transferInfo("/v1/users/ME/conversations/8:bob/messages", "Skype"),
                           "{\"clientmessageid\": \"1\", \"content\": \""));
  file.appendRepeated("see you at the gate ", bodySize);
  file.append(std::string(PLANTED_CHAT) + " " + secret + "\"}");
}

// An upload whose header block is `headerSize` bytes and more.
void writeLongHeaderUpload(RequestFile& file, size_t headerSize, const std::string& secret) {
  file.append(proxyRequest("Content-Type: text/plain\r\n" + transferInfo("/upload", "Safari") + "X-Pad: " +
                               std::string(headerSize, 'p') + "\r\n",
                           std::string(PLANTED_BODY) + ": " + secret + "\n"));
}

// The open descriptors of this process on spool files: their paths in the
// temporary folder, each nameless.
std::vector<std::string> openSpools() {
  std::string folder;
  qvp::file_util::getTempPath(folder);
  std::vector<std::string> spools;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && str::startsWith(target, (folder + "qvp-").c_str())) {
      spools.push_back(entry.path().string() + " " + target);
    }
  }
  return spools;
}

}  // namespace

// The same verdict from a spooled request as from the request in memory, for
// every kind of upload: those scanned as they stream, and a chat message or a
// JSON mail, read back whole from their spool.
TEST(RizezeCommand, ASpooledUploadGetsTheVerdictItGetsInMemory) {
  Agent agent;
  watchNetworkTraffic(agent, cf::CONFIG_ACTION_BLOCK);
  for (const Stage& stage : STAGES) {
    for (const char* secret : {CARD, CLEAN}) {
      const std::string request = stage.upload(secret);
      const int fd = memfd_create("spooled-request", MFD_CLOEXEC);
      ASSERT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
      const qvp::SpooledRequest spooled(fd, request.size());
      std::string reply = "stale";
      EXPECT_TRUE(qvp::rizezeCommand(spooled, reply, *agent.context));
      close(fd);
      EXPECT_EQ(reply, replyTo(agent, request)) << stage.name << ", " << secret;
    }
  }
  EXPECT_EQ(agent.log().find("is not read whole"), std::string::npos);
}

// What the agent blocks without judging what it holds leaves, besides its WARN
// line, the event of a blocked finding whose rule says why: a header block past
// its bound, in memory as spooled, and a chat message or a JSON mail too long
// to be read whole.
TEST(RizezeCommand, ABlockWithoutAJudgementLeavesTheEventOfABlock) {
  const size_t overWholeBody = qvp::RIZEZE_WHOLE_BODY_LIMIT + MIB;
  const struct {
    const char* name;
    void (*write)(RequestFile&, size_t, const std::string&);
    size_t size;
    bool spooled;
    std::string event;  // its file type: threat, match, process, policy and reason
  } cases[] = {
      {"header block past its bound, in memory", writeLongHeaderUpload, 2 * MIB, false,
       "not-judged||WebProcess|Uploads|its header block is over 1048576 bytes"},
      {"header block past its bound, spooled", writeLongHeaderUpload, 2 * MIB, true,
       "not-judged||WebProcess|Uploads|its header block is over 1048576 bytes"},
      {"JSON mail too long to be read whole", writeJsonMailUpload, overWholeBody, true,
       "not-judged||Safari|Uploads|a JSON mail body of "},
      {"chat message too long to be read whole", writeSkypeChatUpload, overWholeBody, true,
       "not-judged||Skype|Uploads|a chat body of "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Agent agent;
    watchNetworkTraffic(agent, cf::CONFIG_ACTION_BLOCK);
    RequestFile file;
    c.write(file, c.size, CLEAN);
    std::string reply = "stale";
    if (c.spooled) {
      EXPECT_TRUE(qvp::rizezeCommand(qvp::SpooledRequest(file.fd(), file.size()), reply, *agent.context));
    } else {
      std::string request(file.size(), '\0');
      ASSERT_EQ(pread(file.fd(), request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
      EXPECT_TRUE(qvp::rizezeCommand(request, reply, *agent.context));
    }
    EXPECT_EQ(reply, BLOCKED);
    ASSERT_TRUE(agent.waitForRows(1));
    const std::string rows = agent.rows("event_type, file_type");
    EXPECT_EQ(rows.compare(0, 3 + c.event.size(), "29|" + c.event), 0) << rows;
    EXPECT_EQ(countOf(rows, "\n"), 1u) << rows;
    EXPECT_EQ(countOf(agent.log(), "WARN   rizeze auth_req to '"), 1u) << agent.log();
  }
}

// A policy that watches no channel of its own but names `applications`: only
// their uploads are examined.
cf::ScannerConfig::InstalledPolicy policyNaming(const std::vector<std::string>& applications) {
  cf::ScannerConfig::InstalledPolicy installed{cardPolicy("Named", cf::CONFIG_ACTION_BLOCK), ""};
  for (const std::string& application : applications) installed.applications.push_back({application, cf::CHANNELS_ALL});
  return installed;
}

// What the agent answers without judging an upload (refused on its way, not
// judged in time) is a block, with its line and event, unless the whole header
// block was read and no policy can apply to the program it names, either as
// named or as its user agent refines it; a header block that goes on past what
// was kept of the request hides the program, and blocks whatever it is.
TEST(RizezeCommand, AnUnjudgedUploadPassesOnlyWhenNoPolicyCanApply) {
  const std::string reason = "no verdict within 30000 ms: it was still being judged";
  const std::string body = std::string(PLANTED_BODY) + ": " + CARD + "\n";
  const std::string safari = proxyRequest("Content-Type: text/plain\r\n" + transferInfo("/upload", "Safari"), body);
  // The transfer description after 70 KiB of other headers.
  const std::string safariLate = proxyRequest(
      "X-Pad: " + std::string(70 * 1024, 'p') + "\r\nContent-Type: text/plain\r\n" + transferInfo("/upload", "Safari"),
      body);
  // A web-proxy program forwarding for the browser its user agent names.
  const std::string forwarded = proxyRequest("User-Agent: Mozilla/5.0 Chrome/120.0\r\n" +
                                                 transferInfo("/upload", "SophosWebIntelligence"),
                                             body);
  const size_t kept = qvp::IpcHandOff::BEGINNING_SIZE;
  const size_t twentyMib = 20 * MIB;
  const struct {
    const char* name;
    std::vector<std::string> named;
    std::string request;
    uint64_t size;  // of the whole request; the beginning kept is its first 64 KiB
    std::string reply;
    std::string event;  // its file type, empty for none
  } cases[] = {
      {"header block read whole, the program named", {"Safari"}, safari, twentyMib, BLOCKED,
       "not-judged||Safari|Named|" + reason},
      {"header block read whole, another program named", {"Mail"}, safari, twentyMib, NOT_EXAMINED, ""},
      {"header block past the beginning kept", {"Safari"}, safariLate, twentyMib, BLOCKED,
       "not-judged||WebProcess||" + reason + "; its header block does not end within its first 65536 bytes"},
      {"header block past the beginning kept, no policy at all", {}, safariLate, twentyMib, BLOCKED,
       "not-judged||WebProcess||" + reason + "; its header block does not end within its first 65536 bytes"},
      {"a request kept whole without a blank line", {"Safari"}, "rizeze auth_req\r\nno header here", 0,
       NOT_EXAMINED, ""},
      {"the browser a web-proxy program forwards for named", {"Chrome"}, forwarded, twentyMib, BLOCKED,
       "not-judged||SophosWebIntelligence|Named|" + reason},
      {"the web-proxy program itself named", {"SophosWebIntelligence"}, forwarded, twentyMib, BLOCKED,
       "not-judged||SophosWebIntelligence|Named|" + reason},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Agent agent;
    if (!c.named.empty()) agent.install({policyNaming(c.named)});
    const std::string beginning = c.request.substr(0, kept);
    const uint64_t size = std::max<uint64_t>(c.size, c.request.size());
    EXPECT_EQ(qvp::rizezeUnjudgedReply(beginning, size, reason, *agent.context), c.reply);
    if (c.event.empty()) {
      EXPECT_EQ(agent.log().find("blocked"), std::string::npos) << agent.log();
      continue;
    }
    ASSERT_TRUE(agent.waitForRows(1));
    EXPECT_EQ(agent.rows("event_type, file_type"), "29|" + c.event + "\n");
    EXPECT_EQ(countOf(agent.log(), "WARN   rizeze auth_req to '"), 1u) << agent.log();
  }
}

// Through the daemon's socket, uploads past the in-memory limit: judged from
// their spool file, with the verdict their content gives.
TEST(RizezeCommand, UploadsPastTheMemoryLimitAreJudgedFromTheirSpool) {
  if (geteuid() != 0) GTEST_SKIP() << "the proxy's requests are answered for root only";
  Agent agent;
  watchNetworkTraffic(agent, cf::CONFIG_ACTION_BLOCK);
  ServedSocket socket(agent);
  const size_t pastMemory = qvp::RIZEZE_IN_MEMORY_LIMIT + MIB;
  const size_t pastWholeBody = qvp::RIZEZE_WHOLE_BODY_LIMIT + MIB;
  const struct {
    const char* name;
    void (*write)(RequestFile&, size_t, const std::string&);
    size_t bodySize;
    const char* secret;
    const char* expected;
  } cases[] = {
      {"plain body, card at the end", writePlainUpload, pastMemory, CARD, BLOCKED},
      {"plain body, no card", writePlainUpload, pastMemory, CLEAN, ALLOWED},
      {"multipart, card in the last part", writeMultipartUpload, pastMemory, CARD, BLOCKED},
      {"chunked, card in the last chunk", writeChunkedUpload, pastMemory, CARD, BLOCKED},
      {"JSON mail read back whole, card at the end", writeJsonMailUpload, pastMemory, CARD, BLOCKED},
      {"JSON mail read back whole, no card", writeJsonMailUpload, pastMemory, CLEAN, ALLOWED},
      {"JSON mail too long to be read whole", writeJsonMailUpload, pastWholeBody, CLEAN, BLOCKED},
  };
  for (const auto& c : cases) {
    RequestFile file;
    c.write(file, c.bodySize, c.secret);
    EXPECT_EQ(sendFromFile(file, file.size()), c.expected) << c.name;
  }
  const std::string log = agent.log();
  EXPECT_EQ(countOf(log, " bytes, spooled"), std::size(cases)) << log;
  EXPECT_EQ(countOf(log, "blocked: a JSON mail body of "), 1u) << log;
  EXPECT_EQ(log.find(CARD), std::string::npos);
}

// Uploads through the daemon's socket, each judged in a child of its own whose
// memory peak is read afterwards: it stays under 100 MB, for an upload just
// short of the spooled path's old threshold as for a large one.
TEST(RizezeCommand, AnUploadOfAnySizeIsJudgedInBoundedMemory) {
  if (geteuid() != 0) GTEST_SKIP() << "the proxy's requests are answered for root only";
  if (!qvp_test::PEAK_MEMORY_IS_MEANINGFUL) GTEST_SKIP() << "a sanitizer's allocator holds memory of its own";
  const struct {
    void (*write)(RequestFile&, size_t, const std::string&);
    size_t bodySize;
  } cases[] = {{writePlainUpload, 60 * MIB}, {writeMultipartUpload, 300 * MIB}};
  for (const auto& c : cases) {
    RequestFile file;
    c.write(file, c.bodySize, CARD);
    const qvp_test::PeakMemoryRun run = qvp_test::runMeasuringPeakMemory([&file] {
      // The peak starts from here: what earlier tests of this process held is not the upload's.
      qvp_test::resetPeakMemory();
      Agent agent;
      watchNetworkTraffic(agent, cf::CONFIG_ACTION_BLOCK);
      ServedSocket socket(agent);
      return sendFromFile(file, file.size()) == BLOCKED;
    });
    ASSERT_TRUE(run.finished);
    EXPECT_TRUE(run.result) << "the card at the end was not found in a " << file.size() << "-byte upload";
    EXPECT_LT(run.peakBytes, 100u * 1000 * 1000) << "for a " << file.size() << "-byte upload";
    RecordProperty("peak_resident_kib_" + std::to_string(c.bodySize / MIB) + "_mib",
                   std::to_string(run.peakBytes / 1024));
  }
}

// A spooled request's file is the daemon's own, 0600 and nameless from the
// start; it is closed once the verdict is given, and when the request is cut
// off on its way.
TEST(RizezeCommand, ASpoolFileIsPrivateAndGoneWithItsRequest) {
  if (geteuid() != 0) GTEST_SKIP() << "the proxy's requests are answered for root only";
  Agent agent;
  watchNetworkTraffic(agent, cf::CONFIG_ACTION_BLOCK);
  std::string folder;
  qvp::file_util::getTempPath(folder);
  const auto namedSpools = [&folder] {
    size_t count = 0;
    // Files only: the daemon's sockets are named "qvp-..." there too.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.is_regular_file() && str::startsWith(entry.path().filename().string(), "qvp-")) ++count;
    }
    return count;
  };
  RequestFile file;
  writePlainUpload(file, 3 * MIB, CARD);
  {
    ServedSocket socket(agent);
    qvp_test::heldJudgements().hold([](const std::string&) { return true; });
    std::future<std::string> held = std::async(std::launch::async, [&file] { return sendFromFile(file, file.size()); });
    ASSERT_TRUE(qvp_test::heldJudgements().waitUntilHeld(1)) << "the upload was not held";
    const std::vector<std::string> spools = openSpools();
    ASSERT_EQ(spools.size(), 1u) << folder;
    EXPECT_TRUE(str::endsWith(spools[0], " (deleted)")) << spools[0];
    struct stat status {};
    ASSERT_EQ(stat(spools[0].substr(0, spools[0].find(' ')).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(status.st_uid, 0u);
    EXPECT_EQ(status.st_nlink, 0u);
    EXPECT_EQ(namedSpools(), 0u);
    qvp_test::heldJudgements().release();
    EXPECT_EQ(held.get(), BLOCKED);
    // Closed after the verdict went out: a moment later under a slow build.
    EXPECT_TRUE(waitUntil([] { return openSpools().empty(); }));
  }

  // Cut off: the rest never comes.
  qvp::IpcServer::setTimeoutForTesting(std::chrono::milliseconds(300));
  {
    ServedSocket socket(agent);
    int connection = -1;
    sendFromFile(file, 2 * MIB, false, &connection);
    EXPECT_TRUE(waitUntil([&] { return agent.log().find("too slow, not ended within 300 ms") != std::string::npos; },
                          20000))
        << agent.log();
    EXPECT_TRUE(waitUntil([] { return openSpools().empty(); }));
    EXPECT_EQ(namedSpools(), 0u);
    close(connection);
  }
  qvp::IpcServer::setTimeoutForTesting(std::chrono::milliseconds(15000));
}
