#pragma once
// The agent context, built but not initialised, under a private root, answering
// requests as the IPC server hands them over; and the card policies the request
// tests install.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "src/base/DaemonGlobals.h"
#include "src/base/ipc/IpcCallbacks.h"
#include "src/base/ipc/IpcServer.h"
#include "src/base/QvpContext.h"
#include "src/dlp/cap/discovery/PersistentScanCache.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/dlp/cap/ScannerPolicy.h"
#include "src/util/IpcRefusals.h"
#include "support/EventsLogHarness.h"
#include "support/TempRoot.h"
#include "support/WaitUntil.h"

namespace agent_test {

using cf::ScannerPolicy;
using qvp_test::TempRoot;
using qvp_test::waitUntil;

inline constexpr char SETTINGS_FILE[] = "/private/etc/qvp/options.ini";
inline constexpr char DATABASE_FILE[] = "/private/etc/qvp/rights.s3db";

// A card number as people write it, and the same digits as the engine may show them.
inline constexpr char CARD[] = "4111 1111 1111 1111";
inline constexpr char CARD_DIGITS[] = "4111111111111111";

inline size_t countOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// A discovery cache that never knows a file, with the wait for its hash job
// skipped: a file found by a scan is hashed directly, at once.
class EmptyDiscoveryCache : public scan_persist::IPersistentScanCache {
 public:
  std::unique_ptr<scan_persist::IFileInfo> getInfo(const std::string&) const override { return nullptr; }
  void setInfo(const scan_persist::IFileInfo&) override {}
  bool priorityHashJob(const std::string&) override { return true; }

  qvp::EventsLog::HashSource source() {
    qvp::EventsLog::HashSource hashSource;
    hashSource.cache = this;
    hashSource.wait = [](std::chrono::milliseconds) {};
    return hashSource;
  }
};

// The agent context, built but not initialised, under a private root with the
// log on and every event type kept; the scans' findings reach its events log.
class Agent {
 public:
  Agent() {
    // Every refusal has its line unless a test limits them.
    qvp::setIpcRefusalIntervalForTesting(std::chrono::milliseconds(0));
    root.writeFile(SETTINGS_FILE, std::string("filter_ql=") + qvp_test::ALL_EVENT_TYPES + "\n");
    context.reset(new qvp::QvpContext);
    context->eventsLog().setHashSource(cache.source());
    qvp::g_qvpContext = context.get();
  }
  ~Agent() {
    qvp::g_qvpContext = nullptr;
    context.reset();
    qvp::setIpcRefusalIntervalForTesting(std::chrono::minutes(1));
  }
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  struct Answer {
    bool sent;
    std::string reply;
  };
  // The request as the user `uid` sends it (root unless given).
  Answer handle(const std::string& request, uid_t uid = 0) {
    Answer answer{false, "stale"};
    qvp::IpcPeer peer;
    peer.uid = uid;
    peer.pid = getpid();
    answer.sent = qvp::ipc_callbacks::handlePipeEvent(request, peer, answer.reply, context.get());
    return answer;
  }

  void install(const std::vector<cf::ScannerConfig::InstalledPolicy>& policies) {
    context->scannerConfig().installPolicies(policies);
  }

  std::string log() const { return root.logText(); }
  std::string rows(const std::string& columns, const std::string& where = "") const {
    return qvp_test::eventRows(root.path(DATABASE_FILE), columns, where);
  }
  // Findings reach the log on the dispatcher's thread; a loaded machine may take
  // a while, and a passing test does not wait for the limit.
  bool waitForRows(size_t count) const {
    return waitUntil([&] { return countOf(rows("event_id"), "\n") >= count; }, 20000);
  }

  TempRoot root;
  std::string logFile = root.enableLog();

 private:
  EmptyDiscoveryCache cache;

 public:
  std::unique_ptr<qvp::QvpContext> context;
};

inline bool operator==(const Agent::Answer& left, const Agent::Answer& right) {
  return left.sent == right.sent && left.reply == right.reply;
}
inline std::ostream& operator<<(std::ostream& out, const Agent::Answer& answer) {
  return out << "{" << (answer.sent ? "sent" : "not sent") << ", \"" << answer.reply << "\"}";
}

// The channels a policy watches, each with `action`.
inline ScannerPolicy::TransferInfo clipboardChannel(cf::ConfigActionType action = cf::CONFIG_ACTION_BLOCK) {
  ScannerPolicy::TransferInfo transfer;
  transfer.clipboard = action;
  return transfer;
}
inline ScannerPolicy::TransferInfo storageChannel(cf::ConfigActionType action = cf::CONFIG_ACTION_BLOCK) {
  ScannerPolicy::TransferInfo transfer;
  transfer.removableStorage = action;
  return transfer;
}
inline ScannerPolicy::TransferInfo networkChannel(cf::ConfigActionType action = cf::CONFIG_ACTION_BLOCK) {
  ScannerPolicy::TransferInfo transfer;
  transfer.networkTraffic = action;
  return transfer;
}

// A policy that looks for Visa cards, blocking or reporting them, on the channels
// of `transfer`.
inline std::shared_ptr<ScannerPolicy> cardPolicy(const char* name, cf::ConfigActionType action,
                                                 ScannerPolicy::TransferInfo transfer = {}) {
  auto policy = std::make_shared<ScannerPolicy>(name);
  policy->setPolicyAction(action);
  const uint64_t visa = ScannerPolicy::VISA;
  policy->setScanCc(action == cf::CONFIG_ACTION_REPORT ? visa | (visa << 1) : visa);
  policy->setTransferInfo(transfer);
  return policy;
}

}  // namespace agent_test
