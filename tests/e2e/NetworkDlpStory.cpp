// Network DLP as an administrator relies on it: the management server's setting
// and content policy switch it on, the daemon installs the interception with its
// setup tool and starts the proxy beside it; the proxy's requests get their
// verdicts over the daemon's socket, a web mail carrying a payment card is
// blocked and reported to the server, and an upload to a white-listed host
// passes without a scan. At the stop the interception is taken down again.

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/NetworkDlpPrograms.h"
#include "dlp/cap/PolicyDocumentFixture.h"
#include "src/base/ipc/IpcServer.h"
#include "src/dlp/cap/GlobalSettingsActions.h"
#include "src/dlp/cap/network/RizezeIgnoredHosts.h"
#include "src/dlp/cap/TransferChannels.h"
#include "support/DeployedAgent.h"
#include "support/EventsLogHarness.h"
#include "support/IpcClientScript.h"
#include "support/ProxyRequests.h"

namespace {

using namespace qvp_test;

const char CARD[] = "4111 1111 1111 1111";
const char CARD_DIGITS[] = "4111111111111111";
const char POLICY[] = "Web uploads";
const char BROWSER[] = "Safari";
const char WEB_MAIL_HOST[] = "outlook.office.com";
const char WEB_MAIL_URI[] = "/api/v2.0/me/sendmail";
// A domain the server lets the proxy pass, as the administrator writes it.
const char SERVER_WHITE_LISTED_DOMAIN[] = "https://Intranet.Example.com";

const char BLOCKED[] = "{\"auth_code\":1}";
const char NOT_EXAMINED[] = "{}";

// Where the daemon program lies below the root: in its application bundle,
// beside the network-DLP programs it runs from its own folder.
const std::string INSTALLED_DAEMON = std::string(NETWORK_DLP_FOLDER) + "QvpClient";
const char INSTALLED_RESOURCES[] = "/Applications/Drelvane.app/Contents/Resources/";
// What the daemon reads from its resources: the content classifier's data.
const char* const RESOURCES[] = {"magic.mgc", "LM", "tessdata"};

const char EVENT_BLOCKED[] = "29";
const char EVENT_REPORTED[] = "28";

// The built daemon as an installation leaves it: the program in its bundle (a
// hard link where the file system allows one, else a copy) and the resources
// it reads in the bundle's Resources folder.
void installDaemonProgram(const TempRoot& root) {
  const std::string built = DAEMON_PROGRAM;
  const std::string installed = root.path(INSTALLED_DAEMON);
  if (link(built.c_str(), installed.c_str()) != 0) {
    std::ifstream in(built, std::ios::binary);
    std::ofstream out(installed, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    ASSERT_TRUE(out.flush()) << installed;
    ASSERT_EQ(chmod(installed.c_str(), 0755), 0) << installed;
  }
  const std::string builtFolder = built.substr(0, built.rfind('/') + 1);
  makeDirectories(root.path(INSTALLED_RESOURCES));
  for (const char* resource : RESOURCES) {
    const std::string source = builtFolder + resource;
    if (access(source.c_str(), F_OK) != 0) continue;
    ASSERT_EQ(symlink(source.c_str(), (root.path(INSTALLED_RESOURCES) + resource).c_str()), 0) << source;
  }
}

// The server's ping reply that switches network DLP on: the setting that opens
// the network channels, content policies with a payment-card rule for what the
// browser sends and the proxy's global lists, and the event types the server
// wants reported: content findings.
std::string networkDlpPingReply() {
  const PolicyDocument document =
      PolicyDocument()
          .global(cf::RIZEZE_GLOBAL_KEY, soapItem("domain_whitelist", soapStrings({SERVER_WHITE_LISTED_DOMAIN})))
          .policy(POLICY, {{"kind", "0"},
                           {"policy-action", "block"},
                           {"app-list-channel", appChannelList({{BROWSER, cf::CHANNEL_NETWORK_FIRST}})},
                           {"content", soapItem("credit-card", soapItem("visa", "block"))}});
  return textItem("actions", "") + soapItem("ContentFilteringResponse", document.items()) +
         textItem("ContentFilteringHashPolicies", "cf-network-1") +
         mapItem("SettingsResponse", {{"rizeze.enable", "1"}}) + textItem("SettingsHash", "settings-network-1") +
         arrayItem("QLogListResponse", {EVENT_REPORTED, EVENT_BLOCKED}) + textItem("QLogListHash", "qlogs-1");
}

// Requests as the proxy sends them for uploads of the browser.
std::string webMailWithCard() {
  return proxyRequest(
      "Content-Type: application/json; charset=utf-8\r\n" + proxyTransferInfo(WEB_MAIL_HOST, WEB_MAIL_URI, BROWSER),
      webMailJson("Invoice", std::string("Please charge card ") + CARD + " for the order"));
}
// A plain-text upload to a browser's safe-browsing list service, a host on the
// agent's white list of small machine uploads.
std::string cardToWhiteListedHost() {
  return proxyRequest("Content-Type: text/plain\r\n" + proxyTransferInfo(qvp::rizeze_hosts::PLAIN_TEXT_HOSTS[0],
                                                                         "/v4/threatListUpdates:fetch", BROWSER),
                      std::string("card ") + CARD);
}

// Sends `request` over the daemon's socket as root, as the proxy does, and
// returns the reply ("<no reply>" when the client failed).
std::string askDaemon(const std::string& request) {
  const qvp_test::IpcExchange exchange =
      qvp_test::askOverSocket(qvp::IpcServer::socketNameForServer(qvp::IpcServer::Service), 0, request);
  if (exchange.exitCode != 0 || exchange.output.find(' ') == std::string::npos) {
    return "<no reply: " + exchange.output + ">";
  }
  return exchange.reply;
}

// The content findings among the events the server received, in order.
std::vector<SoapChildren> contentThreatsAtServer(const DeployedAgent& agent) {
  std::vector<SoapChildren> threats;
  for (const SoapChildren& event : agent.uploadedEvents()) {
    const std::string type = eventField(event, "EvtType");
    if (type == EVENT_BLOCKED || type == EVENT_REPORTED) threats.push_back(event);
  }
  return threats;
}

std::string spaced(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

// The agent with its network-DLP programs; the daemon ends first, then any
// proxy it left, then the root.
struct NetworkDlpAgent {
  NetworkDlpAgent() {
    DeployedAgent::Setup setup;
    setup.testControl = false;
    setup.installedProgram = INSTALLED_DAEMON;
    setup.prepare = [this](DeployedAgent& deployed) {
      programs.reset(new NetworkDlpPrograms(deployed.root));
      installDaemonProgram(deployed.root);
      deployed.answerOnce("Ping", networkDlpPingReply());
    };
    agent.reset(new DeployedAgent(setup));
  }
  ~NetworkDlpAgent() {
    agent->daemon.reset();
    programs.reset();
    agent.reset();
  }

  std::unique_ptr<NetworkDlpPrograms> programs;
  std::unique_ptr<DeployedAgent> agent;
};

TEST(NetworkDlpStory, WebMailWithACardIsBlockedAndReportedWhileAWhiteListedHostPassesUnscanned) {
  if (geteuid() != 0) GTEST_SKIP() << "the daemon answers the proxy only for root and runs only programs root owns";
  NetworkDlpAgent story;
  DeployedAgent& agent = *story.agent;
  if (!agent.skipReason().empty()) GTEST_SKIP() << agent.skipReason();
  const NetworkDlpPrograms& programs = *story.programs;
  ASSERT_TRUE(agent.started()) << agent.root.logText();

  // The server's policy switches network DLP on: the setup tool installs the
  // interception and the proxy starts on the settings the policy wrote.
  ASSERT_TRUE(waitUntil([&] { return !programs.runningProxies().empty(); }, SERVER_WAIT_MS))
      << "the proxy never ran\n"
      << agent.requestSummary() << agent.root.logText();
  // What an earlier run may have left goes first; then the authority, and the
  // redirection once the proxy listens.
  ASSERT_TRUE(waitUntil([&] { return programs.setupRuns().size() >= 3; }, SERVER_WAIT_MS)) << agent.root.logText();
  EXPECT_EQ(programs.setupRuns(), (std::vector<std::string>{"--reset-pf", "--provision-ca", "--provision-pf"}));
  EXPECT_TRUE(programs.redirectionLoaded());
  const std::vector<ProxyStart> starts = programs.proxyStarts();
  ASSERT_EQ(starts.size(), 1u);
  // Its key, certificate and settings, and the four listeners the redirection feeds.
  const std::string folder = agent.root.path("/etc/qvp/rizeze/");
  EXPECT_EQ(spaced(starts[0].arguments), programs.proxyPath() + " -i -k " + folder + "key.pem -c " + folder +
                                             "cert.pem -N " + folder +
                                             "rizeze_settings.json -P http 127.0.0.1 27080 pf https 127.0.0.1 "
                                             "27443 pf ssl 127.0.0.1 27445 pf tcp 127.0.0.1 27444 pf");
  // The proxy intercepts the browser and lets the server's white-listed domain pass.
  const std::string settingsText = agent.root.readFile(PROXY_SETTINGS_FILE);
  Json::Value settings;
  ASSERT_TRUE(Json::Reader().parse(settingsText, settings)) << settingsText;
  const Json::Value& intercepted = settings["rizeze"]["app_blacklist"];
  EXPECT_TRUE(intercepted.isArray() &&
              std::find(intercepted.begin(), intercepted.end(), Json::Value(BROWSER)) != intercepted.end())
      << settingsText;
  Json::Value passed(Json::arrayValue);
  passed.append("intranet.example.com");
  EXPECT_EQ(settings["rizeze"]["url_whitelist"], passed) << settingsText;

  // A white-listed host's small upload is answered at once, unscanned, although it
  // holds a card; the web mail with a card in its body is blocked.
  EXPECT_EQ(askDaemon(cardToWhiteListedHost()), NOT_EXAMINED);
  EXPECT_EQ(askDaemon(webMailWithCard()), BLOCKED);

  // The block's event reaches the server, the card masked; the white-listed upload
  // left none, as the events go out in the order they were made.
  const std::string mailName = std::string("Web Upload -> ") + WEB_MAIL_HOST + " -- Sender = " + WEB_MAIL_SENDER +
                               " Recipients = " + WEB_MAIL_RECIPIENT;
  ASSERT_TRUE(waitUntil([&] { return !contentThreatsAtServer(agent).empty(); }, SERVER_WAIT_MS))
      << "no quick log of the block\n"
      << agent.requestSummary() << agent.root.logText();
  const std::vector<SoapChildren> threats = contentThreatsAtServer(agent);
  ASSERT_EQ(threats.size(), 1u) << describeEvents(threats);
  EXPECT_EQ(eventField(threats[0], "EvtType"), EVENT_BLOCKED);
  EXPECT_EQ(eventField(threats[0], "FileName"), mailName);
  // Threat, matched text, process, policy and rule.
  EXPECT_EQ(eventField(threats[0], "FileNameType"),
            "credit-card/visa|4111 11XXXXXXXXXXXX|Safari|" + std::string(POLICY) + "|VISA")
      << describeEvents(threats);
  for (const RecordedRequest& request : agent.server.requests()) {
    EXPECT_EQ(request.body.find(CARD), std::string::npos) << "the card reached the server: " << request.body;
    EXPECT_EQ(request.body.find(CARD_DIGITS), std::string::npos) << "the card reached the server: " << request.body;
  }
  // Locally the events log holds that one finding.
  EXPECT_EQ(eventRows(agent.root.path("/private/etc/qvp/rights.s3db"), "event_type, file_name",
                      "where event_type in (28, 29)"),
            std::string(EVENT_BLOCKED) + "|" + mailName + "\n");

  // The stop takes the redirection down and ends the proxy.
  ASSERT_EQ(agent.stop(), 0) << agent.root.logText();
  EXPECT_EQ(programs.setupRuns(),
            (std::vector<std::string>{"--reset-pf", "--provision-ca", "--provision-pf", "--reset-pf"}));
  EXPECT_FALSE(programs.redirectionLoaded());
  ASSERT_TRUE(waitUntil([&] { return programs.runningProxies().empty(); })) << agent.root.logText();
}

}  // namespace
