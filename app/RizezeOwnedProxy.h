#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "src/util/NonCopyable.h"

namespace qvp {

// The network-DLP proxy as the daemon's own child: the process the daemon
// started, recorded on disk, waited for on a thread of its own and stopped by
// the daemon alone. No other process is ever taken for it, whatever program it
// runs. One per daemon.
class OwnedProxy : NonCopyable {
 public:
  using Pause = std::function<void(std::chrono::milliseconds)>;
  // Called on the watching thread when the proxy ended although nobody stopped
  // it: its id, its wait status and the number of its start.
  using EndHandler = std::function<void(pid_t pid, int status, uint64_t start)>;

  static OwnedProxy& instance();

  void setEndHandler(EndHandler handler);

  // Starts `argv` as the proxy, records it and watches it. Its id, or -1 with
  // errno when it could not be executed.
  pid_t start(const char* const* argv);

  // The running proxy's id; -1 when none runs.
  pid_t runningPid() const;
  // Starts so far: a proxy is still the current one while this stays the same.
  uint64_t starts() const;

  // Stops the running proxy: up to three hang-ups, then a kill, each followed by
  // `pause(wait)`; its end is not handled as a failure, and its record goes.
  // True when none ran or it ended before the kill.
  bool stop(std::chrono::milliseconds wait, const Pause& pause);

  // Leaves the running proxy to its own fate: its end is no longer handled. For
  // a test that ends its proxies itself.
  void forgetForTesting();

 private:
  OwnedProxy() = default;
  void watch();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  pid_t running_ = -1;      // the proxy now running
  pid_t unwaited_ = -1;     // the child the watcher is to wait for next
  pid_t stopping_ = -1;     // a proxy whose end was asked for
  uint64_t starts_ = 0;
  bool watching_ = false;   // the watcher thread runs
  EndHandler endHandler_;
};

}  // namespace qvp
