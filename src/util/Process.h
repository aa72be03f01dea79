#pragma once

#include <sys/sysctl.h>
#include <sys/time.h>
#include <sys/types.h>

#include <string>

namespace qvp {
namespace process {

// Every program the agent starts begins with an empty signal mask and the default
// action for TERM, INT, USR1 and PIPE, whatever the daemon's threads block or
// catch. Argument vectors are null-terminated, argv[0] being the program path
// (no PATH search).

// Starts argv[0] as a process of its own session that is not a child of the
// daemon; returns once the program was executed. False when it could not be.
bool startDetached(const char* const* argv);

// Starts argv[0] as a child of the daemon, with its standard output and standard
// error appended to `outputFile` when given. Returns the child's id (the caller
// waits for it), or -1 when the fork failed. With `ownProcessGroup` the child
// leads a process group of its own (its id), so that it can be ended together
// with the programs it runs.
pid_t startChildProcess(const char* const* argv, const char* outputFile, bool ownProcessGroup = false);

// Starts argv[0] as a child of the daemon that the daemon keeps and waits for: in
// a session of its own, hang-ups ignored, holding no descriptor of the daemon's
// but standard input, output and error. Returns its id once the program was
// executed; -1 with errno when it could not be (the child is then reaped).
pid_t startOwnedChild(const char* const* argv);

// The process table's record of `pid`; false when there is no such process.
bool readProcessRecord(pid_t pid, kinfo_proc& record);

// When process `pid` started; false when there is no such process. `ended`,
// when given, tells whether it ended and waits for its parent. With its id the
// start time names one process, as ids are used again.
bool processStartTime(pid_t pid, timeval& start, bool* ended = nullptr);

// Calls `callback` for every process until it returns false. False when the
// process table could not be read.
bool enumerateProcesses(bool (*callback)(const kinfo_proc&, void*), void* data);

// True when a process runs from `path`, owned by `*uid` when `uid` is given.
// `path` names an executable, or an application bundle ("/Applications/X.app"),
// which matches its executable "X" running from inside the bundle.
bool isApplicationRunningByPath(const std::string& path, const unsigned* uid);

// Opens the application at `path` as user `uid`; true when the launch succeeded.
bool startApplicationAsUser(const std::string& path, unsigned uid);

// For a child that runs no program, only system calls before it exits: a socket
// pair whose ends are close-on-exec, and the fork itself. Both are serialised with
// the starts above, so that neither a started program nor such a child keeps an
// end of another thread's pipe or socket pair. False, or -1, with errno.
bool makeCloseOnExecSocketPair(int fds[2]);
pid_t forkWithoutProgram();

namespace detail {
// Starts argv[0] with its standard output on a new pipe (its standard error too
// when `withStandardError`); stores the pipe's read end in `*outputFd` and
// returns the child's id, or -1 with errno set.
pid_t startWithOutputPipe(const char* const* argv, int* outputFd, bool withStandardError = false);
}  // namespace detail

}  // namespace process
}  // namespace qvp
