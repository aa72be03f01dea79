#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "src/base/server/CommunicationMonitor.h"
#include "src/base/server/QvpServerClient.h"
#include "src/crypt/Brisanel.h"
#include "src/util/OptionsStore.h"
#include "support/HttpsPeer.h"
#include "support/LocalTcpPort.h"
#include "support/TempRoot.h"
#include "support/TinyProxy.h"

namespace {

using qvp::ComCommandCallbacks;
using qvp::QvpServerClient;
using qvp_test::CannedReply;
using qvp_test::HttpsPeer;
using qvp_test::RecordedRequest;
using qvp_test::TempRoot;
using qvp_test::TinyProxy;

const char COMMAND[] = "ws/webservice.php";
const char COMMAND_PATH[] = "/ws/webservice.php";
const char SOAP[] = "application/soap+xml";
const char SOAP_BODY[] = "<env:Envelope><env:Body><Ping/></env:Body></env:Envelope>";
const char USER_AGENT[] = "QVPClient/1.8.1.3 (Macintosh; Mac OS X;)";

// The owner of the conversations as the client sees it: keeps the saved proxy
// text in memory and records what it was told and asked.
class RecordingMonitor : public qvp::CommunicationMonitor {
 public:
  void onConversation(int curlCode, int httpCode) override { conversations.emplace_back(curlCode, httpCode); }
  void communicationHelperCommand(ComCommandCallbacks& callbacks) override {
    commands.push_back(callbacks.command);
    if (callbacks.command == ComCommandCallbacks::READ_PROXY_SETTINGS) callbacks.data = savedProxy;
    if (callbacks.command == ComCommandCallbacks::SAVE_PROXY_SETTINGS) savedProxy = callbacks.data;
  }
  int reads() const {
    int count = 0;
    for (int command : commands) count += command == ComCommandCallbacks::READ_PROXY_SETTINGS ? 1 : 0;
    return count;
  }

  std::vector<std::pair<int, int>> conversations;
  std::vector<int> commands;
  std::string savedProxy;
};

// One answered request.
struct Outcome {
  bool result;
  long httpCode;
  std::string reply;
};

class QvpServerClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.enableLog();
    options_.reset(new qvp::OptionsStore());
    peer_.reset(new HttpsPeer(root_.path("/peer")));
    ASSERT_TRUE(peer_->started());
    trustTestCa();
  }

  void trustTestCa() { options_->setOptionString("ws_cafile", peer_->certificates().caFile.c_str(), false); }
  void trustSystemStoreOnly() { options_->setOptionString("ws_cafile", "", false); }

  std::unique_ptr<QvpServerClient> makeClient(int port = 0) {
    return std::unique_ptr<QvpServerClient>(
        new QvpServerClient("127.0.0.1", COMMAND, port != 0 ? port : peer_->port(), &monitor_, options_.get()));
  }

  void presentClientCertificate(QvpServerClient& client) const {
    client.initCertData(peer_->certificates().clientPem, peer_->certificates().clientPassPhrase);
  }

  static Outcome send(QvpServerClient& client, bool json = false, long timeoutSeconds = 10) {
    Outcome outcome;
    outcome.reply = "left over";
    outcome.httpCode = -1;
    outcome.result = client.sendRequest(json ? "QuickLogs" : "Ping", json ? "{\"ping\":1}" : SOAP_BODY, outcome.reply,
                                        outcome.httpCode, timeoutSeconds, json);
    return outcome;
  }

  void reply(int status, const std::string& contentType, const std::string& body = "<reply/>",
             CannedReply::Delivery delivery = CannedReply::Delivery::FULL) const {
    CannedReply canned;
    canned.status = status;
    canned.contentType = contentType;
    canned.body = body;
    canned.delivery = delivery;
    peer_->setReply(COMMAND_PATH, canned);
  }

  std::string log() const { return root_.logText(); }

  TempRoot root_;
  std::unique_ptr<qvp::OptionsStore> options_;
  std::unique_ptr<HttpsPeer> peer_;
  RecordingMonitor monitor_;
  // Bound but not listening: every connection to it is refused.
  qvp_test::LocalTcpPort refusingPort_{false};
};

// --- Certificates -----------------------------------------------------------

TEST_F(QvpServerClientTest, PresentsTheClientCertificate) {
  reply(200, SOAP);
  auto client = makeClient();
  presentClientCertificate(*client);
  ASSERT_TRUE(client->hasCertContext());

  const Outcome outcome = send(*client);

  EXPECT_TRUE(outcome.result);
  const std::vector<RecordedRequest> requests = peer_->requests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_TRUE(requests[0].clientCertificate);
  EXPECT_EQ(peer_->certificates().clientSubject, requests[0].clientSubject);
}

TEST_F(QvpServerClientTest, SendsNoCertificateOnceRemovedAndStillSucceeds) {
  reply(200, SOAP);
  auto client = makeClient();
  presentClientCertificate(*client);
  ASSERT_TRUE(send(*client).result);

  client->initCertData("", "");
  EXPECT_FALSE(client->hasCertContext());
  const Outcome outcome = send(*client);

  EXPECT_TRUE(outcome.result);
  EXPECT_EQ(200, outcome.httpCode);
  const std::vector<RecordedRequest> requests = peer_->requests();
  ASSERT_EQ(2u, requests.size());
  EXPECT_TRUE(requests[0].clientCertificate);
  // No TLS session of the removed certificate carries over to the next request.
  EXPECT_FALSE(requests[1].clientCertificate);
  EXPECT_NE(std::string::npos, log().find("Sending a request with no certificate context."));
}

TEST_F(QvpServerClientTest, CopyKeepsTheCertificateItWasMadeWith) {
  reply(200, SOAP);
  auto client = makeClient();
  presentClientCertificate(*client);
  QvpServerClient copy(*client);
  client->initCertData("", "");

  ASSERT_TRUE(send(copy).result);
  ASSERT_TRUE(send(*client).result);

  EXPECT_EQ(client->url(), copy.url());
  EXPECT_EQ(client->port(), copy.port());
  EXPECT_EQ(client->monitor(), copy.monitor());
  ASSERT_NE(nullptr, copy.certContext());
  EXPECT_STREQ(peer_->certificates().clientPem.c_str(), copy.certContext()->GetCertFile());
  const std::vector<RecordedRequest> requests = peer_->requests();
  ASSERT_EQ(2u, requests.size());
  EXPECT_TRUE(requests[0].clientCertificate);
  EXPECT_FALSE(requests[1].clientCertificate);
}

TEST_F(QvpServerClientTest, CopyOwnsItsProxyAndStartsWithoutErrors) {
  auto client = makeClient(refusingPort_.port());
  ASSERT_FALSE(send(*client).result);
  ASSERT_NE(nullptr, client->proxyInfo());
  ASSERT_NE(0, client->lastCurlCode());

  QvpServerClient copy(*client);

  ASSERT_NE(nullptr, copy.proxyInfo());
  EXPECT_NE(client->proxyInfo(), copy.proxyInfo());
  EXPECT_EQ(client->proxyInfo()->valid(), copy.proxyInfo()->valid());
  EXPECT_EQ(0, copy.lastCurlCode());
}

// --- Replies ----------------------------------------------------------------

struct ReplyCase {
  const char* label;
  int status;
  const char* contentType;
  bool json;
  bool result;
  long httpCode;
  bool certProblem;
  const char* logLine;
};

const ReplyCase REPLY_CASES[] = {
    {"soap 200", 200, SOAP, false, true, 200, false, nullptr},
    {"soap 500 counts as 200", 500, SOAP, false, true, 200, false, "HTTP error, code: 500"},
    {"html 200 is refused", 200, "text/html", false, false, 200, false,
     "Invalid reply content type: text/html, HTTP code: 200"},
    {"html 404 keeps its status", 404, "text/html", false, false, 404, false,
     "Invalid reply content type: text/html, HTTP code: 404"},
    {"json with a charset", 200, "application/json; charset=utf-8", true, true, 200, false, nullptr},
    {"json to a soap request", 200, "application/json", false, false, 200, false, "Invalid reply content type"},
    {"soap to a json request", 200, SOAP, true, false, 200, false, "Invalid reply content type"},
    {"soap 403 is a certificate problem", 403, SOAP, false, true, 200, true, "HTTP error, code: 403"},
    {"html 401 is a certificate problem", 401, "text/html", false, false, 401, true, nullptr},
    {"no content type", 200, "", false, false, 200, false, "Invalid reply content type"},
};

TEST_F(QvpServerClientTest, JudgesRepliesByContentTypeAndStatus) {
  for (const ReplyCase& c : REPLY_CASES) {
    SCOPED_TRACE(c.label);
    reply(c.status, c.contentType, "the reply");
    auto client = makeClient();
    const Outcome outcome = send(*client, c.json);
    EXPECT_EQ(c.result, outcome.result);
    EXPECT_EQ(c.httpCode, outcome.httpCode);
    EXPECT_EQ("the reply", outcome.reply);
    EXPECT_EQ(c.certProblem, client->hasCertProblem());
    EXPECT_EQ(c.certProblem ? 58 : 0, client->lastCurlCode());
    if (c.logLine != nullptr) {
      EXPECT_NE(std::string::npos, log().find(c.logLine)) << log();
    }
    // A reply, whatever it says, is no transfer failure: no proxy is looked for.
    EXPECT_EQ(nullptr, client->proxyInfo());
  }
}

TEST_F(QvpServerClientTest, TellsTheMonitorOfEveryConversation) {
  auto client = makeClient();
  reply(200, SOAP);
  send(*client);
  reply(403, SOAP);
  send(*client);
  trustSystemStoreOnly();
  send(*client);

  const std::vector<std::pair<int, int>> expected = {{0, 200}, {58, 200}, {60, 0}};
  EXPECT_EQ(expected, monitor_.conversations);
}

// --- Server identity and failed transfers --------------------------------------

TEST_F(QvpServerClientTest, RefusesAServerSignedByAnUnknownCa) {
  reply(200, SOAP);
  trustSystemStoreOnly();
  auto client = makeClient();
  presentClientCertificate(*client);

  const Outcome outcome = send(*client);

  EXPECT_FALSE(outcome.result);
  EXPECT_EQ(0, outcome.httpCode);
  EXPECT_EQ(60, client->lastCurlCode());
  // Not the client certificate's fault: the agent must keep it.
  EXPECT_FALSE(client->hasCertProblem());
  EXPECT_TRUE(peer_->requests().empty());
  EXPECT_NE(std::string::npos, log().find("Failed to send 'Ping' request cURL error is: 60, SSL certificate problem"))
      << log();
  EXPECT_NE(std::string::npos, log().find("URL: https://127.0.0.1/ws/webservice.php"));
}

TEST_F(QvpServerClientTest, RefusesAServerWithoutOptionsAgainstTheSystemStore) {
  reply(200, SOAP);
  QvpServerClient client("127.0.0.1", COMMAND, peer_->port(), nullptr, nullptr);

  const Outcome outcome = send(client);

  EXPECT_FALSE(outcome.result);
  EXPECT_EQ(60, client.lastCurlCode());
  EXPECT_TRUE(peer_->requests().empty());
}

TEST_F(QvpServerClientTest, RefusesAServerCertificateForAnotherHost) {
  HttpsPeer wrongHost(root_.path("/wrong-host"), HttpsPeer::Identity::WRONG_HOST);
  ASSERT_TRUE(wrongHost.started());
  options_->setOptionString("ws_cafile", wrongHost.certificates().caFile.c_str(), false);
  auto client = makeClient(wrongHost.port());

  const Outcome outcome = send(*client);

  EXPECT_FALSE(outcome.result);
  EXPECT_EQ(0, outcome.httpCode);
  EXPECT_EQ(60, client->lastCurlCode());
  EXPECT_FALSE(client->hasCertProblem());
  EXPECT_TRUE(wrongHost.requests().empty());
}

// Accepts TCP connections and closes them at once, so a TLS handshake breaks off.
class ClosingListener {
 public:
  ClosingListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    listen(fd_, 4);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      const int connection = accept(fd_, nullptr, nullptr);
      if (connection >= 0) close(connection);
    });
  }
  ~ClosingListener() {
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(QvpServerClientTest, CountsOnlyCertificateLikeFailuresAsCertificateProblems) {
  struct FailureCase {
    const char* label;
    CannedReply::Delivery delivery;
    int curlCode;
    bool certProblem;
  };
  const FailureCase cases[] = {
      {"empty reply", CannedReply::Delivery::NO_REPLY, 52, true},
      {"reset in the middle of the reply", CannedReply::Delivery::CLOSE_MID_REPLY, 56, false},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.label);
    reply(200, SOAP, "<a reply long enough to be cut in two/>", c.delivery);
    auto client = makeClient();
    EXPECT_FALSE(send(*client).result);
    EXPECT_EQ(c.curlCode, client->lastCurlCode());
    EXPECT_EQ(c.certProblem, client->hasCertProblem());
  }

  ClosingListener listener;
  auto brokenHandshake = makeClient(listener.port());
  EXPECT_FALSE(send(*brokenHandshake).result);
  EXPECT_EQ(35, brokenHandshake->lastCurlCode());
  EXPECT_TRUE(brokenHandshake->hasCertProblem());

  auto refused = makeClient(refusingPort_.port());
  EXPECT_FALSE(send(*refused).result);
  EXPECT_EQ(7, refused->lastCurlCode());
  EXPECT_FALSE(refused->hasCertProblem());
}

TEST_F(QvpServerClientTest, CertificateChangeForgetsTheLastCode) {
  reply(403, SOAP);
  auto client = makeClient();
  send(*client);
  ASSERT_TRUE(client->hasCertProblem());

  client->initCertData(peer_->certificates().clientPem, peer_->certificates().clientPassPhrase);

  EXPECT_EQ(0, client->lastCurlCode());
  EXPECT_FALSE(client->hasCertProblem());
}

// --- Request form -------------------------------------------------------------

TEST_F(QvpServerClientTest, PostsTheBodyWithItsContentTypeAndUserAgent) {
  struct HeaderCase {
    bool json;
    const char* contentType;
    const char* body;
  };
  const HeaderCase cases[] = {
      {false, "text/xml; charset=utf-8", SOAP_BODY},
      {true, "application/json", "{\"ping\":1}"},
  };
  reply(200, SOAP);
  auto client = makeClient();
  for (const HeaderCase& c : cases) send(*client, c.json);

  const std::vector<RecordedRequest> requests = peer_->requests();
  ASSERT_EQ(2u, requests.size());
  for (size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(cases[i].contentType);
    EXPECT_EQ("POST", requests[i].method);
    EXPECT_EQ(COMMAND_PATH, requests[i].path);
    EXPECT_EQ(cases[i].body, requests[i].body);
    EXPECT_EQ(cases[i].contentType, requests[i].header("Content-Type"));
    EXPECT_EQ(USER_AGENT, requests[i].header("User-Agent"));
    // Content type first, then the agent, as the server's front end expects them.
    std::vector<std::string> names;
    for (const auto& header : requests[i].headers) names.push_back(header.first);
    const auto contentType = std::find(names.begin(), names.end(), "Content-Type");
    const auto userAgent = std::find(names.begin(), names.end(), "User-Agent");
    EXPECT_LT(contentType - names.begin(), userAgent - names.begin());
  }
}

TEST_F(QvpServerClientTest, ClearsTheReplyBeforeEachRequest) {
  auto client = makeClient(refusingPort_.port());
  const Outcome outcome = send(*client);
  EXPECT_EQ("", outcome.reply);
  EXPECT_EQ(0, outcome.httpCode);
}

TEST_F(QvpServerClientTest, ClampsTheTimeOut) {
  const std::pair<long, long> cases[] = {{-1, 30}, {0, 30}, {1, 1}, {45, 45}, {300, 300}, {301, 300}, {1000, 300}};
  reply(200, SOAP);
  auto client = makeClient();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    send(*client, false, c.first);
    EXPECT_EQ(c.second, client->lastTimeoutForTesting());
  }
}

TEST_F(QvpServerClientTest, SetVerbReplacesThePathOnly) {
  struct VerbCase {
    const char* command;
    const char* verb;
    const char* url;
  };
  const VerbCase cases[] = {
      {"ws/webservice.php", "wsf/webservice.php", "https://server.example/wsf/webservice.php"},
      {"ws/webservice.php", "/wsf/webservice.php", "https://server.example/wsf/webservice.php"},
      {"ws/webservice.php", "register", "https://server.example/register"},
      {"a/b/c", "/d", "https://server.example/d"},
      {"", "ws/webservice.php", "https://server.example/ws/webservice.php"},
  };
  for (const VerbCase& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " + " + c.verb);
    QvpServerClient client("server.example", c.command, 443, nullptr);
    client.setVerb(c.verb);
    EXPECT_EQ(c.url, client.url());
  }
}

TEST_F(QvpServerClientTest, SetVerbOnAUrlWithoutPathAppendsIt) {
  QvpServerClient client("server.example", "", 443, nullptr);
  client.setUrl("https://server.example");
  client.setVerb("ws/webservice.php");
  EXPECT_EQ("https://server.example/ws/webservice.php", client.url());
}

TEST_F(QvpServerClientTest, SetPortAndUrlRedirectTheNextRequest) {
  reply(200, SOAP);
  CannedReply other;
  other.contentType = SOAP;
  other.body = "<other/>";
  peer_->setReply("/other/path", other);
  auto client = makeClient(refusingPort_.port());

  client->setPort(peer_->port());
  client->setUrl("https://127.0.0.1/other/path");
  const Outcome outcome = send(*client);

  EXPECT_TRUE(outcome.result);
  EXPECT_EQ("<other/>", outcome.reply);
}

// --- Proxy fallback -------------------------------------------------------------

// A saved proxy text for a proxy at 127.0.0.1:`port`, its password encrypted
// under the settings' key.
std::string savedProxyText(const qvp::OptionsStore& options, int port, const std::string& user,
                           const std::string& password) {
  std::string encrypted;
  if (!password.empty()) {
    qvp::Brisanel::Key key;
    if (!qvp::Brisanel::keyFromSettings(options, key) || !qvp::Brisanel::encryptString(password, encrypted, key)) {
      return "";
    }
  }
  return "127.0.0.1:" + std::to_string(port) + ":" + user + ":" + encrypted;
}

TEST_F(QvpServerClientTest, FirstFailureWithNothingSavedInstallsAnUnusableProxyOnce) {
  auto client = makeClient(refusingPort_.port());

  for (int i = 0; i < 3; ++i) EXPECT_FALSE(send(*client).result);

  ASSERT_NE(nullptr, client->proxyInfo());
  EXPECT_FALSE(client->proxyInfo()->valid());
  // The setting was read at the first failure only.
  EXPECT_EQ(1, monitor_.reads());
}

TEST_F(QvpServerClientTest, EightFailuresInARowDropTheProxyAndASuccessRestartsTheCount) {
  const int closedPort = refusingPort_.port();
  reply(200, SOAP);
  auto client = makeClient(closedPort);
  for (int i = 0; i < 7; ++i) send(*client);
  client->setPort(peer_->port());
  ASSERT_TRUE(send(*client).result);
  client->setPort(closedPort);
  for (int i = 0; i < 7; ++i) send(*client);
  EXPECT_NE(nullptr, client->proxyInfo());

  send(*client);

  EXPECT_EQ(nullptr, client->proxyInfo());
  EXPECT_NE(std::string::npos, log().find("8 errors through proxy, resetting proxy data.")) << log();
  // The next failure looks for the saved proxy again.
  send(*client);
  EXPECT_NE(nullptr, client->proxyInfo());
  EXPECT_EQ(2, monitor_.reads());
}

TEST_F(QvpServerClientTest, ReceiveErrorDropsTheProxyAndEmptiesTheSavedOne) {
  reply(200, SOAP, "<a reply long enough to be cut in two/>", CannedReply::Delivery::CLOSE_MID_REPLY);
  qvp_test::LocalTcpPort answeringProxy;
  monitor_.savedProxy = savedProxyText(*options_, answeringProxy.port(), "", "");
  auto client = makeClient();

  EXPECT_FALSE(send(*client).result);

  EXPECT_EQ(56, client->lastCurlCode());
  EXPECT_EQ(nullptr, client->proxyInfo());
  const std::vector<int> commands = {ComCommandCallbacks::READ_PROXY_SETTINGS,
                                     ComCommandCallbacks::SAVE_PROXY_SETTINGS};
  EXPECT_EQ(commands, monitor_.commands);
  EXPECT_EQ("", monitor_.savedProxy);
  EXPECT_NE(std::string::npos, log().find("CURLE_RECV_ERROR, resetting proxy data."));
}

struct ProxyCase {
  const char* label;
  const char* proxyUser;
  const char* proxyPassword;
  const char* savedUser;
  const char* savedPassword;
};

void PrintTo(const ProxyCase& c, std::ostream* out) { *out << c.label; }

class QvpServerClientProxyTest : public QvpServerClientTest, public ::testing::WithParamInterface<ProxyCase> {};

// Every request fails at the server's certificate, directly and through the proxy,
// so the failures go on counting while the proxy carries them.
TEST_P(QvpServerClientProxyTest, FailuresThroughTheSavedProxyDropItAtTheEighth) {
  const ProxyCase& c = GetParam();
  TinyProxy proxy(root_, c.proxyUser, c.proxyPassword);
  ASSERT_TRUE(proxy.listening());
  const std::string saved = savedProxyText(*options_, proxy.port(), c.savedUser, c.savedPassword);
  ASSERT_FALSE(saved.empty());
  monitor_.savedProxy = saved;
  reply(200, SOAP);
  trustSystemStoreOnly();
  auto client = makeClient();

  send(*client);
  ASSERT_NE(nullptr, client->proxyInfo());
  ASSERT_TRUE(client->proxyInfo()->valid());
  EXPECT_EQ(proxy.port(), client->proxyInfo()->port());
  for (int i = 2; i <= 7; ++i) {
    send(*client);
    EXPECT_EQ(60, client->lastCurlCode());
    ASSERT_NE(nullptr, client->proxyInfo()) << "after failure " << i;
  }
  send(*client);

  EXPECT_EQ(nullptr, client->proxyInfo());
  EXPECT_EQ(7, proxy.tunnels());
  EXPECT_TRUE(peer_->requests().empty());
  EXPECT_NE(std::string::npos, log().find("8 errors through proxy, resetting proxy data."));
  // Dropped after failures, the saved text stays for the next attempt.
  EXPECT_EQ(saved, monitor_.savedProxy);
  EXPECT_EQ(1, monitor_.reads());
  if (c.proxyPassword[0] != '\0') {
    EXPECT_EQ(std::string::npos, log().find(c.proxyPassword));
  }
}

INSTANTIATE_TEST_SUITE_P(Routes, QvpServerClientProxyTest,
                         ::testing::Values(ProxyCase{"open", "", "", "", ""},
                                           ProxyCase{"basic_auth", "proxyuser", "proxy-secret", "proxyuser",
                                                     "proxy-secret"}),
                         [](const ::testing::TestParamInfo<ProxyCase>& info) { return info.param.label; });

TEST_F(QvpServerClientTest, ProxyRefusingTheCredentialsIsDroppedAtOnce) {
  TinyProxy proxy(root_, "proxyuser", "proxy-secret");
  ASSERT_TRUE(proxy.listening());
  monitor_.savedProxy = savedProxyText(*options_, proxy.port(), "proxyuser", "wrong-secret");
  reply(200, SOAP);
  trustSystemStoreOnly();
  auto client = makeClient();
  send(*client);
  ASSERT_NE(nullptr, client->proxyInfo());
  ASSERT_TRUE(client->proxyInfo()->valid());

  send(*client);

  // The refused tunnel is a receive error: the proxy and its saved text go.
  EXPECT_EQ(56, client->lastCurlCode());
  EXPECT_EQ(nullptr, client->proxyInfo());
  EXPECT_EQ("", monitor_.savedProxy);
  EXPECT_EQ(0, proxy.tunnels());
}

TEST_F(QvpServerClientTest, SavedProxyThatDoesNotAnswerIsNotInstalled) {
  monitor_.savedProxy = savedProxyText(*options_, refusingPort_.port(), "", "");
  trustSystemStoreOnly();
  auto client = makeClient();

  send(*client);

  EXPECT_EQ(nullptr, client->proxyInfo());
  EXPECT_EQ(1, monitor_.reads());
}

TEST_F(QvpServerClientTest, ReachableProxyCarriesTheNextRequest) {
  TinyProxy proxy(root_, "", "");
  ASSERT_TRUE(proxy.listening());
  monitor_.savedProxy = savedProxyText(*options_, proxy.port(), "", "");
  reply(200, SOAP);
  // The first request fails at the server's certificate; the CA is then trusted,
  // and the second one goes through the proxy that the failure installed.
  trustSystemStoreOnly();
  auto client = makeClient();
  send(*client);
  ASSERT_NE(nullptr, client->proxyInfo());
  trustTestCa();

  const Outcome outcome = send(*client);

  EXPECT_TRUE(outcome.result);
  EXPECT_EQ(1, proxy.tunnels());
  EXPECT_EQ(1u, peer_->requests().size());
  EXPECT_NE(nullptr, client->proxyInfo());
}

}  // namespace
