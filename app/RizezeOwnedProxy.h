#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "src/util/NonCopyable.h"

namespace qvp {

// The network-DLP proxy as the daemon's own child: the process the daemon
// started, recorded on disk, waited for on a thread of its own and stopped by
// the daemon alone. No other process is ever taken for it, whatever program it
// runs. One per daemon.
class OwnedProxy : NonCopyable {
 public:
  // Called on the watching thread when the proxy ended although nobody stopped
  // it: its id, its wait status and the number of its start.
  using EndHandler = std::function<void(pid_t pid, int status, uint64_t start)>;

  // What start() gives for a proxy that ran but could not be recorded: it was
  // stopped at once, since a daemon that ended abruptly could not find it again.
  static constexpr pid_t UNRECORDED = -2;

  static OwnedProxy& instance();

  void setEndHandler(EndHandler handler);

  // Starts `argv` as the proxy, records it and watches it. Its id; -1 with errno
  // when it could not be executed; UNRECORDED (logged) when it was not kept.
  pid_t start(const char* const* argv);

  // The running proxy's id; -1 when none runs.
  pid_t runningPid() const;
  // Starts so far: a proxy is still the current one while this stays the same.
  uint64_t starts() const;

  // Stops the running proxy: up to three hang-ups, each followed by a wait of up
  // to `wait` for its end, then a kill; its end is not handled as a failure, and
  // its record goes. Returns as soon as it ended, so that its ports are free for
  // the next proxy at once. True when none ran or it ended, by a hang-up or the
  // kill; false (ERROR) only when it is still there after the kill.
  bool stop(std::chrono::milliseconds wait);

  // Ends the watch: a proxy still running is killed (its end is not handled),
  // and the watching thread is joined once it reaped it. The next start watches
  // again. Never called from the end handler.
  void endWatch();

 private:
  OwnedProxy() = default;
  void watch();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  pid_t running_ = -1;   // the proxy now running
  pid_t unwaited_ = -1;  // the child the watcher is to wait for next
  pid_t stopping_ = -1;  // a proxy whose end was asked for
  uint64_t starts_ = 0;
  bool watching_ = false;  // the watcher thread runs
  bool ending_ = false;    // the watcher is to end once nothing is left to wait for
  std::thread watcher_;
  EndHandler endHandler_;
};

}  // namespace qvp
