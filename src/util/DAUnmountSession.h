#pragma once

#include <CoreFoundation/CoreFoundation.h>
#include <DiskArbitration/DiskArbitration.h>

#include "src/util/BsdName.h"
#include "src/util/NonCopyable.h"

namespace qvp {

class DAUnmountSession;

// Requests an asynchronous unmount of a volume, or an eject of a whole disk after
// an unmount of each of its mounted volumes, through `session`; each request
// counts as in progress until its completion arrives during session.runLoop().
// False, with an ERROR line, when nothing was requested: no session, a name that
// is not a disk BSD name, or no disk object for it.
bool tryUnmountDevice(const BsdName& bsdName, DAUnmountSession& session);

// A DiskArbitration session that counts the unmount and eject requests made
// through it. It is scheduled on the run loop of the thread that creates it, and is
// used, run and destroyed on that thread only.
class DAUnmountSession : NonCopyable {
 public:
  // Logs ERROR "DASessionCreate failed." when no session can be made; every
  // request then fails.
  DAUnmountSession();
  ~DAUnmountSession();

  // Runs the current run loop in the default mode for at most `seconds`, ending
  // early when the last request in progress completes; the run loop's result code.
  int runLoop(double seconds) const;
  // Requests sent and not yet finished; a busy volume stays in progress.
  int getUnmountsInProgress() const { return unmountsInProgress_; }
  // Requests that failed.
  int getUnmountErrors() const { return unmountErrors_; }

 private:
  friend bool tryUnmountDevice(const BsdName& bsdName, DAUnmountSession& session);
  static void requestCompleted(DADiskRef disk, DADissenterRef dissenter, void* context);

  DASessionRef session_ = nullptr;
  int unmountsInProgress_ = 0;
  int unmountErrors_ = 0;
};

}  // namespace qvp
