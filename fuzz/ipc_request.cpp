// One local request, as any program of the console user can send it to the
// daemon's socket, through the whole routing: encrypted-USB reports and scan
// requests, the network-DLP proxy's requests, the notifier's commands (settings,
// device list, system information, passwords, proxy credentials) and clipboard
// text scanned under a blocking card policy.
//
// The verdicts have fixed vocabularies: a clipboard text gets "block", "allow"
// or nothing, an encrypted-USB scan request "true" or "false"; and a request
// never crashes or hangs the handler.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "src/base/DaemonGlobals.h"
#include "src/base/ipc/IpcCallbacks.h"
#include "src/base/QvpContext.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/dlp/cap/ScannerPolicy.h"
#include "src/util/StringUtils.h"

namespace {

qvp::QvpContext& context() {
  // Made once and kept: the context holds threads that the process keeps.
  static qvp::QvpContext* made = [] {
    auto* built = new qvp::QvpContext;
    auto policy = std::make_shared<cf::ScannerPolicy>("Clipboard cards");
    policy->setScanCc(cf::ScannerPolicy::CC_ALL);
    policy->setPolicyAction(cf::CONFIG_ACTION_BLOCK);
    cf::ScannerPolicy::TransferInfo transfer;
    transfer.clipboard = cf::CONFIG_ACTION_BLOCK;
    policy->setTransferInfo(transfer);
    built->scannerConfig().installPolicies({{policy, "confidential\n"}});
    // Findings reach the events dispatcher through the daemon's one context.
    qvp::g_qvpContext = built;
    return built;
  }();
  return *made;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qvp_fuzz::usePrivateRoot();
  context();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string request(reinterpret_cast<const char*>(data), size);
  std::string reply;
  // Sent by a program of the user at the screen.
  qvp::IpcPeer peer;
  peer.uid = 501;
  peer.pid = 0;
  qvp::ipc_callbacks::handlePipeEvent(request, peer, reply, &context());
  if (qvp::str::startsWith(request, "\nappName: Tovmira2\ncapScanRequest")) {
    FUZZ_REQUIRE(reply == "true" || reply == "false");
  } else if (qvp::str::startsWith(request, "\nappName: QVPCbAgent")) {
    FUZZ_REQUIRE(reply == "block" || reply == "allow" || reply.empty());
  }
  return 0;
}
