#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>

namespace qvp {

// The log lines of refused local peers, limited per user: a user who connects
// in a loop must not fill the log. A user's first refusal has a line of its
// own; the refusals that follow within the interval (a minute) are counted, and
// once the interval has passed one WARN line gives their count. A refusal
// after a quiet interval has a line of its own again.

// Whether the refusal of user `uid` that the caller is about to log gets its
// line; false when it was counted instead.
bool ipcRefusalIsLogged(uid_t uid);

// Logs the summary lines that are due; the milliseconds until the next one is
// due, or -1 when none is waiting.
long long logDueIpcRefusalSummaries();

// Told of each summary besides its line, with the user and the count of
// refusals it sums up (the daemon stores an event that counts them); called
// without the limiter's lock, on whichever thread logs the summary. Null:
// nothing is told.
using IpcRefusalSummaryHandler = std::function<void(uid_t uid, unsigned long refusals)>;
void setIpcRefusalSummaryHandler(IpcRefusalSummaryHandler handler);

// Whether the lines of a request that is answered (what was received, what was
// replied) are logged: always for root; for another user, for at most
// REQUEST_LINES_PER_INTERVAL of its requests in an interval, so that a user's
// allowed requests in a loop cannot rotate the log. The others are counted, and
// once the interval has passed one INFO line gives their count.
constexpr unsigned long REQUEST_LINES_PER_INTERVAL = 100;
bool ipcRequestLinesAreLogged(uid_t uid);

// One request of a local peer while this thread serves it. Its refusal lines,
// logged at whatever depth (a command's fields, an offline code, a file the
// user named), go through the rule above in the peer's name: the request's
// first refusal decides, and a request whose refusal is counted logs nothing
// else of its own either, so a user who repeats a refused command in a loop
// cannot fill the log with the lines around it.
class IpcRequestRefusals {
 public:
  explicit IpcRequestRefusals(uid_t uid);
  ~IpcRequestRefusals();
  IpcRequestRefusals(const IpcRequestRefusals&) = delete;
  IpcRequestRefusals& operator=(const IpcRequestRefusals&) = delete;

  // Logs the request's first line (what was received) through `log`: at once,
  // unless the user's refusals are being counted, in which case it waits to
  // be written before the request's refusal line, or by logHeldLine(), and is
  // dropped when the request's refusal is counted too.
  void logFirstLine(const std::function<void()>& log);
  // Writes a first line that is still waiting.
  void logHeldLine();
  // Whether the request was refused and its refusal counted, not logged.
  bool refusalCounted() const { return decided_ && !logged_; }

 private:
  friend bool ipcRequestRefusalIsLogged();

  uid_t uid_;
  bool decided_ = false;
  bool logged_ = false;
  std::function<void()> heldLine_;
  IpcRequestRefusals* outer_;
};

// Whether the refusal line about to be logged for the request this thread
// serves gets its line; true on a thread that serves no request.
bool ipcRequestRefusalIsLogged();

// The interval, a minute unless a test changes it; 0 logs every refusal. Also
// forgets what was counted.
void setIpcRefusalIntervalForTesting(std::chrono::milliseconds interval);
// Moves the limiter's clock on by `offset` from the steady clock, so that a
// test passes an interval without waiting for it.
void advanceIpcRefusalClockForTesting(std::chrono::milliseconds offset);

}  // namespace qvp
