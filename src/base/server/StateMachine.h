#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "src/util/Mutex.h"
#include "src/util/NonCopyable.h"
#include "src/util/TimedMutex.h"

namespace qvp {

class OptionsStore;
class QvpContext;

// The body of the server-communication thread: decides when the agent registers,
// pings, re-provisions, reports the connected devices, uploads pending events
// and, in silent mode, sends only silent pings. Other threads reach it only
// through setEvents() and stop(): a counter of pending events and a set of wake
// reasons behind its lock, and its wake event.
class StateMachine : NonCopyable {
 public:
  // The numbers are kept in the log and in `state()`; there is no 7.
  enum State {
    START = 0,
    CHECK = 1,
    REGISTER = 2,
    GET_PING = 3,
    REPROVISION = 4,
    WAIT = 5,
    REFRESH = 6,
    SILENT_WAIT = 8,
    SILENT_PING = 9,
    PAUSE = 10,
  };

  // Bits of a wake-up's reasons.
  using WakeReason = int;
  static constexpr WakeReason WAKE_FULL_REPROVISIONING = 1;
  static constexpr WakeReason WAKE_SEND_CONNECTED_DEVICES = 2;

  // Where the machine reads the time and how it waits for its wake event; the
  // waits last from seconds to an hour, so tests replace both.
  struct Clock {
    std::function<time_t()> now;
    // Waits up to `milliseconds` for `wake`; true when woken within the time.
    std::function<bool(TimedMutex& wake, unsigned milliseconds)> wait;
  };
  // The wall clock and the wake event's own timed wait.
  static Clock systemClock();

  StateMachine();

  // Keeps the settings store and reads the settings that steer the machine,
  // without deploying rights. Always true.
  bool initialize(OptionsStore& options);
  // Re-reads the ping interval, silent mode, language and tray setting; with a
  // context, a change of silent mode deploys the rights again.
  void refreshParameters(QvpContext* context);

  // `count` new events wait for upload (negative: fewer); `reasons` asks for more
  // than an upload round. Wakes the thread unless only the count was lowered.
  void setEvents(int count, WakeReason reasons);
  // Ends run() after its current step; a wait ends at once.
  void stop();

  // Asks the server for the pending actions with a Reprovision request; on
  // success they are done with and the notifier is told of new rights.
  bool reprovision(QvpContext& context);

  // The thread body; returns once stop() was called.
  int run(QvpContext* context);

  // Replaces the clock; before run() only.
  void setClock(const Clock& clock) { clock_ = clock; }

  // Read-only views, safe from any thread.
  int state() const { return state_; }
  int pendingEvents() const;
  WakeReason wakeFlags() const;
  // How many setEvents() calls woke the thread.
  unsigned long wakeRequests() const;
  uint32_t refreshIntervalMs() const { return refreshIntervalMs_; }
  bool silentMode() const { return silentMode_; }

 private:
  // One step of run() for the current state.
  void step(QvpContext& context);
  void check(QvpContext& context);
  void registerComputer(QvpContext& context);
  void getPing(QvpContext& context);
  void waitForInterval();
  void refresh(QvpContext& context);
  // PAUSE, or GET_PING at once while a full re-provisioning waits.
  void pauseUnlessFullReprovisioning();

  // Moves to `next` and runs the event upload rounds that a regular entry to
  // GET_PING or WAIT brings.
  void enterWithEventRounds(State next, QvpContext& context);
  void runEventRounds(QvpContext& context);

  // Whether `reason` is set; `clear` takes it off in the same lock, so that a
  // reason set meanwhile is not lost.
  bool testWakeReason(WakeReason reason, bool clear);

  std::atomic<int> state_{START};
  int pendingEvents_ = 1;
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> silentMode_{false};
  OptionsStore* options_ = nullptr;
  // The server's actions still to be asked for, '|'-separated; run() only.
  std::string actions_;
  TimedMutex wake_;
  mutable RecursiveMutex lock_;
  std::atomic<uint32_t> refreshIntervalMs_{1000};
  time_t lastPingTime_ = 0;
  uint8_t wakeFlags_ = 0;
  unsigned long wakeRequests_ = 0;
  Clock clock_ = systemClock();
};

}  // namespace qvp
