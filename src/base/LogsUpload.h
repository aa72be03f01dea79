#pragma once

namespace qvp {

class QvpContext;

// Re-sends failed event rows to the server. This build uploads nothing: its
// thread body returns at once.
class LogsUpload {
 public:
  int run(QvpContext* context) {
    (void)context;
    return 0;
  }
  void stop() {}
};

}  // namespace qvp
