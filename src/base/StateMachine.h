#pragma once

namespace qvp {

class QvpContext;

// Server communication state machine. This build holds no conversation with the
// management server: its thread body returns at once.
class StateMachine {
 public:
  int run(QvpContext* context) {
    (void)context;
    return 0;
  }
  void stop() {}
};

}  // namespace qvp
