#include "src/util/DAUnmountSession.h"

#include <errno.h>
#include <sys/mount.h>

#include <string>
#include <vector>

#include "src/util/DiskBsdName.h"
#include "src/util/Logger.h"

namespace qvp {

namespace {

// The dissenter's explanation is shown cut to this many bytes of UTF-8.
const size_t MAX_STATUS_TEXT = 127;

std::string statusText(DADissenterRef dissenter) {
  CFStringRef text = DADissenterGetStatusString(dissenter);
  char buffer[1024];
  if (text == nullptr || !CFStringGetCString(text, buffer, sizeof(buffer), kCFStringEncodingUTF8)) return "";
  std::string shown = buffer;
  if (shown.size() <= MAX_STATUS_TEXT) return shown;
  size_t end = MAX_STATUS_TEXT;
  // Never cut inside a character.
  while (end > 0 && (static_cast<unsigned char>(shown[end]) & 0xc0) == 0x80) --end;
  return shown.substr(0, end);
}

// A busy volume is still mounted and may yet be unmounted: its request stays in
// progress.
bool isBusy(DAReturn status) { return status == kDAReturnBusy || status == unix_err(EBUSY); }

// The sources of the file systems mounted now that are on `disk`.
std::vector<std::string> mountedVolumesOf(const std::string& disk) {
  std::vector<std::string> volumes;
  struct statfs* mounts = nullptr;
  const int count = getmntinfo(&mounts, MNT_WAIT);
  for (int index = 0; index < count; ++index) {
    if (isOnDisk(mounts[index].f_mntfromname, disk)) volumes.emplace_back(mounts[index].f_mntfromname);
  }
  return volumes;
}

}  // namespace

DAUnmountSession::DAUnmountSession() {
  session_ = DASessionCreate(kCFAllocatorDefault);
  if (session_ == nullptr) {
    QLOG_ERROR("DASessionCreate failed.");
    return;
  }
  DASessionScheduleWithRunLoop(session_, CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
}

DAUnmountSession::~DAUnmountSession() {
  if (session_ == nullptr) return;
  DASessionUnscheduleFromRunLoop(session_, CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
  CFRelease(session_);
}

int DAUnmountSession::runLoop(double seconds) const {
  return CFRunLoopRunInMode(kCFRunLoopDefaultMode, seconds, false);
}

void DAUnmountSession::requestCompleted(DADiskRef disk, DADissenterRef dissenter, void* context) {
  auto* session = static_cast<DAUnmountSession*>(context);
  const char* bsdName = DADiskGetBSDName(disk);
  if (dissenter == nullptr) {
    QLOG_INFO("Unmounted/ejected disk: %s", bsdName);
    --session->unmountsInProgress_;
  } else {
    const DAReturn status = DADissenterGetStatus(dissenter);
    if (status == kDAReturnNotMounted) {
      QLOG_INFO("Disk is not mounted!");
      --session->unmountsInProgress_;
    } else {
      QLOG_ERROR("Failed to unmount/eject disk '%s' ! DAError: %08X, %s", bsdName, static_cast<unsigned>(status),
                 statusText(dissenter).c_str());
      ++session->unmountErrors_;
      if (!isBusy(status)) --session->unmountsInProgress_;
    }
  }
  if (session->unmountsInProgress_ == 0) {
    QLOG_DEBUG("no unmounts are in progress, stopping the DA run loop");
    CFRunLoopStop(CFRunLoopGetCurrent());
  }
}

bool tryUnmountDevice(const BsdName& bsdName, DAUnmountSession& session) {
  const char* action = bsdName.isWhole ? "eject" : "unmount";
  QLOG_INFO("Trying to %s device: \"%s\" ", action, bsdName.name.c_str());
  if (session.session_ == nullptr) {
    QLOG_ERROR("no disk arbitration session, quitting!");
    return false;
  }
  if (!acceptDiskBsdName(bsdName.name, action)) return false;
  DADiskRef disk = DADiskCreateFromBSDName(kCFAllocatorDefault, session.session_, bsdName.name.c_str());
  if (disk == nullptr) {
    QLOG_ERROR("DADiskCreateFromBSDName failed, bsdName: %s", bsdName.name.c_str());
    return false;
  }
  if (!bsdName.isWhole) {
    ++session.unmountsInProgress_;
    DADiskUnmount(disk, kDADiskUnmountOptionDefault, &DAUnmountSession::requestCompleted, &session);
  } else {
    // The eject is requested at once, without waiting for these unmounts to complete.
    for (const std::string& volume : mountedVolumesOf(bsdName.name)) {
      tryUnmountDevice(BsdName(volume, false), session);
    }
    ++session.unmountsInProgress_;
    DADiskEject(disk, kDADiskEjectOptionDefault, &DAUnmountSession::requestCompleted, &session);
  }
  CFRelease(disk);
  return true;
}

}  // namespace qvp
