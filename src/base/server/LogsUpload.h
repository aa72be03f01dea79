#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "src/util/Mutex.h"
#include "src/util/NonCopyable.h"
#include "src/util/TimedMutex.h"

namespace qvp {

class OptionsStore;
class QvpContext;
class QvpServerClient;

// The body of the logs-upload thread: at a fixed period re-sends the event rows
// whose upload failed, gives the shadow uploader its turn and deletes the rows
// already sent. It talks to the server through a copy of the context's server
// client of its own, so its transfers never share a connection with the server
// thread's.
class LogsUpload : NonCopyable {
 public:
  // How the thread waits for its wake event between passes; true when woken
  // within the time. The period is minutes, so tests replace it.
  using Wait = std::function<bool(TimedMutex& wake, unsigned milliseconds)>;
  // The wake event's own timed wait.
  static Wait systemWait();

  LogsUpload();
  // The thread must have ended.
  ~LogsUpload();

  // Keeps the settings and reads the pass interval ("completelogupload" minutes,
  // 0 meaning one).
  void initialize(OptionsStore& options);
  // Reads the pass interval again, as initialize() does; a wait already begun
  // keeps its length.
  void refreshLogUploadInterval();
  uint32_t intervalSeconds() const { return intervalSeconds_; }

  // The state machine permits uploads while the agent is registered and
  // withdraws the permission otherwise; nothing else sets it. The first call is
  // the server conversation's decision, which the thread's first pass waits for.
  void setUploadPermitted(bool permitted);
  bool uploadPermitted() const { return uploadPermitted_; }

  // Raised when the context's client certificate changes (loaded at start-up,
  // issued by a registration): the next pass takes a fresh copy of the server
  // client, and lowers the flag.
  void setClientChanged(bool changed) { clientChanged_ = changed; }
  bool clientChanged() const { return clientChanged_; }

  // Ends run() without another pass: a wait ends at once, an upload after its
  // current batch.
  void stop();
  // The thread body: a first pass once the server conversation has decided
  // whether uploads are permitted (or after one interval without a decision),
  // then one after each wait, until stop(). Always 0.
  int run(QvpContext* context);

  // Replaces the wait; before run() only.
  void setWait(const Wait& wait) { wait_ = wait; }
  // How many copies of the server client the thread has made so far.
  unsigned clientCopiesMade() const { return clientCopiesMade_; }

 private:
  // One pass: with uploads permitted and a client certificate at hand, re-sends
  // the failed rows through the thread's own client; otherwise only says so.
  void pass(QvpContext& context);

  OptionsStore* options_ = nullptr;
  // Taken once by the constructor, so that a timed wait lasts until stop()
  // releases it or the time runs out.
  TimedMutex wake_;
  // Taken once by the constructor too, released by the first permission
  // decision or by stop(): threads start in no guaranteed order, and a first
  // pass that ran before the decision would leave copies and failed rows kept
  // from the last run waiting a whole interval.
  TimedMutex decided_;
  std::atomic<bool> decisionMade_{false};
  RecursiveMutex lock_;
  std::atomic<uint32_t> intervalSeconds_{120};
  // Also read by the events log between upload batches.
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> uploadPermitted_{false};
  std::atomic<bool> clientChanged_{false};
  std::unique_ptr<QvpServerClient> client_;
  std::atomic<unsigned> clientCopiesMade_{0};
  Wait wait_ = systemWait();
};

}  // namespace qvp
