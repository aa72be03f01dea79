#pragma once

namespace qvp {

// The local IPC server. This build opens no socket: its thread body returns at once.
class IpcServer {
 public:
  explicit IpcServer(int serverType) : serverType_(serverType) {}
  int run(void* context) {
    (void)context;
    return 0;
  }
  void signalStop() volatile {}

 private:
  int serverType_;
};

}  // namespace qvp
