#include "src/util/Process.h"

#include <fcntl.h>
#include <libproc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "src/util/Logger.h"
#include "src/util/PlatformRoot.h"
#include "src/util/ShellCommand.h"

extern char** environ;

namespace qvp {
namespace process {

namespace {

// The daemon blocks these in all its threads and catches or ignores them; a
// started program must see them as a fresh process would.
const int INHERITED_SIGNALS[] = {SIGTERM, SIGINT, SIGUSR1, SIGPIPE};

// Pipes are made close-on-exec right after their creation; no program may be
// started in between, or it would keep a pipe end of another thread's start open
// and that start would wait until the program ends.
std::mutex g_startMutex;

bool makeCloseOnExecPipe(int fds[2]) {
  std::lock_guard<std::mutex> guard(g_startMutex);
  if (pipe(fds) != 0) return false;
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  return true;
}

pid_t forkSerialised() {
  std::lock_guard<std::mutex> guard(g_startMutex);
  return fork();
}

// The daemon's end of a start's close-on-exec pipe, read to its end and closed:
// true when the program was executed (end-of-file, or a zero byte), false when
// the child reported a failure.
bool programWasExecuted(int readEnd) {
  char failure = 0;
  ssize_t received;
  do {
    received = read(readEnd, &failure, 1);
  } while (received < 0 && errno == EINTR);
  close(readEnd);
  return received == 0 || (received == 1 && failure == 0);
}

void reapChild(pid_t child) {
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// The calls below run in a forked child of a threaded process: async-signal-safe only.

void setDisposition(int signal, void (*handler)(int)) {
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

void resetInheritedSignals() {
  sigset_t empty;
  sigemptyset(&empty);
  sigprocmask(SIG_SETMASK, &empty, nullptr);
  for (const int signal : INHERITED_SIGNALS) setDisposition(signal, SIG_DFL);
}

void reportStartFailure(int writeEnd, char reason) {
  setDisposition(SIGPIPE, SIG_IGN);
  const ssize_t ignored = write(writeEnd, &reason, 1);
  (void)ignored;
}

// Leaves the daemon's session and starts the program from a second fork, so the
// program is re-parented to the first process. The daemon learns the outcome from
// the pipe: end-of-file when the program was executed, 1 when execv failed, 2
// when the second fork failed.
[[noreturn]] void startFromIntermediateProcess(char* const* argv, int readEnd, int writeEnd) {
  setsid();
  setDisposition(SIGHUP, SIG_IGN);
  close(readEnd);
  resetInheritedSignals();
  const pid_t program = fork();
  if (program == 0) {
    // The write end is close-on-exec: a successful execv closes it.
    execv(argv[0], argv);
    reportStartFailure(writeEnd, 1);
    close(writeEnd);
    _exit(1);
  }
  if (program < 0) reportStartFailure(writeEnd, 2);
  close(writeEnd);
  if (chdir("/") != 0) {
  }
  _exit(1);
}

// Closes every descriptor above standard error except `keep`, in a forked child:
// the started program must not hold the daemon's log, sockets or pipes.
void closeDescriptorsAbove2Except(int keep) {
#ifdef SYS_close_range
  if (keep > STDERR_FILENO + 1) syscall(SYS_close_range, STDERR_FILENO + 1, keep - 1, 0);
  if (syscall(SYS_close_range, keep + 1, ~0U, 0) == 0) return;
#endif
  const long limit = sysconf(_SC_OPEN_MAX);
  for (int fd = STDERR_FILENO + 1; fd < (limit > 0 ? limit : 1024); ++fd) {
    if (fd != keep) close(fd);
  }
}

char* const* execArguments(const char* const* argv) {
  // execv and posix_spawn never write to the argument strings.
  return const_cast<char* const*>(argv);
}

struct ApplicationSearch {
  std::string executableName;
  std::string pathPrefix;
  const unsigned* uid;
  bool found;
};

bool matchApplication(const kinfo_proc& process, void* data) {
  auto* search = static_cast<ApplicationSearch*>(data);
  if (search->uid != nullptr && process.kp_eproc.e_ucred.cr_uid != *search->uid) return true;
  // The short name holds at most MAXCOMLEN characters, so a longer executable
  // name is never found.
  if (strstr(process.kp_proc.p_comm, search->executableName.c_str()) == nullptr) return true;
  char executable[PROC_PIDPATHINFO_MAXSIZE];
  if (proc_pidpath(process.kp_proc.p_pid, executable, sizeof(executable)) <= 0) {
    QLOG_ERROR("failed to get process path for pid: %u, errno: %d", static_cast<unsigned>(process.kp_proc.p_pid),
               errno);
    return true;
  }
  if (strncmp(executable, search->pathPrefix.c_str(), search->pathPrefix.size()) != 0) return true;
  search->found = true;
  return false;
}

}  // namespace

bool makeCloseOnExecSocketPair(int fds[2]) {
  std::lock_guard<std::mutex> guard(g_startMutex);
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return false;
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  return true;
}

pid_t forkWithoutProgram() { return forkSerialised(); }

bool startDetached(const char* const* argv) {
  if (argv == nullptr || argv[0] == nullptr) return false;
  int fds[2];
  if (!makeCloseOnExecPipe(fds)) return false;
  const pid_t intermediate = forkSerialised();
  if (intermediate == 0) startFromIntermediateProcess(execArguments(argv), fds[0], fds[1]);
  close(fds[1]);
  if (intermediate < 0) {
    close(fds[0]);
    return false;
  }
  const bool executed = programWasExecuted(fds[0]);
  reapChild(intermediate);
  return executed;
}

pid_t startOwnedChild(const char* const* argv) {
  if (argv == nullptr || argv[0] == nullptr) {
    errno = EINVAL;
    return -1;
  }
  int fds[2];
  if (!makeCloseOnExecPipe(fds)) return -1;
  const pid_t child = forkSerialised();
  if (child == 0) {
    setsid();
    setDisposition(SIGHUP, SIG_IGN);
    resetInheritedSignals();
    close(fds[0]);
    closeDescriptorsAbove2Except(fds[1]);
    // The write end is close-on-exec: a successful execv closes it.
    execv(argv[0], execArguments(argv));
    reportStartFailure(fds[1], 1);
    _exit(255);
  }
  const int forkError = errno;
  close(fds[1]);
  if (child < 0) {
    close(fds[0]);
    errno = forkError;
    return -1;
  }
  if (programWasExecuted(fds[0])) return child;
  reapChild(child);
  errno = ENOEXEC;
  return -1;
}

bool readProcessRecord(pid_t pid, kinfo_proc& record) {
  int query[] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, static_cast<int>(pid)};
  size_t length = sizeof(record);
  // No such process is an empty answer.
  return sysctl(query, sizeof(query) / sizeof(query[0]), &record, &length, nullptr, 0) == 0 &&
         length == sizeof(record);
}

bool processStartTime(pid_t pid, timeval& start, bool* ended) {
  kinfo_proc record;
  if (!readProcessRecord(pid, record)) return false;
  start = record.kp_proc.p_starttime;
  if (ended != nullptr) *ended = record.kp_proc.p_stat == SZOMB;
  return true;
}

pid_t startChildProcess(const char* const* argv, const char* outputFile, bool ownProcessGroup) {
  if (argv == nullptr || argv[0] == nullptr) return -1;
  const pid_t child = forkSerialised();
  if (child < 0) {
    QLOG_ERROR("failed to fork child process, errno: %d\n", errno);
    return -1;
  }
  // Set on both sides, so that the group exists whichever runs first.
  if (child > 0 && ownProcessGroup) setpgid(child, child);
  if (child == 0) {
    if (ownProcessGroup) setpgid(0, 0);
    resetInheritedSignals();
    if (outputFile != nullptr) {
      const int output = open(outputFile, O_CREAT | O_APPEND | O_RDWR, 0644);
      if (output >= 0) {
        dup2(output, STDOUT_FILENO);
        dup2(output, STDERR_FILENO);
        if (output > STDERR_FILENO) close(output);
      }
    }
    execv(argv[0], execArguments(argv));
    _exit(255);
  }
  return child;
}

bool enumerateProcesses(bool (*callback)(const kinfo_proc&, void*), void* data) {
  int query[] = {CTL_KERN, KERN_PROC, KERN_PROC_ALL};
  const unsigned queryLength = sizeof(query) / sizeof(query[0]);
  size_t size = 0;
  if (sysctl(query, queryLength, nullptr, &size, nullptr, 0) != 0) return false;
  void* table = nullptr;
  size_t length = 0;
  for (;;) {
    // Processes may start between the calls: leave room, and grow again while
    // the table does not fit.
    size += size / 10;
    if (size < sizeof(kinfo_proc)) size = sizeof(kinfo_proc);
    void* grown = realloc(table, size);
    if (grown == nullptr) {
      free(table);
      return false;
    }
    table = grown;
    length = size;
    if (sysctl(query, queryLength, table, &length, nullptr, 0) == 0) break;
    if (errno != ENOMEM) {
      free(table);
      return false;
    }
    if (length > size) size = length;
  }
  const auto* records = static_cast<const kinfo_proc*>(table);
  const size_t count = length / sizeof(kinfo_proc);
  for (size_t index = 0; index < count; ++index) {
    if (!callback(records[index], data)) break;
  }
  free(table);
  return true;
}

bool isApplicationRunningByPath(const std::string& path, const unsigned* uid) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const size_t slash = trimmed.rfind('/');
  const std::string fileName = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  const std::string bundleExtension = ".app";
  ApplicationSearch search{fileName, path, uid, false};
  if (fileName.size() > bundleExtension.size() &&
      fileName.compare(fileName.size() - bundleExtension.size(), bundleExtension.size(), bundleExtension) == 0) {
    // An application bundle runs its executable, named like the bundle, from
    // inside the bundle ("X.app/Contents/MacOS/X").
    search.executableName = fileName.substr(0, fileName.size() - bundleExtension.size());
    search.pathPrefix = trimmed + "/";
  }
  enumerateProcesses(&matchApplication, &search);
  return search.found;
}

bool startApplicationAsUser(const std::string& path, unsigned uid) {
  const std::string sudo = platformPath("/usr/bin/sudo");
  const std::string open = platformPath("/usr/bin/open");
  const std::string user = "#" + std::to_string(uid);
  const char* const argv[] = {sudo.c_str(), "-u", user.c_str(), open.c_str(), path.c_str(), nullptr};
  return runSynchronousCommand(argv, NoopReader()) == 0;
}

namespace detail {

pid_t startWithOutputPipe(const char* const* argv, int* outputFd, bool withStandardError) {
  if (argv == nullptr || argv[0] == nullptr || outputFd == nullptr) {
    errno = EINVAL;
    return -1;
  }
  int fds[2];
  if (!makeCloseOnExecPipe(fds)) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  int error = posix_spawn_file_actions_init(&actions);
  if (error == 0) {
    error = posix_spawnattr_init(&attributes);
    if (error != 0) posix_spawn_file_actions_destroy(&actions);
  }
  if (error != 0) {
    close(fds[0]);
    close(fds[1]);
    errno = error;
    return -1;
  }
  sigset_t emptyMask;
  sigemptyset(&emptyMask);
  sigset_t defaultActions;
  sigemptyset(&defaultActions);
  for (const int signal : INHERITED_SIGNALS) sigaddset(&defaultActions, signal);
  // dup2 clears close-on-exec on the child's standard output only.
  error = posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  if (error == 0 && withStandardError) error = posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  if (error == 0) error = posix_spawnattr_setsigmask(&attributes, &emptyMask);
  if (error == 0) error = posix_spawnattr_setsigdefault(&attributes, &defaultActions);
  if (error == 0) error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t child = -1;
  if (error == 0) {
    std::lock_guard<std::mutex> guard(g_startMutex);
    error = posix_spawn(&child, argv[0], &actions, &attributes, execArguments(argv), environ);
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (error != 0) {
    close(fds[0]);
    errno = error;
    return -1;
  }
  *outputFd = fds[0];
  return child;
}

}  // namespace detail

}  // namespace process
}  // namespace qvp
