#pragma once

#include "src/base/ipc/IpcCallbacks.h"
#include "src/base/ipc/IpcServer.h"

namespace qvp_test {

// The service socket's callbacks with the proxy's request workers started and
// stopped with the server, and nothing else of a network-DLP activation.
inline qvp::IpcServerCallbacks proxyWorkersOnlyCallbacks() {
  qvp::IpcServerCallbacks callbacks = qvp::ipc_callbacks::serviceCallbacks();
  callbacks.onInitialized = [](const std::string&, void* userData) {
    qvp::ipc_callbacks::startProxyRequestWorkers(*static_cast<qvp::QvpContext*>(userData));
    return true;
  };
  callbacks.onFinished = [](const std::string&, void*) {
    qvp::ipc_callbacks::stopProxyRequestWorkers();
    return true;
  };
  return callbacks;
}

}  // namespace qvp_test
