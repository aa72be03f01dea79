#pragma once
// The agent as it is deployed: the daemon program started as launchd starts it,
// under a private root, registered with a management server that an HTTPS peer
// on 127.0.0.1 plays, and stopped by TERM. Only programs built with
// QVP_CLIENT_BINARY (the path of the QvpClient program) include this.

#include <ifaddrs.h>
#include <net/if.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "src/util/Base64.h"
#include "support/ChildProcess.h"
#include "support/FileProbes.h"
#include "support/HttpsPeer.h"
#include "support/Qvpkauth.h"
#include "support/RunningDaemon.h"
#include "support/ServerConversation.h"
#include "support/SoapRequestReader.h"
#include "support/TempRoot.h"
#include "support/WaitUntil.h"

namespace qvp_test {

const char SERVER_REGISTER_PATH[] = "/wsf/webservice.php";
// Where the kernel stand-in serves its test control, below the root.
const char TEST_CONTROL_SOCKET[] = "/private/var/run/qvp_test_control";
// The daemon pauses 5 s between its registration and its first ping and pings
// at most every 15 s: what a story waits for from the server takes up to 20 s,
// and three times that on a loaded machine.
const int SERVER_WAIT_MS = 60000;

// Without a network interface other than the loopback the daemon waits for one
// at start-up, longer than any test may take.
inline bool systemHasNetworkInterface() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (const ifaddrs* item = list; item != nullptr && !found; item = item->ifa_next) {
    found = item->ifa_addr != nullptr && (item->ifa_flags & IFF_LOOPBACK) == 0;
  }
  freeifaddrs(list);
  return found;
}

// A field of an uploaded event (an item of quickLogItemsOf), by its name without
// the SOAP prefix ("EvtType"); "<missing>" when the event has none.
inline std::string eventField(const SoapChildren& event, const std::string& name) { return textOf(event, name); }

// Events one line each, their fields as "name=value", to show when a check fails.
inline std::string describeEvents(const std::vector<SoapChildren>& events) {
  std::string text;
  for (const SoapChildren& event : events) {
    for (const auto& field : event) text += field.first + "=" + field.second + " ";
    text += "\n";
  }
  return text;
}

class DeployedAgent {
 public:
  struct Setup {
    // "key=value" lines added to the settings file after the server's own.
    std::string settings;
    // Runs on the agent before the daemon starts: the server's replies, files
    // below the root.
    std::function<void(DeployedAgent&)> prepare;
    // Whether the kernel stand-in serves TEST_CONTROL_SOCKET.
    bool testControl = true;
    // Whether the settings name the peer as the management server; without it
    // the daemon has no server it can reach.
    bool reachableServer = true;
    // Where `prepare` installed the daemon program below the root (a copy of the
    // built one among programs it runs from its own folder); empty: the built
    // program, run where it was built.
    std::string installedProgram{};
  };

  explicit DeployedAgent(const Setup& setup);
  ~DeployedAgent();
  DeployedAgent(const DeployedAgent&) = delete;
  DeployedAgent& operator=(const DeployedAgent&) = delete;

  // Why a story cannot run on this machine; empty when it can. A story skips
  // with this reason before anything else.
  std::string skipReason() const;
  // Waits until the daemon runs its main loop.
  bool started() const;
  // Waits until the daemon registered and pinged with the certificate the
  // server issued.
  bool registered() const;
  // Sends TERM and waits for the end: the exit code, -1 when the daemon did not
  // end by itself within 60 s (it is then killed) or ended by a signal. A stop
  // first works through the device events still queued, each of which may
  // wait a few seconds for its volume's mount point: up to 12 s when quiet.
  int stop();
  // Starts the daemon program again under the same root, as launchd does after
  // a stop or a restart of the computer: it finds what the last run left. False
  // while the last one still runs.
  bool restart();

  // The server's next answers to requests calling `function`: a SOAP reply
  // whose return map holds `items` (`textItem`, `mapItem`... of
  // ServerConversation.h).
  void answer(const std::string& function, const std::string& items) const;
  // As `answer`, for the next request calling `function` only (an order the
  // server gives once): later ones get the command path's answer, a ping reply
  // without actions.
  void answerOnce(const std::string& function, const std::string& items) const;
  // Every request so far that called `function` on the command path.
  std::vector<RecordedRequest> requestsTo(const std::string& function) const;
  // Waits until a request calling `function` satisfies `matches`; false when none
  // did within `timeoutMs`.
  bool waitForRequest(const std::string& function, const std::function<bool(const RecordedRequest&)>& matches,
                      int timeoutMs = SERVER_WAIT_MS) const;
  // Each request so far, one line each, to print when a wait fails.
  std::string requestSummary() const;
  // Every event the agent uploaded in its quick logs so far, in the order sent.
  std::vector<SoapChildren> uploadedEvents() const;

  TempRoot root;
  std::string log = root.enableLog();
  Qvpkauth qvpkauth;
  HttpsPeer server{root.path("/peer")};
  std::unique_ptr<ChildProcess> daemon;

 private:
  // Starts the program as launchd does, the test control on when asked for.
  void launch();

  bool testControl_ = false;
  std::string program_;
};

inline std::string DeployedAgent::skipReason() const {
  // As deployed, the daemon is root: the storage filter's rights service opens
  // only for an administrator, and without it the daemon does not start.
  if (geteuid() != 0) return "the daemon runs as root only: the story needs root";
  if (!systemHasNetworkInterface()) return "no network interface but the loopback: the daemon would wait for one";
  if (!server.started()) return "the HTTPS peer playing the management server did not start (python3, openssl)";
  return std::string();
}

inline DeployedAgent::DeployedAgent(const Setup& setup) : testControl_(setup.testControl) {
  if (!skipReason().empty()) return;
  installAgent(root);
  // Present on every Mac, for everyone: the agent keeps blocked and quarantined
  // files in folders of its own below it.
  makeDirectories(root.path("/Users/Shared"));
  chmod(root.path("/Users/Shared").c_str(), 01777);
  std::string settings;
  if (setup.reachableServer) {
    // The server issues the agent's client certificate at registration; every
    // request on the command path not answered otherwise gets a ping reply
    // without actions.
    const TestCertificates& certificates = server.certificates();
    const std::string pem = contentOf(certificates.clientPem);
    std::string issued;
    qvp::base64::encode(pem.data(), pem.size(), issued, false);
    server.setReply(SERVER_REGISTER_PATH,
                    soapAnswer(soapReply("Register", textItem("certificate", issued) +
                                                         textItem("password", certificates.clientPassPhrase))));
    server.setReply(SERVER_COMMAND_PATH, soapAnswer(soapReply("Ping", textItem("actions", ""))));
    settings = "ws_server=127.0.0.1\nws_port=" + std::to_string(server.port()) + "\nws_command=" + SERVER_COMMAND +
               "\nws_cafile=" + certificates.caFile + "\n";
  }
  root.writeFile("/private/etc/qvp/options.ini", settings + setup.settings);
  if (setup.prepare) setup.prepare(*this);
  program_ = setup.installedProgram.empty() ? DAEMON_PROGRAM : root.path(setup.installedProgram);
  launch();
}

inline DeployedAgent::~DeployedAgent() {
  // The daemon ends before the server and the root it uses go (the child's own
  // destructor kills it when the story did not stop it).
  daemon.reset();
}

inline bool DeployedAgent::started() const { return daemon != nullptr && waitForFileText(log, DAEMON_STARTED); }

inline bool DeployedAgent::registered() const {
  const std::string subject = server.certificates().clientSubject;
  return waitUntil(
      [&] {
        for (const RecordedRequest& request : server.requests()) {
          if (request.path == SERVER_COMMAND_PATH && functionOf(request) == "Ping" && request.clientCertificate &&
              request.clientSubject == subject) {
            return true;
          }
        }
        return false;
      },
      SERVER_WAIT_MS);
}

inline int DeployedAgent::stop() {
  if (daemon == nullptr) return -1;
  daemon->signal(SIGTERM);
  const int status = daemon->waitForExit(60000);
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool DeployedAgent::restart() {
  if (daemon == nullptr || daemon->isRunning()) return false;
  // The daemon starts its log afresh; emptied now, it cannot show the last
  // run's start line to `started`.
  root.writeFile("/var/log/qvpclient.log", "");
  launch();
  return true;
}

inline void DeployedAgent::launch() {
  if (testControl_) setenv("QVP_TEST_CONTROL", root.path(TEST_CONTROL_SOCKET).c_str(), 1);
  daemon.reset(new ChildProcess(program_, {"--launchd"}));
  if (testControl_) unsetenv("QVP_TEST_CONTROL");
}

inline void DeployedAgent::answer(const std::string& function, const std::string& items) const {
  server.setReply(std::string(SERVER_COMMAND_PATH) + "#" + function, soapAnswer(soapReply(function, items)));
}

inline void DeployedAgent::answerOnce(const std::string& function, const std::string& items) const {
  CannedReply reply = soapAnswer(soapReply(function, items));
  reply.once = true;
  server.setReply(std::string(SERVER_COMMAND_PATH) + "#" + function, reply);
}

inline std::vector<RecordedRequest> DeployedAgent::requestsTo(const std::string& function) const {
  std::vector<RecordedRequest> found;
  for (const RecordedRequest& request : server.requests()) {
    if (request.path == SERVER_COMMAND_PATH && functionOf(request) == function) found.push_back(request);
  }
  return found;
}

inline bool DeployedAgent::waitForRequest(const std::string& function,
                                          const std::function<bool(const RecordedRequest&)>& matches,
                                          int timeoutMs) const {
  return waitUntil(
      [&] {
        for (const RecordedRequest& request : requestsTo(function)) {
          if (matches(request)) return true;
        }
        return false;
      },
      timeoutMs);
}

inline std::vector<SoapChildren> DeployedAgent::uploadedEvents() const {
  std::vector<SoapChildren> events;
  for (const RecordedRequest& request : requestsTo("QuickLogs")) {
    for (SoapChildren& item : quickLogItemsOf(request)) events.push_back(std::move(item));
  }
  return events;
}

inline std::string DeployedAgent::requestSummary() const {
  std::string summary;
  for (const RecordedRequest& request : server.requests()) {
    summary += request.method + " " + request.path + " " + functionOf(request) +
               (request.clientCertificate ? " [" + request.clientSubject + "]" : "") + "\n";
  }
  return summary;
}

}  // namespace qvp_test
