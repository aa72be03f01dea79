#pragma once

#include <thread>

#include "app/DeviceEventData.h"
#include "kext/QvpKextClient.h"

namespace qvp_test {

// The daemon's device-event listener thread over a kernel-extension client. It
// ends when the client's connection is closed or the listening is cancelled.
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
