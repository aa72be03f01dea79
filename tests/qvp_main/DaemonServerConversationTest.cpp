#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/DeployedAgent.h"
#include "support/WaitUntil.h"

namespace {

using qvp_test::functionOf;
using qvp_test::HttpsPeer;
using qvp_test::RecordedRequest;

// The index of the first request after `from` that `matches`; -1 when none.
template <typename Matches>
int firstRequest(const std::vector<RecordedRequest>& requests, int from, Matches matches) {
  for (int i = from + 1; i < static_cast<int>(requests.size()); ++i) {
    if (matches(requests[i])) return i;
  }
  return -1;
}

TEST(DaemonServerConversation, RegistersReportsItsDevicesThenPingsWithTheIssuedCertificate) {
  qvp_test::DeployedAgent agent({"", nullptr, false});
  if (!agent.skipReason().empty()) GTEST_SKIP() << agent.skipReason();
  ASSERT_TRUE(agent.started()) << agent.root.logText();
  const HttpsPeer& peer = agent.server;

  int registration = -1;
  int connected = -1;
  int ping = -1;
  std::vector<RecordedRequest> requests;
  const std::string subject = peer.certificates().clientSubject;
  const bool conversed = qvp_test::waitUntil(
      [&] {
        requests = peer.requests();
        registration = firstRequest(requests, -1, [](const RecordedRequest& r) { return r.path == qvp_test::SERVER_REGISTER_PATH; });
        connected = firstRequest(requests, registration, [](const RecordedRequest& r) {
          return r.path == qvp_test::SERVER_COMMAND_PATH && functionOf(r) == "Connected";
        });
        ping = firstRequest(requests, connected, [&subject](const RecordedRequest& r) {
          return r.path == qvp_test::SERVER_COMMAND_PATH && functionOf(r) == "Ping" && r.clientCertificate &&
                 r.clientSubject == subject;
        });
        return registration >= 0 && connected >= 0 && ping >= 0;
      },
      qvp_test::SERVER_WAIT_MS);
  std::string seen;
  for (const RecordedRequest& request : requests) {
    seen += request.path + (request.clientCertificate ? " [" + request.clientSubject + "] " : " ") +
            request.body.substr(0, 200) + "\n";
  }
  EXPECT_TRUE(conversed) << "register " << registration << ", connected " << connected << ", ping " << ping << "\n"
                         << seen << agent.root.logText();
  if (registration >= 0) {
    EXPECT_EQ(functionOf(requests[registration]), "Register") << requests[registration].body;
    EXPECT_FALSE(requests[registration].clientCertificate);
  }
  EXPECT_EQ(agent.root.logText().find("Computer registration failed."), std::string::npos) << agent.root.logText();

  EXPECT_EQ(agent.stop(), 0);
}

}  // namespace
