#include "src/util/Diskutil.h"

#include <sys/wait.h>

#include <cerrno>

#include "src/util/DiskBsdName.h"
#include "src/util/Logger.h"
#include "src/util/PlatformRoot.h"
#include "src/util/Process.h"

namespace qvp {

namespace {

const char DISKUTIL[] = "/usr/sbin/diskutil";
// The child-process helper exits with 255 when the program cannot be executed.
const int EXEC_FAILED_STATUS = 255 << 8;

bool startDiskutilDetached(const char* const* argv) {
  if (process::startDetached(argv)) return true;
  QLOG_ERROR("Failed to start diskutil process.");
  return false;
}

}  // namespace

bool unmountForcedAsync(const std::string& bsdName) {
  QLOG_INFO("Trying to force unmount: %s", bsdName.c_str());
  if (!acceptDiskBsdName(bsdName, "unmount")) return false;
  const std::string diskutil = platformPath(DISKUTIL);
  const char* const argv[] = {diskutil.c_str(), "unmountDisk", "force", bsdName.c_str(), nullptr};
  return startDiskutilDetached(argv);
}

bool ejectDiskByRunningDiskutilAsync(const std::string& bsdName) {
  QLOG_INFO("Trying to eject device: %s", bsdName.c_str());
  if (!acceptDiskBsdName(bsdName, "eject")) return false;
  const std::string diskutil = platformPath(DISKUTIL);
  const char* const argv[] = {diskutil.c_str(), "eject", bsdName.c_str(), nullptr};
  return startDiskutilDetached(argv);
}

bool mountVolumeByRunningDiskutil(const std::string& bsdName) {
  QLOG_INFO("Trying to mount device: '%s'", bsdName.c_str());
  if (!acceptDiskBsdName(bsdName, "mount")) return false;
  const std::string diskutil = platformPath(DISKUTIL);
  const char* const argv[] = {diskutil.c_str(), "mount", bsdName.c_str(), nullptr};
  const pid_t child = process::startChildProcess(argv, nullptr);
  if (child < 0) {
    QLOG_ERROR("failed to create diskutil mount process");
    return false;
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      status = -1;
      break;
    }
  }
  QLOG_DEBUG("child process %d status is: %d (x%08x)", static_cast<int>(child), status, static_cast<unsigned>(status));
  if (status == 0) return true;
  if (status == EXEC_FAILED_STATUS) {
    QLOG_ERROR("failed to `execv` child process");
  } else {
    QLOG_ERROR("setup diskutil process failure: %d", status);
  }
  return false;
}

}  // namespace qvp
