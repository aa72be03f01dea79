#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "src/base/events/EventParameters.h"
#include "src/util/EventQueue.h"
#include "src/util/NonCopyable.h"

namespace cf {
class ScannerConfig;
}

namespace qvp {

// One network-DLP lifecycle event. Its callers attach no parameters.
struct RizezeEventData {
  enum Type {
    UndefinedEvent = 0,
    InitializeEvent = 1,
    UnloadEvent = 2,
    LoadPolicyEvent = 3,
    NetworkInterfacesChangeEvent = 4,
  };
  int type = UndefinedEvent;
  EventParameters params;
};

// Switches network DLP on and off as the loaded policies ask, restarting the
// proxy when its settings file or the network interfaces change. Runs on the
// queue's one worker, which alone touches its state, so actions never overlap
// and see the kinds of events in the order they were first posted.
struct RizEzeEventProcessor {
  explicit RizEzeEventProcessor(cf::ScannerConfig* scannerConfig) : config(scannerConfig) {}

  void operator()(const RizezeEventData& event);

  // Folds `arriving` into `waiting` when both are of one kind (true then). The
  // processor acts on the policies, settings file and interfaces as it finds them
  // when it runs, not as they were when the event was posted, so one waiting
  // event of a kind does all that several would: four link-ups cost one
  // re-install, not four, and the queue holds at most one waiting event a kind.
  static bool mergeInto(RizezeEventData& waiting, const RizezeEventData& arriving);

  // An unload still waiting when the daemon stops is carried out, so that the
  // redirection never outlives the daemon.
  bool mustHandleBeforeStop(const RizezeEventData& event) const {
    return event.type == RizezeEventData::UnloadEvent;
  }

  cf::ScannerConfig* config;  // the agent's content configuration, borrowed
  int activations = 0;        // times network DLP went from off to on
  int deactivations = 0;      // times it went from on to off
  std::string settingsMd5;    // of the proxy's settings file when last seen; empty when unreadable
  bool wasEnabled = false;    // the state seen at the previous event
};

using RizezeEventQueue = EventQueue<RizezeEventData, RizEzeEventProcessor, 0>;

// The context's network-DLP queue, made once by the IPC server's thread while
// the device checker, server communication and IPC threads look for it: it is
// published whole through an atomic pointer, and lives until the context goes.
class RizezeEventQueueHolder : NonCopyable {
 public:
  ~RizezeEventQueueHolder() { delete queue_.exchange(nullptr); }

  RizezeEventQueue* get() const { return queue_.load(std::memory_order_acquire); }
  RizezeEventQueue* operator->() const { return get(); }
  explicit operator bool() const { return get() != nullptr; }

  // Takes `queue` as the one queue unless one exists already (then `queue` is
  // destroyed); true when it was taken.
  bool publish(std::unique_ptr<RizezeEventQueue> queue) {
    RizezeEventQueue* expected = nullptr;
    if (!queue_.compare_exchange_strong(expected, queue.get(), std::memory_order_acq_rel)) return false;
    queue.release();
    return true;
  }

 private:
  std::atomic<RizezeEventQueue*> queue_{nullptr};
};

}  // namespace qvp
