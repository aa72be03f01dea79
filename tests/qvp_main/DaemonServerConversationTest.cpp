#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "src/util/Base64.h"
#include "support/HttpsPeer.h"
#include "support/RunningDaemon.h"
#include "support/ServerConversation.h"
#include "support/WaitUntil.h"

namespace {

using qvp_test::CannedReply;
using qvp_test::functionOf;
using qvp_test::HttpsPeer;
using qvp_test::RecordedRequest;
using qvp_test::RunningDaemon;
using qvp_test::TempRoot;

const char REGISTER_PATH[] = "/wsf/webservice.php";
// The conversation takes a few seconds: the daemon pauses 5 s between the
// registration and its first ping.
const int CONVERSATION_TIMEOUT_MS = 30000;

// Without a network interface the daemon waits for one at start-up, longer than
// this test may take.
bool systemHasNetworkInterface() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (const ifaddrs* item = list; item != nullptr && !found; item = item->ifa_next) {
    found = item->ifa_addr != nullptr && (item->ifa_flags & IFF_LOOPBACK) == 0;
  }
  freeifaddrs(list);
  return found;
}

CannedReply soapAnswer(const std::string& body) {
  CannedReply reply;
  reply.contentType = qvp_test::SOAP_CONTENT_TYPE;
  reply.body = body;
  return reply;
}

std::string fileContent(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

// The index of the first request after `from` that `matches`; -1 when none.
template <typename Matches>
int firstRequest(const std::vector<RecordedRequest>& requests, int from, Matches matches) {
  for (int i = from + 1; i < static_cast<int>(requests.size()); ++i) {
    if (matches(requests[i])) return i;
  }
  return -1;
}

int exitCodeOf(int status) { return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

TEST(DaemonServerConversation, RegistersReportsItsDevicesThenPingsWithTheIssuedCertificate) {
  if (!systemHasNetworkInterface()) GTEST_SKIP() << "no network interface: the daemon would wait for one";

  std::unique_ptr<HttpsPeer> peer;
  RunningDaemon running([&peer](const TempRoot& root) {
    peer.reset(new HttpsPeer(root.path("/peer")));
    if (!peer->started()) return;
    const qvp_test::TestCertificates& certificates = peer->certificates();
    const std::string pem = fileContent(certificates.clientPem);
    std::string issued;
    qvp::base64::encode(pem.data(), pem.size(), issued, false);
    peer->setReply(REGISTER_PATH, soapAnswer(qvp_test::soapReply(
                                      "Register", qvp_test::textItem("certificate", issued) +
                                                      qvp_test::textItem("password", certificates.clientPassPhrase))));
    // Connected and Ping share the command path; a ping reply parses for both.
    peer->setReply(qvp_test::SERVER_COMMAND_PATH,
                   soapAnswer(qvp_test::soapReply("Ping", qvp_test::textItem("actions", ""))));
    root.writeFile("/private/etc/qvp/options.ini", "ws_server=127.0.0.1\nws_port=" + std::to_string(peer->port()) +
                                                       "\nws_cafile=" + certificates.caFile + "\n");
  });
  ASSERT_TRUE(peer != nullptr && peer->started());
  ASSERT_TRUE(running.started()) << running.root.logText();

  int registration = -1;
  int connected = -1;
  int ping = -1;
  std::vector<RecordedRequest> requests;
  const std::string subject = peer->certificates().clientSubject;
  const bool conversed = qvp_test::waitUntil(
      [&] {
        requests = peer->requests();
        registration = firstRequest(requests, -1, [](const RecordedRequest& r) { return r.path == REGISTER_PATH; });
        connected = firstRequest(requests, registration, [](const RecordedRequest& r) {
          return r.path == qvp_test::SERVER_COMMAND_PATH && functionOf(r) == "Connected";
        });
        ping = firstRequest(requests, connected, [&subject](const RecordedRequest& r) {
          return r.path == qvp_test::SERVER_COMMAND_PATH && functionOf(r) == "Ping" && r.clientCertificate &&
                 r.clientSubject == subject;
        });
        return registration >= 0 && connected >= 0 && ping >= 0;
      },
      CONVERSATION_TIMEOUT_MS);
  std::string seen;
  for (const RecordedRequest& request : requests) {
    seen += request.path + (request.clientCertificate ? " [" + request.clientSubject + "] " : " ") +
            request.body.substr(0, 200) + "\n";
  }
  EXPECT_TRUE(conversed) << "register " << registration << ", connected " << connected << ", ping " << ping << "\n"
                         << seen << running.root.logText();
  if (registration >= 0) {
    EXPECT_EQ(functionOf(requests[registration]), "Register") << requests[registration].body;
    EXPECT_FALSE(requests[registration].clientCertificate);
  }
  EXPECT_EQ(running.root.logText().find("Computer registration failed."), std::string::npos) << running.root.logText();

  running.daemon.signal(SIGTERM);
  EXPECT_EQ(exitCodeOf(running.daemon.waitForExit()), 0);
  // The peer keeps its files below the daemon's root: it ends before the root goes.
  peer.reset();
}

}  // namespace
