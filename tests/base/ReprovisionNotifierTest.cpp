#include "src/base/ReprovisionNotifier.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "src/base/IpcServer.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/util/OptionsStore.h"
#include "support/TempRoot.h"

namespace {

using cf::ScannerConfig;
using cf::ScannerPolicy;

// The console user's notifier, played by the test: listens at the notifier's
// socket and keeps each request it reads; it answers nothing.
class NotifierListener {
 public:
  NotifierListener() {
    const std::string path = qvp::IpcServer::socketNameForServer(qvp::IpcServer::Notifier);
    sockaddr_un address;
    memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(address.sun_path)) {
      ADD_FAILURE() << "no usable notifier socket path: '" << path << "'";
      return;
    }
    qvp_test::makeDirectories(path.substr(0, path.rfind('/')));
    memcpy(address.sun_path, path.c_str(), path.size());
    socket_ = socket(AF_UNIX, SOCK_STREAM, 0);
    if (socket_ < 0 || bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(socket_, 4) != 0) {
      ADD_FAILURE() << "cannot listen at " << path << ": " << strerror(errno);
      return;
    }
    path_ = path;
    thread_ = std::thread([this] { serve(); });
  }
  ~NotifierListener() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (socket_ >= 0) close(socket_);
    if (!path_.empty()) unlink(path_.c_str());
  }
  NotifierListener(const NotifierListener&) = delete;
  NotifierListener& operator=(const NotifierListener&) = delete;

  // Complete once the sender has returned: a request is kept before its
  // connection is closed, and the sender waits for that close.
  std::vector<std::string> requests() const {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd waiting = {socket_, POLLIN, 0};
      if (poll(&waiting, 1, 20) <= 0) continue;
      const int connection = accept(socket_, nullptr, nullptr);
      if (connection < 0) continue;
      std::string request;
      char buffer[512];
      ssize_t count;
      while ((count = read(connection, buffer, sizeof(buffer))) > 0) request.append(buffer, static_cast<size_t>(count));
      {
        std::lock_guard<std::mutex> guard(lock_);
        requests_.push_back(request);
      }
      close(connection);
    }
  }

  int socket_ = -1;
  std::string path_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex lock_;
  std::vector<std::string> requests_;
};

std::vector<ScannerConfig::InstalledPolicy> policies(bool clipboard, bool printScreen) {
  auto policy = std::make_shared<ScannerPolicy>("Policy");
  ScannerPolicy::TransferInfo transfer;
  if (clipboard) transfer.clipboard = cf::CONFIG_ACTION_BLOCK;
  if (printScreen) transfer.printScreen = cf::CONFIG_ACTION_BLOCK;
  policy->setTransferInfo(transfer);
  return {{policy, ""}};
}

std::string setting(const qvp::OptionsStore& options, const char* key) {
  std::string value;
  options.getOptionString(key, value, "<absent>");
  return value;
}

TEST(ReprovisionNotifier, StoresTheMonitoringStateAndTellsTheNotifierAboutTheClipboard) {
  struct Case {
    bool clipboard;
    bool printScreen;
    const char* clipboardSetting;
    const char* printScreenSetting;
    const char* notifierText;
  };
  const Case cases[] = {
      {false, false, "0", "0", "clipboardMonitoring:0"},
      {true, false, "1", "0", "clipboardMonitoring:1"},
      {false, true, "0", "1", "clipboardMonitoring:0"},
      {true, true, "1", "1", "clipboardMonitoring:1"},
  };
  for (const Case& c : cases) {
    const std::string label = std::string("clipboard ") + (c.clipboard ? "on" : "off") + ", print screen " +
                              (c.printScreen ? "on" : "off");
    qvp_test::TempRoot root;
    qvp::OptionsStore options;
    ScannerConfig config(nullptr);
    config.installPolicies(policies(c.clipboard, c.printScreen));
    NotifierListener notifier;

    qvp::ReprovisionNotifierWithContentAwarePolicy(config, options);
    EXPECT_EQ(setting(options, "clipboardMonitoring"), c.clipboardSetting) << label;
    EXPECT_EQ(setting(options, "printScreenMonitoring"), c.printScreenSetting) << label;
    EXPECT_EQ(notifier.requests(), std::vector<std::string>{c.notifierText}) << label;
    EXPECT_EQ(root.readFile("/private/etc/qvp/options.ini").find("Monitoring"), std::string::npos)
        << label << ": not committed";
  }
}

TEST(ReprovisionNotifier, StoresTheStateWhenNoNotifierListens) {
  qvp_test::TempRoot root;
  qvp::OptionsStore options;
  ScannerConfig config(nullptr);
  config.installPolicies(policies(true, true));
  qvp::ReprovisionNotifierWithContentAwarePolicy(config, options);
  EXPECT_EQ(setting(options, "clipboardMonitoring"), "1");
  EXPECT_EQ(setting(options, "printScreenMonitoring"), "1");
}

}  // namespace
