#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/HttpsPeer.h"
#include "support/TempRoot.h"
#include "support/WaitUntil.h"

namespace qvp_test {

// tinyproxy on a free port of 127.0.0.1, in the foreground, logging the tunnels
// it opens; with a user and password when `user` is not empty. Its configuration
// and log live below the test's private root.
class TinyProxy {
 public:
  TinyProxy(const TempRoot& root, const std::string& user, const std::string& password)
      : root_(root), port_(unusedLoopbackPort()) {
    std::string config = "Port " + std::to_string(port_) +
                         "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 30\nMaxClients 20\nLogLevel Info\n"
                         "LogFile \"" +
                         root.path("/tinyproxy.log") + "\"\n";
    if (!user.empty()) config += "BasicAuth " + user + " " + password + "\n";
    root.writeFile("/tinyproxy.conf", config);
    process_.reset(new ChildProcess("/usr/bin/tinyproxy", {"-d", "-c", root.path("/tinyproxy.conf")}));
    listening_ = waitUntil([this] { return log().find("Accepting connections") != std::string::npos; }, 10000);
  }

  bool listening() const { return listening_; }
  int port() const { return port_; }
  int tunnels() const {
    int count = 0;
    std::istringstream lines(log());
    std::string line;
    while (std::getline(lines, line)) count += line.find("Established connection to host") != std::string::npos;
    return count;
  }
  // "host:port" of each tunnel a client asked for, in order, opened or not.
  std::vector<std::string> tunnelsAskedFor() const {
    const std::string request = "): CONNECT ";
    std::vector<std::string> targets;
    std::istringstream lines(log());
    std::string line;
    while (std::getline(lines, line)) {
      const size_t start = line.find(request);
      if (start == std::string::npos) continue;
      const size_t targetStart = start + request.size();
      targets.push_back(line.substr(targetStart, line.find(' ', targetStart) - targetStart));
    }
    return targets;
  }

 private:
  std::string log() const { return root_.readFile("/tinyproxy.log"); }

  const TempRoot& root_;
  int port_;
  std::unique_ptr<ChildProcess> process_;
  bool listening_ = false;
};

}  // namespace qvp_test
