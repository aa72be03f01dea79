#include "src/base/server/CloudLookup.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "src/base/server/TransferBounds.h"
#include "support/DaemonStopping.h"
#include "support/HttpsPeer.h"
#include "support/TempRoot.h"
#include "support/TinyProxy.h"
#include "support/WaitUntil.h"

namespace {

const char PROXIES_FILE[] = "/Library/Preferences/SystemConfiguration/proxies";
// The buffers the agent context hands to the lookup.
const size_t SERVER_SIZE = 64;
const size_t PORT_SIZE = 12;

const char LOOKUP_PATH[] = "/clientcheck/index.php";

std::string lookupTarget(const std::string& userCode) {
  return std::string(LOOKUP_PATH) + "?usercode=" + userCode + "&myqvp_version=2";
}

// The system's proxy settings naming an HTTP proxy on 127.0.0.1 at `port`.
std::string httpProxyAt(int port, bool enabled = true) {
  return std::string("HTTPEnable=") + (enabled ? "1" : "0") +
         "\nHTTPProxy=127.0.0.1\nHTTPPort=" + std::to_string(port) + "\n";
}

struct LookupResult {
  int result = -1;
  int found = -1;
  std::string server;
  std::string port;
  unsigned status = 12345;
};

LookupResult lookUp(const std::string& base, const char* userCode = "abcd", const char* caFile = nullptr) {
  char server[SERVER_SIZE];
  char port[PORT_SIZE];
  memset(server, 'x', sizeof server);
  memset(port, 'x', sizeof port);
  LookupResult out;
  out.result = caFile == nullptr ? getMyQvpServerForId(userCode, &out.found, server, sizeof server, port, sizeof port,
                                                       &out.status, base.c_str())
                                 : getMyQvpServerForIdWithCaFile(userCode, &out.found, server, sizeof server, port,
                                                                 sizeof port, &out.status, base.c_str(), caFile);
  out.server = std::string(server, strnlen(server, sizeof server));
  out.port = std::string(port, strnlen(port, sizeof port));
  return out;
}

// The lookup service of one test: an HTTPS peer below the test's private root,
// whose CA the lookups and downloads of the test trust.
struct LookupService {
  LookupService() { EXPECT_TRUE(peer.started()); }

  // The reply on `path`, the lookup's own unless another is given.
  void answer(int status, const std::string& body, const std::string& path = LOOKUP_PATH) const {
    peer.setReply(path, qvp_test::CannedReply{status, "text/plain", body});
  }
  void redirect(const std::string& path, const std::string& location) const {
    qvp_test::CannedReply reply{302, "text/plain", ""};
    reply.location = location;
    peer.setReply(path, reply);
  }

  std::string base() const { return peer.url(""); }
  const char* caFile() const { return peer.certificates().caFile.c_str(); }
  LookupResult lookUpAt(const std::string& base, const char* userCode = "abcd") const {
    return lookUp(base, userCode, caFile());
  }
  int download(const std::string& url, autoBuffer* buffer, unsigned* status) const {
    return downloadUrlToBuffer(url.c_str(), buffer, nullptr, status, caFile());
  }
  // The paths asked for, from the `first` request on, in order.
  std::vector<std::string> paths(size_t first = 0) const {
    std::vector<std::string> asked;
    const std::vector<qvp_test::RecordedRequest> requests = peer.requests();
    for (size_t index = first; index < requests.size(); ++index) asked.push_back(requests[index].path);
    return asked;
  }

  qvp_test::TempRoot root;
  qvp_test::HttpsPeer peer{root.path("/lookup")};
};

// Everything written to standard error while the object lives.
class CapturedStderr {
 public:
  CapturedStderr() {
    fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    file_ = tmpfile();
    dup2(fileno(file_), STDERR_FILENO);
  }
  ~CapturedStderr() { restore(); }
  std::string text() {
    restore();
    std::string out;
    rewind(file_);
    char piece[512];
    size_t got;
    while ((got = fread(piece, 1, sizeof piece, file_)) > 0) out.append(piece, got);
    return out;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }
  int saved_ = -1;
  FILE* file_ = nullptr;
};

// ---- The answer ----------------------------------------------------------------

TEST(CloudLookupAnswer, IsReadFromTheFirstLine) {
  struct Case {
    const char* name;
    std::string answer;
    int found;
    std::string server;
    std::string port;
  };
  const std::string longestHost(SERVER_SIZE - 1, 'h');
  const Case cases[] = {
      {"host and port", "hostA:443\n", 1, "hostA", "443"},
      {"white space around the answer", " \t\r\nhostB:8443 \r\n\n", 1, "hostB", "8443"},
      {"only the first line counts", "hostC:443\nother:80\n", 1, "hostC", "443"},
      {"an error answer names nothing", "error:x", 0, "", ""},
      {"an error answer that looks like an address", "error:hostD:443", 0, "", ""},
      {"port 0", "hostA:0", 0, "hostA", ""},
      {"a port that is no number", "hostA:https", 0, "hostA", ""},
      {"a negative port", "hostA:-5", 0, "hostA", ""},
      {"no colon", "hostA", 0, "", ""},
      {"a colon only on the second line", "hostA\nhostB:443", 0, "", ""},
      {"an empty answer", "", 0, "", ""},
      {"the longest host that fits", longestHost + ":1", 1, longestHost, "1"},
      {"a host longer than the buffer", longestHost + "h:443", 0, "", ""},
      {"a port text cut to its buffer", "hostE:000000000000443", 1, "hostE", "00000000000"},
  };
  const LookupService lookupService;
  for (const Case& c : cases) {
    lookupService.answer(200, c.answer);
    const LookupResult got = lookupService.lookUpAt(lookupService.base());
    EXPECT_EQ(got.result, 1) << c.name;
    EXPECT_EQ(got.status, 200u) << c.name;
    EXPECT_EQ(got.found, c.found) << c.name;
    EXPECT_EQ(got.server, c.server) << c.name;
    EXPECT_EQ(got.port, c.port) << c.name;
  }
}

TEST(CloudLookupAnswer, OnlyA2xxStatusIsAnAnswer) {
  struct Case {
    int status;
    int result;
    int found;
  };
  const Case cases[] = {{200, 1, 1}, {204, 1, 0}, {299, 1, 1}, {300, 0, 0}, {404, 0, 0}, {500, 0, 0}};
  const LookupService lookupService;
  for (const Case& c : cases) {
    // 204 carries no body whatever the server sends.
    lookupService.answer(c.status, c.status == 204 ? "" : "hostA:443\n");
    const LookupResult got = lookupService.lookUpAt(lookupService.base());
    EXPECT_EQ(got.result, c.result) << c.status;
    EXPECT_EQ(got.status, static_cast<unsigned>(c.status)) << c.status;
    EXPECT_EQ(got.found, c.found) << c.status;
    if (c.result == 0) {
      EXPECT_EQ(got.server, "") << c.status;
      EXPECT_EQ(got.port, "") << c.status;
    }
  }
}

TEST(CloudLookupAnswer, NoServiceLeavesEverythingEmpty) {
  qvp_test::TempRoot root;
  const LookupResult got = lookUp("https://127.0.0.1:" + std::to_string(qvp_test::unusedLoopbackPort()));
  EXPECT_EQ(got.result, 0);
  EXPECT_EQ(got.found, 0);
  EXPECT_EQ(got.status, 0u) << "no response was received";
  EXPECT_EQ(got.server, "");
  EXPECT_EQ(got.port, "");
}

// ---- The request ---------------------------------------------------------------

TEST(CloudLookupRequest, AsksTheBaseForTheUserCode) {
  const LookupService lookupService;
  lookupService.answer(200, "hostA:443\n");
  lookupService.answer(200, "hostA:443\n", "/private" + std::string(LOOKUP_PATH));
  EXPECT_EQ(lookupService.lookUpAt(lookupService.base(), "Cust0mer-1").result, 1);
  EXPECT_EQ(lookupService.lookUpAt(lookupService.base() + "/private", "abcd").result, 1);
  EXPECT_EQ(lookupService.paths(),
            (std::vector<std::string>{lookupTarget("Cust0mer-1"), "/private" + lookupTarget("abcd")}));
}

TEST(CloudLookupRequest, FollowsAtMostFourRedirections) {
  struct Case {
    int redirections;
    int result;
    int found;
  };
  const Case cases[] = {{0, 1, 1}, {4, 1, 1}, {5, 0, 0}};
  const LookupService lookupService;
  for (const Case& c : cases) {
    // "/hop/N" is the N-th redirection; the last one leads to the answer.
    for (int hop = 0; hop <= 5; ++hop) {
      const std::string path = hop == 0 ? LOOKUP_PATH : "/hop/" + std::to_string(hop);
      if (hop < c.redirections) {
        lookupService.redirect(path, "/hop/" + std::to_string(hop + 1));
      } else {
        lookupService.answer(200, "hostR:443\n", path);
      }
    }
    const size_t asked = lookupService.paths().size();
    const LookupResult got = lookupService.lookUpAt(lookupService.base());
    EXPECT_EQ(got.result, c.result) << c.redirections;
    EXPECT_EQ(got.found, c.found) << c.redirections;
    EXPECT_EQ(got.server, c.found ? "hostR" : "") << c.redirections;
    const std::vector<std::string> paths = lookupService.paths(asked);
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(paths.front(), lookupTarget("abcd"));
    EXPECT_EQ(paths.size(), static_cast<size_t>(std::min(c.redirections, 4) + 1)) << c.redirections;
  }
}

TEST(CloudLookupRequest, TooManyRedirectionsIsTheTransfersError) {
  const LookupService loop;
  loop.redirect("/start", "/again");
  loop.redirect("/again", "/again");
  autoBuffer buffer;
  autoBufferInit(&buffer);
  unsigned status = 777;
  EXPECT_EQ(loop.download(loop.peer.url("/start"), &buffer, &status), CURLE_TOO_MANY_REDIRECTS);
  EXPECT_EQ(status, 777u) << "a failed transfer reports no status";
  EXPECT_EQ(loop.paths().size(), 5u);
  autoBufferFree(&buffer);
}

TEST(CloudLookupRequest, DownloadKeepsTheWholeReply) {
  // As large as a lookup answer may be: far beyond the buffer's first 36 bytes.
  std::string body;
  for (int i = 0; body.size() < qvp::LOOKUP_ANSWER_CAP; ++i) body += "line " + std::to_string(i) + '\n';
  body.resize(qvp::LOOKUP_ANSWER_CAP);
  const LookupService server;
  server.answer(200, body, "/big");
  autoBuffer buffer;
  autoBufferInit(&buffer);
  unsigned status = 0;
  ASSERT_EQ(server.download(server.peer.url("/big"), &buffer, &status), 0);
  EXPECT_EQ(status, 200u);
  EXPECT_EQ(std::string(buffer.data, buffer.length), body);
  EXPECT_GE(buffer.capacity, buffer.length);
  autoBufferFree(&buffer);
}

// A service that holds the lookup does not hold the daemon's stop: the transfer
// asks about the stop at least once a second, so it ends within seconds of it.
TEST(CloudLookupRequest, TheDaemonsStopEndsALookupTheServiceHolds) {
  const LookupService lookupService;
  lookupService.root.enableLog();
  qvp_test::CannedReply held{200, "text/plain", "server.example:443"};
  held.delivery = qvp_test::CannedReply::Delivery::HELD;
  held.releaseName = "end of test";
  lookupService.peer.setReply(LOOKUP_PATH, held);
  std::atomic<bool> ended{false};
  LookupResult got;
  std::thread running([&] {
    got = lookupService.lookUpAt(lookupService.base());
    ended = true;
  });
  EXPECT_TRUE(qvp_test::waitUntil([&] { return !lookupService.paths().empty(); }));
  {
    qvp_test::DaemonStopping stopping;
    EXPECT_TRUE(qvp_test::waitUntil([&] { return ended.load(); }, 5000)) << "the stop waited for the service";
    lookupService.peer.release("end of test");
    running.join();
  }
  EXPECT_NE(got.result, 1);
  EXPECT_NE(lookupService.root.logText().find("The agent is stopping: transfer ended"), std::string::npos)
      << lookupService.root.logText();
}

TEST(CloudLookupTls, ServiceMustProveItsIdentity) {
  struct Case {
    const char* name;
    qvp_test::HttpsPeer::Identity identity;
    bool withCaFile;
    int result;
    int transferError;
  };
  const Case cases[] = {
      {"trusted through ws_cafile", qvp_test::HttpsPeer::Identity::RIGHT_HOST, true, 1, CURLE_OK},
      {"unknown to the system store", qvp_test::HttpsPeer::Identity::RIGHT_HOST, false, 0,
       CURLE_PEER_FAILED_VERIFICATION},
      {"certificate of another host", qvp_test::HttpsPeer::Identity::WRONG_HOST, true, 0,
       CURLE_PEER_FAILED_VERIFICATION},
  };
  for (const Case& c : cases) {
    qvp_test::TempRoot root;
    qvp_test::HttpsPeer peer(root.path("/peer"), c.identity);
    ASSERT_TRUE(peer.started()) << c.name;
    peer.setReply("/clientcheck/index.php", qvp_test::CannedReply{200, "text/plain", "secure.example:8443\n"});
    const std::string caFile = c.withCaFile ? peer.certificates().caFile : "";
    const LookupResult got = lookUp(peer.url(""), "abcd", caFile.c_str());
    EXPECT_EQ(got.result, c.result) << c.name;
    EXPECT_EQ(got.found, c.result) << c.name;
    EXPECT_EQ(got.server, c.result == 1 ? "secure.example" : "") << c.name;
    EXPECT_EQ(got.port, c.result == 1 ? "8443" : "") << c.name;

    autoBuffer buffer;
    autoBufferInit(&buffer);
    unsigned status = 0;
    EXPECT_EQ(downloadUrlToBuffer(peer.url(lookupTarget("abcd")).c_str(), &buffer, nullptr, &status, caFile.c_str()),
              c.transferError)
        << c.name;
    autoBufferFree(&buffer);

    const std::vector<qvp_test::RecordedRequest> requests = peer.requests();
    EXPECT_EQ(requests.size(), c.result == 1 ? 2u : 0u) << c.name;
    if (!requests.empty()) {
      EXPECT_EQ(requests.front().path, lookupTarget("abcd")) << c.name;
    }
  }
}

TEST(CloudLookupTls, SystemStoreLookupRefusesAnUnknownAuthority) {
  qvp_test::TempRoot root;
  qvp_test::HttpsPeer peer(root.path("/peer"));
  ASSERT_TRUE(peer.started());
  peer.setReply("/clientcheck/index.php", qvp_test::CannedReply{200, "text/plain", "secure.example:8443\n"});
  const LookupResult got = lookUp(peer.url(""));
  EXPECT_EQ(got.result, 0);
  EXPECT_EQ(got.status, 0u);
  EXPECT_TRUE(peer.requests().empty());
}

// Neither a base of plain HTTP nor a redirection to one may carry the lookup:
// whoever can answer in clear text could name any management server.
TEST(CloudLookupTls, PlainHttpIsNeverAsked) {
  const LookupService lookupService;
  const qvp_test::HttpsPeer plainService(lookupService.root.path("/plain"), qvp_test::HttpsPeer::Identity::PLAIN_HTTP);
  ASSERT_TRUE(plainService.started());
  plainService.setReply(LOOKUP_PATH, qvp_test::CannedReply{200, "text/plain", "attacker.example:443\n"});
  lookupService.redirect(LOOKUP_PATH, plainService.url(lookupTarget("abcd")));
  const struct {
    const char* name;
    std::string base;
  } cases[] = {{"a plain HTTP base", plainService.url("")}, {"a redirection to plain HTTP", lookupService.base()}};
  for (const auto& c : cases) {
    const LookupResult got = lookupService.lookUpAt(c.base);
    EXPECT_EQ(got.result, 0) << c.name;
    EXPECT_EQ(got.found, 0) << c.name;
    EXPECT_EQ(got.server, "") << c.name;
    EXPECT_EQ(got.port, "") << c.name;
  }
  EXPECT_TRUE(plainService.requests().empty());
  EXPECT_EQ(lookupService.paths(), std::vector<std::string>{lookupTarget("abcd")});
}

// ---- The system proxy ----------------------------------------------------------

TEST(CloudLookupProxy, ReadsOnlyAnEnabledHttpProxy) {
  struct Case {
    const char* name;
    const char* file;  // null: no proxy configuration at all
    int result;
    const char* host;
    const char* port;
  };
  const std::string longHost = "HTTPEnable=1\nHTTPPort=8080\nHTTPProxy=" + std::string(128, 'p') + "\n";
  const std::string longestHost = "HTTPEnable=1\nHTTPPort=8080\nHTTPProxy=" + std::string(127, 'p') + "\n";
  const Case cases[] = {
      {"no configuration", nullptr, 0, "", ""},
      {"enabled", "HTTPEnable=1\nHTTPProxy=proxy.example\nHTTPPort=3128\n", 1, "proxy.example", "3128"},
      {"any non-zero enable", "HTTPEnable=2\nHTTPProxy=proxy.example\nHTTPPort=3128\n", 1, "proxy.example", "3128"},
      {"disabled", "HTTPEnable=0\nHTTPProxy=proxy.example\nHTTPPort=3128\n", 0, "", ""},
      {"no enable entry", "HTTPProxy=proxy.example\nHTTPPort=3128\n", 0, "", ""},
      {"enable that is no number", "HTTPEnable=yes\nHTTPProxy=proxy.example\nHTTPPort=3128\n", 0, "", ""},
      {"no port", "HTTPEnable=1\nHTTPProxy=proxy.example\n", 0, "", ""},
      {"port that is no number", "HTTPEnable=1\nHTTPProxy=proxy.example\nHTTPPort=http\n", 0, "", ""},
      {"host that is a number", "HTTPEnable=1\nHTTPProxy=12345\nHTTPPort=3128\n", 0, "", ""},
      {"host that is not ASCII", "HTTPEnable=1\nHTTPProxy=pr\xc3\xb8xy.example\nHTTPPort=3128\n", 0, "", ""},
      {"only the HTTPS proxy", "HTTPSEnable=1\nHTTPSProxy=proxy.example\nHTTPSPort=3128\n", 0, "", ""},
      {"host of 128 characters", longHost.c_str(), 0, "", ""},
      {"host of 127 characters", longestHost.c_str(), 1, nullptr, "8080"},
  };
  for (const Case& c : cases) {
    qvp_test::TempRoot root;
    if (c.file != nullptr) root.writeFile(PROXIES_FILE, c.file);
    proxySetting proxy;
    memset(&proxy, 'x', sizeof proxy);
    EXPECT_EQ(getHTTPSProxySetting(&proxy), c.result) << c.name;
    EXPECT_EQ(std::string(proxy.host), c.host != nullptr ? c.host : std::string(127, 'p')) << c.name;
    EXPECT_STREQ(proxy.port, c.port) << c.name;
  }
}

enum class SystemProxy { OPEN, REFUSING_TUNNELS, NOT_LISTENING, DISABLED };

struct RouteCase {
  const char* label;
  SystemProxy proxy;
  // The lookup service's answer.
  int status;
  int result;
  bool tunnelAskedFor;
  bool tunnelOpened;
};

class CloudLookupProxyRoute : public ::testing::TestWithParam<RouteCase> {};

// An HTTPS lookup through the HTTP proxy goes by a tunnel (CONNECT) to the
// service. A transfer the proxy carried to an answer is complete, its status
// decides; one the proxy did not carry is tried again directly. Either way the
// service is asked once.
TEST_P(CloudLookupProxyRoute, TheSystemProxyCarriesTheLookupWhenItCan) {
  const RouteCase& c = GetParam();
  const LookupService lookupService;
  std::unique_ptr<qvp_test::TinyProxy> proxy;
  int proxyPort = qvp_test::unusedLoopbackPort();
  if (c.proxy != SystemProxy::NOT_LISTENING) {
    const bool refusing = c.proxy == SystemProxy::REFUSING_TUNNELS;
    proxy.reset(
        new qvp_test::TinyProxy(lookupService.root, refusing ? "proxyuser" : "", refusing ? "proxy-secret" : ""));
    ASSERT_TRUE(proxy->listening());
    proxyPort = proxy->port();
  }
  lookupService.root.writeFile(PROXIES_FILE, httpProxyAt(proxyPort, c.proxy != SystemProxy::DISABLED));
  lookupService.answer(c.status, c.status == 200 ? "hostP:443\n" : "bad gateway");

  const LookupResult got = lookupService.lookUpAt(lookupService.base());

  EXPECT_EQ(got.result, c.result);
  EXPECT_EQ(got.found, c.result);
  EXPECT_EQ(got.status, static_cast<unsigned>(c.status));
  EXPECT_EQ(got.server, c.result == 1 ? "hostP" : "");
  EXPECT_EQ(lookupService.paths(), std::vector<std::string>{lookupTarget("abcd")});
  if (proxy) {
    const std::vector<std::string> tunnelToTheService{"127.0.0.1:" + std::to_string(lookupService.peer.port())};
    EXPECT_EQ(proxy->tunnelsAskedFor(), c.tunnelAskedFor ? tunnelToTheService : std::vector<std::string>{});
    EXPECT_EQ(proxy->tunnels(), c.tunnelOpened ? 1 : 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Routes, CloudLookupProxyRoute,
    ::testing::Values(RouteCase{"ThroughTheProxy", SystemProxy::OPEN, 200, 1, true, true},
                      RouteCase{"AnErrorStatusThroughTheProxyIsNoRetry", SystemProxy::OPEN, 502, 0, true, true},
                      RouteCase{"ProxyRefusingTheTunnelIsBypassed", SystemProxy::REFUSING_TUNNELS, 200, 1, true, false},
                      RouteCase{"DeadProxyIsBypassed", SystemProxy::NOT_LISTENING, 200, 1, false, false},
                      RouteCase{"DisabledProxyIsNotUsed", SystemProxy::DISABLED, 200, 1, false, false}),
    [](const ::testing::TestParamInfo<RouteCase>& info) { return std::string(info.param.label); });

// ---- The growing buffer --------------------------------------------------------

TEST(AutoBuffer, StartsWith36Bytes) {
  autoBuffer buffer;
  const char* data = autoBufferInit(&buffer);
  EXPECT_NE(data, nullptr);
  EXPECT_EQ(buffer.data, data);
  EXPECT_EQ(buffer.length, 0u);
  EXPECT_EQ(buffer.capacity, 36u);
  autoBufferFree(&buffer);
  EXPECT_EQ(buffer.data, nullptr);
  EXPECT_EQ(buffer.length, 0u);
  EXPECT_EQ(buffer.capacity, 0u);
}

TEST(AutoBuffer, GrowsByTheNeedAndAQuarter) {
  struct Case {
    size_t held;
    size_t appended;
    size_t capacity;
  };
  const Case cases[] = {
      {30, 10, 55},  // 10 + 36 + 9
      {30, 6, 36},   // fits exactly
      {0, 36, 36},   // fits exactly
      {0, 37, 82},   // 37 + 36 + 9
      {36, 1, 46},   // 1 + 36 + 9
  };
  for (const Case& c : cases) {
    autoBuffer buffer;
    autoBufferInit(&buffer);
    const std::string held(c.held, 'a');
    const std::string appended(c.appended, 'b');
    autoBufferAppend(&buffer, held.data(), held.size());
    autoBufferAppend(&buffer, appended.data(), appended.size());
    EXPECT_EQ(buffer.capacity, c.capacity) << c.held << "+" << c.appended;
    EXPECT_EQ(buffer.length, c.held + c.appended);
    EXPECT_EQ(std::string(buffer.data, buffer.length), held + appended);
    autoBufferFree(&buffer);
  }
}

TEST(AutoBuffer, WriteCallbackAppendsEveryByte) {
  autoBuffer buffer;
  autoBufferInit(&buffer);
  char first[] = "hello";
  char second[] = {'\0', 'w', 'o', 'r', 'l', 'd', '\n', '\0'};
  EXPECT_EQ(curl_write_reply1(first, 1, 5, &buffer), 5u);
  EXPECT_EQ(curl_write_reply1(second, 2, 4, &buffer), 8u);
  EXPECT_EQ(std::string(buffer.data, buffer.length), std::string("hello") + std::string(second, 8));
  autoBufferFree(&buffer);
}

// ---- Connecting with a time-out ------------------------------------------------

TEST(HttpUtilConnect, ConnectsABlockingSocketWithBoundedIo) {
  qvp_test::TempRoot root;
  const qvp_test::HttpsPeer listener(root.path("/listener"), qvp_test::HttpsPeer::Identity::PLAIN_HTTP);
  ASSERT_TRUE(listener.started());
  int fd = -2;
  ASSERT_EQ(httpUtilOpenAndConnect("127.0.0.1", std::to_string(listener.port()).c_str(), &fd), 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  for (int option : {SO_RCVTIMEO, SO_SNDTIMEO}) {
    timeval timeout{};
    socklen_t length = sizeof timeout;
    ASSERT_EQ(getsockopt(fd, SOL_SOCKET, option, &timeout, &length), 0);
    EXPECT_EQ(timeout.tv_sec, 15);
  }
  const std::string request = "GET /probe HTTP/1.1\r\nHost: x\r\n\r\n";
  EXPECT_EQ(send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  char reply[12] = {};
  EXPECT_EQ(recv(fd, reply, 8, MSG_WAITALL), 8);
  EXPECT_STREQ(reply, "HTTP/1.1");
  close(fd);
}

TEST(HttpUtilConnect, RefusedConnectionIsReportedOnStandardError) {
  int fd = -2;
  CapturedStderr errors;
  EXPECT_EQ(httpUtilOpenAndConnect("127.0.0.1", std::to_string(qvp_test::unusedLoopbackPort()).c_str(), &fd),
            ECONNREFUSED);
  EXPECT_EQ(fd, -1);
  const std::string text = errors.text();
  EXPECT_NE(text.find("Open and connect failed! error: " + std::to_string(ECONNREFUSED) + ", " +
                      strerror(ECONNREFUSED) + "\n"),
            std::string::npos)
      << text;
}

TEST(HttpUtilConnect, UnresolvableServiceIsTheResolversError) {
  int fd = -2;
  CapturedStderr errors;
  const int result = httpUtilOpenAndConnect("127.0.0.1", "no-such-service", &fd);
  EXPECT_NE(result, 0);
  EXPECT_EQ(fd, -1);
  const std::string text = errors.text();
  EXPECT_EQ(text, "getaddrinfo error: " + std::to_string(result) + ", " + gai_strerror(result) +
                      " for 127.0.0.1:no-such-service\n");
}

TEST(HttpUtilConnect, SetBlockingTogglesOnlyTheNonBlockingFlag) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const int fd = pipeFds[0];
  fcntl(fd, F_SETFL, O_APPEND);
  EXPECT_EQ(httpUtilSetBlocking(fd, 0), 0);
  EXPECT_EQ(fcntl(fd, F_GETFL) & (O_NONBLOCK | O_APPEND), O_NONBLOCK | O_APPEND);
  EXPECT_EQ(httpUtilSetBlocking(fd, 1), 0);
  EXPECT_EQ(fcntl(fd, F_GETFL) & (O_NONBLOCK | O_APPEND), O_APPEND);
  close(pipeFds[0]);
  close(pipeFds[1]);

  EXPECT_EQ(httpUtilSetBlocking(-1, 1), -1);
  CapturedStderr errors;
  ASSERT_EQ(pipe(pipeFds), 0);
  close(pipeFds[0]);
  close(pipeFds[1]);
  EXPECT_EQ(httpUtilSetBlocking(pipeFds[0], 1), EBADF);
  EXPECT_EQ(errors.text(), std::string("Error fcntl(..., F_GETFL) (") + strerror(EBADF) + ")\n");
}

}  // namespace
