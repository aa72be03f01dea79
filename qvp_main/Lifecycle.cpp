#include "qvp_main/Lifecycle.h"

#include <CoreFoundation/CoreFoundation.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "qvp_main/SignalThread.h"
#include "qvp_main/ThreadProcedures.h"
#include "kext/QvpkauthControl.h"
#include "src/base/CapScanCallback.h"
#include "src/base/DaemonGlobals.h"
#include "src/base/QvpContext.h"
#include "src/base/Version.h"
#include "src/util/FileDescriptor.h"
#include "src/util/Logger.h"
#include "src/util/Network.h"
#include "src/util/PlatformLogLines.h"
#include "src/util/PlatformRoot.h"
#include "src/util/SharedFolders.h"
#include "src/util/ShellCommand.h"
#include "src/util/TempFiles.h"

namespace qvp {

namespace {

const char* const SUPPORTING_KERNEL_EXTENSIONS[] = {
    "/Library/Extensions/QVPDeviceController.kext",
    "/Library/Extensions/QVPUsbHelper.kext",
    "/Library/Extensions/qvpkauth.kext",
};

// After recording a missing installation file, the stop gives the server
// communication thread this long to deliver the event before it is stopped: the
// files are usually gone because the agent is being removed, and may not run again.
const unsigned INTEGRITY_EVENT_DELIVERY_SECONDS = 10;

// The exit status of a process whose stop a second TERM or INT cut short is
// this plus the signal's number, as a shell reports a process a signal ended.
const int STOP_CUT_SHORT_STATUS_BASE = 128;

// Start-up and the stop routine run on different threads: start-up holds this
// lock while it builds the context and starts the workers, so a stop waits until
// they are in a state it can take apart.
std::mutex g_lifecycleMutex;

// Which thread ends the process, so that it is ended exactly once. Kept under its
// own lock, which a running stop never holds, so a second TERM can still decide.
std::mutex g_endMutex;
// Start-up has finished and the main thread will reach its final wait.
bool g_mainWillEndProcess = false;
// The process end is settled: by main returning early or by a handler's exit().
bool g_processEndClaimed = false;
// A TERM or INT handler has finished its stop and left the end to the main thread.
std::atomic<bool> g_endHandedToMain{false};

std::mutex g_stopDoneMutex;
std::condition_variable g_stopDoneSignal;
bool g_stopDone = false;

bool stopIsDone() {
  std::lock_guard<std::mutex> lock(g_stopDoneMutex);
  return g_stopDone;
}

bool processEndClaimed() {
  std::lock_guard<std::mutex> lock(g_endMutex);
  return g_processEndClaimed;
}

void claimProcessEnd() {
  std::lock_guard<std::mutex> lock(g_endMutex);
  g_processEndClaimed = true;
}

void waitForStopRoutine() {
  std::unique_lock<std::mutex> lock(g_stopDoneMutex);
  g_stopDoneSignal.wait(lock, [] { return g_stopDone; });
}

void markStopDone() {
  std::lock_guard<std::mutex> lock(g_stopDoneMutex);
  g_stopDone = true;
  g_stopDoneSignal.notify_all();
}

[[noreturn]] void idleUntilProcessEnds() {
  for (;;) pause();
}

// Main returns its own status unless a signal handler already ends the process.
int endFromMain(int status) {
  {
    std::lock_guard<std::mutex> lock(g_endMutex);
    if (!g_processEndClaimed) {
      g_processEndClaimed = true;
      return status;
    }
  }
  idleUntilProcessEnds();
}

// How often the start looks for another instance's lock file at the path and
// then puts its own there: a try fails only when another instance's lock file
// stood there, which the next try then finds.
const int LOCK_FILE_TRIES = 5;
const char LOCK_FILE_PATH[] = "/tmp/qvpclient.lock";
const mode_t LOCK_FILE_MODE = 0640;

// Whether `status` is the lock file as the daemon makes it: a regular file of
// its own with no other name. Anything else at the path was put there by
// someone else, and root must not write through it.
bool isOwnLockFile(const struct stat& status) {
  return S_ISREG(status.st_mode) && status.st_uid == geteuid() && status.st_nlink == 1;
}

// Takes the lock on the open lock file and writes the process id over the start
// of the file; false when another instance holds it.
bool lockAndWritePid(int fd) {
  if (lockf(fd, F_TLOCK, 0) != 0) return false;
  char pid[12];
  const int length = snprintf(pid, sizeof(pid), "%d\n", static_cast<int>(getpid()));
  if (pwrite(fd, pid, static_cast<size_t>(length), 0) != length) {
    // The lock is what keeps a second instance out; the id is informative only.
  }
  return true;
}

// The process id another instance wrote into its lock file, for the message
// that says who holds it; empty when it cannot be read.
std::string holderOf(int fd) {
  char text[12] = {};
  const ssize_t count = pread(fd, text, sizeof(text) - 1, 0);
  if (count <= 0) return std::string();
  std::string pid(text, static_cast<size_t>(count));
  const size_t end = pid.find_first_not_of("0123456789");
  return pid.substr(0, end);
}

// Whether `status` is a regular file of the daemon's user: the lock file of
// another instance can be only that, whatever names it has (anyone may give
// it a second one where links to others' files are allowed).
bool isRootRegularFile(const struct stat& status) {
  return S_ISREG(status.st_mode) && status.st_uid == geteuid();
}

// The entry `name` of `folder` opened without following a link when it is a
// regular file of the daemon's user; -1 otherwise. `opened` gets its status.
int openRootRegularFile(int folder, const std::string& name, int flags, struct stat& opened) {
  struct stat found;
  if (fstatat(folder, name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0 || !isRootRegularFile(found)) return -1;
  const int fd = openat(folder, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0 && fstat(fd, &opened) == 0 && isRootRegularFile(opened) && opened.st_dev == found.st_dev &&
      opened.st_ino == found.st_ino) {
    return fd;
  }
  // Replaced between the look and the open: the next try sees what is there.
  if (fd >= 0) close(fd);
  return -1;
}

// Whether another process holds the lock on the open file `fd`.
bool isLockHeldByAnother(int fd) { return lockf(fd, F_TEST, 0) != 0 && (errno == EACCES || errno == EAGAIN); }

// Whether the entry `name` of `folder` is a lock file that another instance
// holds; asked before anything there is replaced.
bool isHeldLockFile(int folder, const std::string& name, const struct stat&) {
  struct stat opened;
  const FileDescriptor fd(openRootRegularFile(folder, name, O_RDONLY, opened));
  return fd.valid() && isLockHeldByAnother(fd.get());
}

// Ends the process with 0, saying why: another instance holds the lock on `fd`.
[[noreturn]] void endAsAlreadyRunning(int fd, const std::string& path) {
  const std::string holder = holderOf(fd);
  fprintf(stderr, "QvpClient is already running%s%s%s: %s is locked; not starting another\n",
          holder.empty() ? "" : " (process ", holder.c_str(), holder.empty() ? "" : ")", path.c_str());
  exit(0);
}

// Holds the lock on `fd` for the life of the process (the descriptor stays
// open), or ends the process with 0, saying why, when another instance holds it.
void holdLockOrEnd(int fd, const std::string& path) {
  if (lockAndWritePid(fd)) return;
  endAsAlreadyRunning(fd, path);
}

}  // namespace

// The lock file lies in a folder every user may write to. A regular file of
// root's at its path is tried with a lock whatever its names: held, another
// instance runs. With no other name it is the lock, left by an earlier run
// when unheld. Otherwise one new lock file is made under
// a random name, locked, and renamed into place, trading places with whatever
// another user put there: the name is never free for a user to take between
// two steps, and root never writes through what a user planted.
void takeLockFile() {
  const std::string path = platformPath(LOCK_FILE_PATH);
  const size_t slash = path.rfind('/');
  file_util::FixedName lock;
  lock.folderPath = path.substr(0, slash);
  lock.name = path.substr(slash + 1);
  lock.subject = "Lock file";
  const FileDescriptor folder(open(lock.folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  lock.folder = folder.get();
  int lastError = folder.valid() ? 0 : errno;
  std::string made = lock.name + ".XXXXXXXX";
  int created = -1;
  const auto dropMade = [&] {
    if (created < 0) return;
    close(created);
    unlinkat(lock.folder, made.c_str(), 0);
    created = -1;
  };
  for (int attempt = 0; folder.valid() && attempt < LOCK_FILE_TRIES; ++attempt) {
    struct stat opened;
    const int existing = openRootRegularFile(lock.folder, lock.name, O_RDWR, opened);
    if (existing >= 0 && isOwnLockFile(opened)) {
      dropMade();
      return holdLockOrEnd(existing, path);
    }
    if (existing >= 0) {
      // A file of root's with more names is never written through; held, it
      // is another instance's lock all the same.
      if (isLockHeldByAnother(existing)) endAsAlreadyRunning(existing, path);
      close(existing);
    }
    if (created < 0) {
      created = file_util::createUniqueFileAt(lock.folder, made, O_RDWR);
      // Locked before it has the lock's name, so that an instance that finds it
      // there finds it taken.
      if (created < 0 || fchmod(created, LOCK_FILE_MODE) != 0 || !lockAndWritePid(created)) {
        lastError = errno;
        dropMade();
        break;
      }
    }
    // Fails only when another instance's lock file stood there (EEXIST: the
    // next try finds it) or a rename failed for a reason no try changes.
    if (file_util::putAtFixedName(lock, made, S_IFREG, isHeldLockFile)) return;
    lastError = errno;
    if (lastError != EEXIST) break;
  }
  dropMade();
  QLOG_ERROR("Lock file %s cannot be made the daemon's own, errno: %d, %s; not starting", path.c_str(), lastError,
             strerror(lastError));
  exit(1);
}

namespace {

void loadSupportingKernelExtensions() {
  QLOG_INFO("Trying to start the supporting kernel extensions.");
  const std::string kextload = platformPath("/sbin/kextload");
  for (const char* bundle : SUPPORTING_KERNEL_EXTENSIONS) {
    const std::string path = platformPath(bundle);
    if (access(path.c_str(), F_OK) != 0) continue;
    const char* argv[] = {kextload.c_str(), path.c_str(), nullptr};
    runSynchronousCommand(argv, NoopReader());
  }
}

// Joins a worker and logs its exit value, in the name of the routine that joins.
void joinAndLog(WorkerThread& thread, const char* line, const char* routine) {
  void* exitValue = nullptr;
  if (thread.join(&exitValue)) LogHelper{__FILE__, routine, __LINE__, LOG_LEVEL_INFO}(line, exitValue);
}

// The stop after a worker could not be started: undo what start-up made.
int stopAfterFailedStart(QvpContext* context) {
  context->scannersPool().RequestStop();
  context->scannersPool().Join();
  if (g_dataQueueThread.isSet()) {
    context->kextClient().cancelListenDeviceEvents();
    joinAndLog(g_dataQueueThread, "Device listener thread exited with code: %p", __func__);
  }
  if (g_commThread.isSet()) {
    context->stateMachine().stop();
    joinAndLog(g_commThread, "Server communication thread exited with code: %p", __func__);
  }
  if (g_ipcServerThread.isSet()) {
    g_ipcServer.signalStop();
    joinAndLog(g_ipcServerThread, "IPC server thread exited with code: %p", __func__);
  }
  if (g_deviceCheckerThread.isSet()) {
    context->deviceChecker().stop();
    joinAndLog(g_deviceCheckerThread, "Device checker thread exited with code: %p", __func__);
  }
  if (g_logUploadThread.isSet()) {
    context->logsUpload().stop();
    joinAndLog(g_logUploadThread, "Logs upload thread exited with code: %p", __func__);
  }
  delete context;
  g_qvpContext = nullptr;
  QLOG_ERROR("Ended Drelvane");
  return 0;
}

// Starts the workers in their fixed order; false at the first that fails.
bool startWorkers(QvpContext* context) {
  int error = g_dataQueueThread.start(deviceEventsThread, context);
  if (error != 0) {
    QLOG_ERROR("Failed to create device events listener thread. Error: %d", error);
    return false;
  }
  error = g_commThread.start(serverCommunicationThread, context);
  if (error != 0) {
    QLOG_ERROR("Failed to create server communication thread. Error: %d", error);
    return false;
  }
  context->appleDevices().reset(new AppleIDevices(context->rightsList(), context->devicesList(), context->eventsLog()));
  error = g_deviceCheckerThread.start(deviceCheckerThread, context);
  if (error != 0) {
    QLOG_ERROR("Failed to create device checker thread. Error: %d", error);
    return false;
  }
  if (!context->scannersPool().Create(*context)) {
    QLOG_ERROR("Failed to create the CAP scanner(s) pool");
    return false;
  }
  if (!context->devicesList().startFileSystemMonitor(&context->fsEventCallbacks())) {
    QLOG_ERROR("Failed to create file tracing threads");
  }
  error = g_logUploadThread.start(logsUploadThread, context);
  if (error != 0) {
    QLOG_ERROR("Failed to create log upload thread. Error: %d", error);
    return false;
  }
  error = g_ipcServerThread.start(ipcServerThreadProc, context);
  if (error != 0) {
    QLOG_ERROR("Failed to create the IPC server thread. Error: %d", error);
    return false;
  }
  return true;
}

// Context, workers and the start-up duties that follow them; the status main
// returns when the daemon cannot run, or -1 when it is running.
int startAgent() {
  std::lock_guard<std::mutex> lock(g_lifecycleMutex);
  if (g_isStopQvpInProgress) return -1;  // a stop came first: nothing to start
  QvpContext* context = new QvpContext();
  g_qvpContext = context;
  if (!context->initialize()) {
    QLOG_ERROR("Failed to initialize QVP context.");
    claimProcessEnd();
    // Its queue threads end with it, before the exit takes down the logger
    // that a thread just started may still be writing to.
    delete context;
    g_qvpContext = nullptr;
    return 1;
  }
  OptionsStore& options = context->options();
  if (context->scannerConfig().shouldScanNetworkShares()) {
    context->networkShares().refreshMountedNetShareDevs(nullptr, nullptr, DEVICE_RIGHT_ANY);
    std::string excludedShares;
    options.getOptionString("exclude.network.shares", excludedShares, "");
    context->networkShares().refreshIgnoredNetShList(excludedShares);
  }
  std::string outsideHours;
  if (options.getOptionString("use_outside_hours_policies", outsideHours, "")) {
    context->appServices().buildTimePolSchedule();
  }
  if (!startWorkers(context)) {
    claimProcessEnd();
    return stopAfterFailedStart(context);
  }
  context->eventsLog().findMountedAllowedDevs();
  context->bluetoothMonitor().StartMonitoring(BluetoothDeviceEventCallback, static_cast<void*>(context));
  context->resumeDataAtRest();
  std::lock_guard<std::mutex> endLock(g_endMutex);
  g_mainWillEndProcess = true;
  return -1;
}

}  // namespace

int runQvp() {
  // The stand-ins' lines (the test control's among them) belong in the daemon's log.
  logPlatformLines();
  takeLockFile();
  // Start-up may wait for a network interface; a stop ends that wait.
  Network::setRetryWait([](unsigned seconds) { return waitUnlessStopping(std::chrono::seconds(seconds)); });
  startSignalThread(daemonSignalHandler);
  const time_t now = time(nullptr);
  tm utc;
  gmtime_r(&now, &utc);
  QLOG_INFO("Start Drelvane, version: %s at: %04d-%02d-%02d %02d:%02d:%02d UTC", QVP_CLIENT_VERSION,
            utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  loadSupportingKernelExtensions();
  waitQvpkauthUp(3, 1);

  const int status = startAgent();
  if (status >= 0) return status;
  {
    std::lock_guard<std::mutex> lock(g_endMutex);
    // A stop that arrived before start-up could begin: its handler ends the process.
    if (!g_mainWillEndProcess) g_processEndClaimed = true;
  }
  if (processEndClaimed() && !g_endHandedToMain) idleUntilProcessEnds();

  QLOG_INFO("Starting main thread run loop !");
  CFRunLoopRun();
  // TERM and INT leave the run loop on purpose; only a stop that keeps the
  // process (USR1) leaves it with nothing to end it.
  if (g_keepRunning) {
    QLOG_INFO("Left the main run loop for the stop");
  } else {
    QLOG_WARN("Unexpected: returned from the main run loop !");
  }
  // The workers were not asked to stop, so nothing goes on until a signal has run
  // the stop routine, which joins them and deletes the context.
  waitForStopRoutine();
  while (!(g_keepRunning && g_endHandedToMain)) usleep(100000);
  QLOG_INFO("Ended Drelvane");
  return endFromMain(0);
}

void stopQvp() {
  if (g_isStopQvpInProgress.exchange(true)) {
    sleep(1);
    return;
  }
  QLOG_INFO("Stopping the QVP client daemon");
  std::lock_guard<std::mutex> lock(g_lifecycleMutex);
  QvpContext* context = processEndClaimed() ? nullptr : g_qvpContext;
  if (context != nullptr) {
    if (!g_isServerUninstallInProgress && context->deviceChecker().integrityCheck(context->eventsLog())) {
      sleep(INTEGRITY_EVENT_DELIVERY_SECONDS);
    }
    context->scannersPool().RequestStop();
    context->scannersPool().Join();
    QLOG_DEBUG("the CAP scanners pool has been stopped");
    context->bluetoothMonitor().StopMonitoring();
  }
  g_ipcServer.signalStop();
  if (context != nullptr) {
    context->stateMachine().stop();
    context->logsUpload().stop();
    context->kextClient().cancelListenDeviceEvents();
    if (context->appleDevices()) context->appleDevices()->stop();
    context->deviceChecker().stop();
    context->devicesList().stopFileSystemMonitor();
    if (!g_isServerUninstallInProgress) {
      context->devicesList().save();
      context->fileWhiteList().save();
    }
  }
  joinAndLog(g_dataQueueThread, "Device listener thread exited with code: %p", __func__);
  joinAndLog(g_commThread, "Server communication thread exited with code: %p", __func__);
  joinAndLog(g_ipcServerThread, "IPC server thread exited with code: %p", __func__);
  joinAndLog(g_deviceCheckerThread, "Device checker thread exited with code: %p", __func__);
  if (context != nullptr) {
    QLOG_INFO("File system events thread exited with code: %p", context->devicesList().joinFileSystemMonitor());
    if (context->appleDevices()) QLOG_INFO("Apple devices thread exited with code: %p", context->appleDevices()->join());
  }
  joinAndLog(g_logUploadThread, "Log upload thread exited with code: %p", __func__);
  CFRunLoopStop(CFRunLoopGetMain());
  if (context != nullptr) {
    delete context;
    g_qvpContext = nullptr;
  }
  markStopDone();
}

void daemonSignalHandler(int signal) {
  switch (signal) {
    case SIGTERM:
    case SIGINT: {
      QLOG_INFO("Terminate signal caught  - %d, SIGTERM", signal);
      g_keepRunning = true;
      stopQvp();
      const bool stopped = stopIsDone();
      {
        std::lock_guard<std::mutex> lock(g_endMutex);
        if (g_processEndClaimed) return;
        if (stopped && g_mainWillEndProcess) {
          g_endHandedToMain = true;
          return;
        }
        g_processEndClaimed = true;
      }
      // A TERM during a running stop ends the process without waiting for it; a
      // quick exit leaves that stop's objects alone instead of destroying them
      // under it, and runs only the handlers that remove files left behind. Its
      // status tells that the stop did not finish: what it had yet to save is lost.
      if (!stopped) {
        QLOG_ERROR("Stop cut short by signal %d: ending before the stop finished", signal);
        std::quick_exit(STOP_CUT_SHORT_STATUS_BASE + signal);
      }
      exit(0);
    }
    case SIGUSR1:
      QLOG_INFO("SIGUSR1 signal caught  - %d", signal);
      stopQvp();
      return;
    case SIGPIPE:
      QLOG_WARN("SIGPIPE signal caught  - %d", signal);
      return;
    default:
      return;
  }
}

}  // namespace qvp
