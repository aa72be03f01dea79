#pragma once

namespace qvp {

class OptionsStore;
class QvpContext;

// Server communication state machine. This build holds no conversation with the
// management server: it keeps its settings store, and its thread body returns
// at once.
class StateMachine {
 public:
  bool initialize(OptionsStore& options) {
    options_ = &options;
    return true;
  }
  int run(QvpContext* context) {
    (void)context;
    return 0;
  }
  void stop() {}

 private:
  OptionsStore* options_ = nullptr;
};

}  // namespace qvp
