#pragma once

namespace qvp {

// Signals the daemon acts on are taken by one dedicated thread (sigwait) instead
// of an asynchronous handler, so the stop routine runs on an ordinary thread and
// may lock, log and join. TERM, INT and USR1 are blocked in every thread (the
// threads started later inherit the mask); each one that arrives is handed to
// `handler` on a thread of its own, so a second TERM is acted on while a first
// stop is still running. SIGPIPE is caught in whichever thread raised it and
// passed on to the same handler.
bool startSignalThread(void (*handler)(int signal));

}  // namespace qvp
