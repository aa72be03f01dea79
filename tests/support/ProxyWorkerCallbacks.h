#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

#include "src/base/ipc/IpcCallbacks.h"
#include "src/base/ipc/IpcHandOff.h"
#include "src/base/ipc/IpcServer.h"

namespace qvp_test {

// Holds the requests a test picks before their workers judge them, so that the
// test can show what the others get meanwhile. One for the process: the
// server's callbacks are plain functions.
class HeldJudgements {
 public:
  // From now on the requests whose first bytes `which` picks wait before their
  // judgement until release().
  void hold(std::function<bool(const std::string& beginning)> which) {
    std::lock_guard<std::mutex> lock(mutex_);
    which_ = std::move(which);
  }
  // Lets every held request go, and every later one.
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    which_ = nullptr;
    ++releases_;
    changed_.notify_all();
  }
  // Whether `count` requests are held at once within `timeout`.
  bool waitUntilHeld(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return held_ >= count; });
  }
  size_t heldNow() {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_;
  }

  // On the worker, before its judgement.
  void enter(const qvp::IpcHandOff& request) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!which_ || !which_(request.beginning())) return;
    const unsigned long release = releases_;
    ++held_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return releases_ != release; });
    --held_;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<bool(const std::string&)> which_;
  unsigned long releases_ = 0;
  size_t held_ = 0;
};

inline HeldJudgements& heldJudgements() {
  static HeldJudgements judgements;
  return judgements;
}

// The service socket's callbacks with the request workers started and stopped
// with the server, and nothing else of a network-DLP activation. Their
// judgements pass heldJudgements() first.
inline qvp::IpcServerCallbacks requestWorkersOnlyCallbacks() {
  qvp::IpcServerCallbacks callbacks = qvp::ipc_callbacks::serviceCallbacks();
  callbacks.onInitialized = [](const std::string&, void* userData) {
    qvp::QvpContext* context = static_cast<qvp::QvpContext*>(userData);
    qvp::ipc_callbacks::startRequestWorkers(*context, [context](const qvp::IpcHandOff& request, std::string& reply) {
      heldJudgements().enter(request);
      return qvp::ipc_callbacks::judgeHandedOff(request, reply, *context);
    });
    return true;
  };
  callbacks.onFinished = [](const std::string&, void*) {
    // Nothing stays held once the server stops.
    heldJudgements().release();
    qvp::ipc_callbacks::stopRequestWorkers();
    return true;
  };
  return callbacks;
}

}  // namespace qvp_test
