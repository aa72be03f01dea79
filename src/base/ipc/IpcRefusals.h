#pragma once

#include <sys/types.h>

#include <chrono>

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

// The interval, a minute unless a test changes it; 0 logs every refusal. Also
// forgets what was counted.
void setIpcRefusalIntervalForTesting(std::chrono::milliseconds interval);
// Moves the limiter's clock on by `offset` from the steady clock, so that a
// test passes an interval without waiting for it.
void advanceIpcRefusalClockForTesting(std::chrono::milliseconds offset);

}  // namespace qvp
