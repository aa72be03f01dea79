#pragma once

namespace qvp {

// The daemon's body once the command line allows it: lock file, signals, start
// line, kernel extensions, the agent context, the worker threads in their fixed
// order and the main run loop. Returns main's exit status.
int runQvp();

// Takes the single-instance lock, "/tmp/qvpclient.lock" below the platform
// root, for the life of the process: ends the process with 0 (saying so on its
// standard error) when another instance holds it, with 1 when the lock cannot
// be made the daemon's own.
void takeLockFile();

// The one stop routine: stops every component in a fixed order, joins the
// worker threads and deletes the context. A second entry while a stop is under
// way waits a second and returns.
void stopQvp();

// What the daemon does with TERM, INT, USR1 and PIPE.
void daemonSignalHandler(int signal);

}  // namespace qvp
