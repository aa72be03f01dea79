#pragma once

#include <cstdint>

namespace qvp {

class OptionsStore;
class QvpContext;

// Re-sends failed event rows to the server. This build uploads nothing: its
// thread body returns at once.
class LogsUpload {
 public:
  // Keeps the settings and reads the pass interval ("completelogupload" minutes,
  // 0 meaning one).
  void initialize(OptionsStore& options);
  uint32_t intervalSeconds() const { return intervalSeconds_; }

  // Raised when the context's client certificate changes, so that the upload
  // thread takes a fresh copy of the server client.
  void setClientChanged(bool changed) { clientChanged_ = changed; }
  bool clientChanged() const { return clientChanged_; }

  int run(QvpContext* context) {
    (void)context;
    return 0;
  }
  void stop() {}

 private:
  OptionsStore* options_ = nullptr;
  uint32_t intervalSeconds_ = 120;
  // Written by other threads without a lock and read once per pass.
  volatile bool clientChanged_ = false;
};

}  // namespace qvp
