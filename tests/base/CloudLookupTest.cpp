#include "src/base/CloudLookup.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netdb.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/HttpsPeer.h"
#include "support/TempRoot.h"

namespace {

const char PROXIES_FILE[] = "/Library/Preferences/SystemConfiguration/proxies";
// The buffers the agent context hands to the lookup.
const size_t SERVER_SIZE = 64;
const size_t PORT_SIZE = 12;

struct HttpReply {
  int status;
  std::string body;
  std::string location;  // a redirection when not empty
};

// A plain HTTP server on 127.0.0.1 that answers every request through `route`
// (given the request target) and records the targets it was asked for. One
// connection at a time, each closed after its reply.
class LocalHttpServer {
 public:
  explicit LocalHttpServer(std::function<HttpReply(const std::string&)> route) : route_(std::move(route)) {
    listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listenFd_, 8) != 0 ||
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      ADD_FAILURE() << "local server cannot listen: " << strerror(errno);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LocalHttpServer() {
    stop_ = true;
    thread_.join();
    close(listenFd_);
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  std::vector<std::string> targets() {
    std::lock_guard<std::mutex> lock(mutex_);
    return targets_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd waiting{listenFd_, POLLIN, 0};
      if (poll(&waiting, 1, 20) <= 0) continue;
      const int connection = accept(listenFd_, nullptr, nullptr);
      if (connection < 0) continue;
      answer(connection);
      close(connection);
    }
  }

  void answer(int connection) {
    std::string request;
    char piece[1024];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = recv(connection, piece, sizeof piece, 0);
      if (got <= 0) return;
      request.append(piece, static_cast<size_t>(got));
    }
    const size_t targetStart = request.find(' ') + 1;
    const std::string target = request.substr(targetStart, request.find(' ', targetStart) - targetStart);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      targets_.push_back(target);
    }
    const HttpReply reply = route_(target);
    std::string text = "HTTP/1.1 " + std::to_string(reply.status) + " Status\r\nContent-Type: text/plain\r\n";
    if (!reply.location.empty()) text += "Location: " + reply.location + "\r\n";
    text += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" + reply.body;
    send(connection, text.data(), text.size(), MSG_NOSIGNAL);
  }

  std::function<HttpReply(const std::string&)> route_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> targets_;
  std::thread thread_;
};

std::string lookupTarget(const std::string& userCode) {
  return "/clientcheck/index.php?usercode=" + userCode + "&myqvp_version=2";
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
  for (const Case& c : cases) {
    qvp_test::TempRoot root;
    LocalHttpServer lookupService([&](const std::string&) { return HttpReply{200, c.answer, ""}; });
    const LookupResult got = lookUp(lookupService.base());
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
  for (const Case& c : cases) {
    qvp_test::TempRoot root;
    // 204 carries no body whatever the server sends.
    LocalHttpServer lookupService([&](const std::string&) {
      return HttpReply{c.status, c.status == 204 ? "" : "hostA:443\n", ""};
    });
    const LookupResult got = lookUp(lookupService.base());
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
  const LookupResult got = lookUp("http://127.0.0.1:" + std::to_string(qvp_test::unusedLoopbackPort()));
  EXPECT_EQ(got.result, 0);
  EXPECT_EQ(got.found, 0);
  EXPECT_EQ(got.status, 0u) << "no response was received";
  EXPECT_EQ(got.server, "");
  EXPECT_EQ(got.port, "");
}

// ---- The request ---------------------------------------------------------------

TEST(CloudLookupRequest, AsksTheBaseForTheUserCode) {
  qvp_test::TempRoot root;
  LocalHttpServer lookupService([](const std::string&) { return HttpReply{200, "hostA:443\n", ""}; });
  EXPECT_EQ(lookUp(lookupService.base(), "Cust0mer-1").result, 1);
  EXPECT_EQ(lookUp(lookupService.base() + "/private", "abcd").result, 1);
  EXPECT_EQ(lookupService.targets(),
            (std::vector<std::string>{lookupTarget("Cust0mer-1"), "/private" + lookupTarget("abcd")}));
}

TEST(CloudLookupRequest, FollowsAtMostFourRedirections) {
  struct Case {
    int redirections;
    int result;
    int found;
  };
  const Case cases[] = {{0, 1, 1}, {4, 1, 1}, {5, 0, 0}};
  for (const Case& c : cases) {
    qvp_test::TempRoot root;
    LocalHttpServer lookupService([&](const std::string& target) {
      // "/hop/N" is the N-th redirection; the last one leads to the answer.
      const int hop = target.rfind("/hop/", 0) == 0 ? atoi(target.c_str() + 5) : 0;
      if (hop < c.redirections) return HttpReply{302, "", "/hop/" + std::to_string(hop + 1)};
      return HttpReply{200, "hostR:443\n", ""};
    });
    const LookupResult got = lookUp(lookupService.base());
    EXPECT_EQ(got.result, c.result) << c.redirections;
    EXPECT_EQ(got.found, c.found) << c.redirections;
    EXPECT_EQ(got.server, c.found ? "hostR" : "") << c.redirections;
    const std::vector<std::string> targets = lookupService.targets();
    ASSERT_FALSE(targets.empty());
    EXPECT_EQ(targets.front(), lookupTarget("abcd"));
    EXPECT_EQ(targets.size(), static_cast<size_t>(std::min(c.redirections, 4) + 1)) << c.redirections;
  }
}

TEST(CloudLookupRequest, TooManyRedirectionsIsTheTransfersError) {
  qvp_test::TempRoot root;
  LocalHttpServer loop([](const std::string&) { return HttpReply{302, "", "/again"}; });
  autoBuffer buffer;
  autoBufferInit(&buffer);
  unsigned status = 777;
  EXPECT_EQ(downloadUrlToBuffer((loop.base() + "/start").c_str(), &buffer, nullptr, &status, nullptr),
            CURLE_TOO_MANY_REDIRECTS);
  EXPECT_EQ(status, 777u) << "a failed transfer reports no status";
  autoBufferFree(&buffer);
}

TEST(CloudLookupRequest, DownloadKeepsTheWholeReply) {
  qvp_test::TempRoot root;
  std::string body;
  for (int i = 0; body.size() < 100000; ++i) body += "line " + std::to_string(i) + '\n';
  LocalHttpServer server([&](const std::string&) { return HttpReply{200, body, ""}; });
  autoBuffer buffer;
  autoBufferInit(&buffer);
  unsigned status = 0;
  ASSERT_EQ(downloadUrlToBuffer((server.base() + "/big").c_str(), &buffer, nullptr, &status, ""), 0);
  EXPECT_EQ(status, 200u);
  EXPECT_EQ(std::string(buffer.data, buffer.length), body);
  EXPECT_GE(buffer.capacity, buffer.length);
  autoBufferFree(&buffer);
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

TEST(CloudLookupProxy, LookupGoesThroughTheSystemProxy) {
  qvp_test::TempRoot root;
  LocalHttpServer proxy([](const std::string&) { return HttpReply{200, "viaproxy:8443\n", ""}; });
  root.writeFile(PROXIES_FILE, "HTTPEnable=1\nHTTPProxy=127.0.0.1\nHTTPPort=" + std::to_string(proxy.port()) + "\n");
  const LookupResult got = lookUp("http://lookup.invalid");
  EXPECT_EQ(got.result, 1);
  EXPECT_EQ(got.server, "viaproxy");
  EXPECT_EQ(proxy.targets(), std::vector<std::string>{"http://lookup.invalid" + lookupTarget("abcd")});
}

TEST(CloudLookupProxy, DeadProxyIsBypassed) {
  qvp_test::TempRoot root;
  root.writeFile(PROXIES_FILE, "HTTPEnable=1\nHTTPProxy=127.0.0.1\nHTTPPort=" +
                                   std::to_string(qvp_test::unusedLoopbackPort()) + "\n");
  LocalHttpServer lookupService([](const std::string&) { return HttpReply{200, "direct:443\n", ""}; });
  const LookupResult got = lookUp(lookupService.base());
  EXPECT_EQ(got.result, 1);
  EXPECT_EQ(got.found, 1);
  EXPECT_EQ(got.server, "direct");
  EXPECT_EQ(lookupService.targets(), std::vector<std::string>{lookupTarget("abcd")});
}

TEST(CloudLookupProxy, DisabledProxyIsNotUsed) {
  qvp_test::TempRoot root;
  LocalHttpServer proxy([](const std::string&) { return HttpReply{200, "viaproxy:8443\n", ""}; });
  root.writeFile(PROXIES_FILE, "HTTPEnable=0\nHTTPProxy=127.0.0.1\nHTTPPort=" + std::to_string(proxy.port()) + "\n");
  LocalHttpServer lookupService([](const std::string&) { return HttpReply{200, "direct:443\n", ""}; });
  EXPECT_EQ(lookUp(lookupService.base()).server, "direct");
  EXPECT_TRUE(proxy.targets().empty());
}

TEST(CloudLookupProxy, ProxyAnsweringWithAnErrorStatusIsNoRetry) {
  // A proxy that answers is a completed transfer: its status decides.
  qvp_test::TempRoot root;
  LocalHttpServer proxy([](const std::string&) { return HttpReply{502, "bad gateway", ""}; });
  root.writeFile(PROXIES_FILE, "HTTPEnable=1\nHTTPProxy=127.0.0.1\nHTTPPort=" + std::to_string(proxy.port()) + "\n");
  LocalHttpServer lookupService([](const std::string&) { return HttpReply{200, "direct:443\n", ""}; });
  const LookupResult got = lookUp(lookupService.base());
  EXPECT_EQ(got.result, 0);
  EXPECT_EQ(got.status, 502u);
  EXPECT_TRUE(lookupService.targets().empty());
}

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
  LocalHttpServer listener([](const std::string&) { return HttpReply{200, "", ""}; });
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
