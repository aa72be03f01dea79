#pragma once

#include <thread>

#include "PlatformTestInterface.h"
#include "app/DeviceEventData.h"
#include "kext/QvpKextClient.h"
#include "support/WaitUntil.h"

namespace qvp_test {

// The daemon's device-event listener thread over a kernel-extension client. It
// ends when the client's connection is closed or the listening is cancelled.
// Its callback runs before it first waits: a test that means to stop a waiting
// listener waits for waitUntilWaiting() first.
class DeviceListener {
 public:
  DeviceListener(qvp::QvpKextClient& client, qvp::DeviceEventData& data,
                 qvp::QvpKextClient::DeviceEventCallback callback)
      : thread_([this, &client, &data, callback] { result_ = client.listenForDeviceEvents(callback, &data); }) {}
  ~DeviceListener() {
    if (thread_.joinable()) thread_.join();
  }
  DeviceListener(const DeviceListener&) = delete;
  DeviceListener& operator=(const DeviceListener&) = delete;

  // Waits until the listener has taken every record and is blocked waiting for
  // the extension's next one; false when it did not get there in time. No other
  // thread of the process may wait on a port meanwhile.
  bool waitUntilWaiting() const {
    return waitUntil([] { return qvp_platform::threadsWaitingForPortMessages() > 0; });
  }

  // The listener's result.
  int join() {
    thread_.join();
    return result_;
  }

 private:
  int result_ = -1;
  std::thread thread_;
};

}  // namespace qvp_test
