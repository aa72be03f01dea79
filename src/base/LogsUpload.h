#pragma once

#include <atomic>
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
  // Reads the pass interval again, as initialize() does.
  void refreshLogUploadInterval();
  uint32_t intervalSeconds() const { return intervalSeconds_; }

  // The server thread permits uploads at each of its passes and withdraws the
  // permission while the agent has no valid registration.
  void setUploadPermitted(bool permitted) { uploadPermitted_ = permitted; }
  bool uploadPermitted() const { return uploadPermitted_; }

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
  std::atomic<uint32_t> intervalSeconds_{120};
  std::atomic<bool> uploadPermitted_{false};
  // Written by other threads and read once per pass.
  std::atomic<bool> clientChanged_{false};
};

}  // namespace qvp
