#pragma once
// What tests may set in the platform stand-ins. Product code never includes this.

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

namespace qvp_platform {

// The Darwin kernel release that sysctl(KERN_OSRELEASE) reports; null makes the
// call fail with ENOENT. The default is a release of a supported macOS.
void setKernelRelease(const char* release);

// The Ethernet interfaces that the I/O registry lists, by hardware address
// ("02:fc:00:00:00:01"), the first being the primary one; an empty list lists
// none. Until this is called, the system's non-loopback interfaces are listed.
void setEthernetInterfaces(const std::vector<std::string>& hardwareAddresses);
// Lists the system's interfaces again.
void useSystemEthernetInterfaces();

// A Wi-Fi interface of the I/O registry: an "IO80211Interface" under an
// "IO80211Controller" of its own, which sits under the root. Empty texts leave
// their property out.
struct WifiInterface {
  std::string hardwareVersion;  // the interface's "IO80211HardwareVersion", e.g. "vendorid: 0x14e4\n..."
  std::string vendor;           // the controller's "IOVendor"
  std::string model;            // the controller's "IOModel"
  std::string hardwareAddress;  // the controller's "IOMACAddress", as "aa:bb:cc:dd:ee:ff"
};
// Lists the interface from now on, after those added before; the id that removes it.
unsigned addWifiInterface(const WifiInterface& interface);
// False when no interface of that id is listed.
bool removeWifiInterface(unsigned id);
// Lists none again, as at start.
void removeAllWifiInterfaces();

// The "IOPlatformUUID" of the registry root; an empty text leaves the property
// out, null restores the system's (from the machine id).
void setPlatformUuid(const char* uuid);

// Plays a kernel extension's control (see <sys/kern_control.h>) for processes
// running below the current platform root (QVP_ROOT is set before the peer is
// made, and the daemon started by a test finds it too). While the object lives the
// control `controlName` exists: CTLIOCGINFO finds it, connections are accepted and
// every option set on them is recorded, in order. Setting an option succeeds
// unless failOption says otherwise; getting one answers the next answer queued for
// it (a value or an errno), or ENODATA when none is queued, unless record reads
// are held (holdRecordReads).
class KernelControlPeer {
 public:
  struct Option {
    int option;
    std::string value;  // the bytes set, as sent (a text keeps its NUL)
  };

  // The file-authorization extension's options: its scanners get the next
  // request record through the first and answer it through the second.
  static constexpr int RECORD_OPTION = 1;
  static constexpr int VERDICT_OPTION = 2;
  // How long that extension holds a read of a record while none is there.
  static constexpr int RECORD_WAIT_MS = 100;

  // A verdict set on a connection, with the record it answers: the record last
  // read on that connection, or an empty text when none was read there since its
  // previous verdict.
  struct Verdict {
    std::string record;  // as handed to the reader (cut to its room)
    int verdict;         // the 4-byte value set (shorter values are zero-filled)
    int error;           // what the set was answered: 0, or the failOption errno
  };

  explicit KernelControlPeer(const std::string& controlName);
  ~KernelControlPeer();
  KernelControlPeer(const KernelControlPeer&) = delete;
  KernelControlPeer& operator=(const KernelControlPeer&) = delete;

  // False when the control could not be registered (its folder or socket could
  // not be made).
  bool isListening() const;
  std::vector<Option> receivedOptions() const;
  // Waits up to `timeoutMs` until at least `count` options were received.
  bool waitForOptions(size_t count, int timeoutMs) const;
  // Connections accepted so far.
  unsigned connectionCount() const;
  // Setting `option` fails with `error` from now on; 0 lets it succeed again.
  void failOption(int option, int error);
  // The next get of `option`, on any connection, receives `value`, cut to the
  // caller's room; answers are handed out in the order queued.
  void queueOptionValue(int option, const std::string& value);
  // The next get of `option` fails with `error` (ENODATA, say), in turn with the
  // values queued.
  void queueOptionError(int option, int error);

  // From now on a get of RECORD_OPTION with nothing queued is held, as the
  // file-authorization extension holds it, for up to `waitMs`: an answer queued
  // meanwhile goes to the read that has waited longest, and a read still without
  // one then fails with EAGAIN. Other connections are served while reads wait.
  void holdRecordReads(int waitMs = RECORD_WAIT_MS);
  // Waits up to `timeoutMs` until at least `count` reads are held.
  bool waitForHeldReads(size_t count, int timeoutMs) const;

  // The VERDICT_OPTION sets received so far, in order.
  std::vector<Verdict> verdicts() const;
  // Waits up to `timeoutMs` until at least `count` verdicts were received.
  bool waitForVerdicts(size_t count, int timeoutMs) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Plays what the file-authorization extension sees of a removable volume: while
// the object lives, every file written and closed below the mount at
// `mountPoint` (a real mount, watched with fanotify, which needs root) is queued
// on `peer` as a request record "path\nprocess\n2" of RECORD_OPTION, as the
// extension asks for a verdict on a write to removable storage.
class ClosedWriteWatch {
 public:
  ClosedWriteWatch(KernelControlPeer& peer, const std::string& mountPoint);
  ~ClosedWriteWatch();
  ClosedWriteWatch(const ClosedWriteWatch&) = delete;
  ClosedWriteWatch& operator=(const ClosedWriteWatch&) = delete;

  // Empty while watching; otherwise why it cannot (no fanotify, not root, not a
  // mount).
  const std::string& refusal() const;
  // The records queued so far, in order.
  std::vector<std::string> queuedRecords() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The effective user id that the root checks of the stand-ins see (see
// <sys/fsevents.h>); -1 restores the process's own.
void setEffectiveUserId(long long uid);

// Brings the kernel stand-in up in this process now, as the first IOKit call that
// reaches it would: the storage-filter kernel extension is loaded and its rights
// service started, so devices plugged from now on (KernelDeviceTestInterface.h)
// meet its storage filter.
void startKernel();

// The kernel stand-in's test control (tests/support/TestControlClient.h speaks
// it): the kernel starts serving by itself when QVP_TEST_CONTROL names a socket
// path below the platform root. This brings the kernel up and starts serving
// now, as the environment says, unless it serves already; whether it serves.
bool startTestControl();
// Ends the serving, removes the socket and unplugs the devices the control
// plugged; the next startTestControl reads the environment again.
void stopTestControl();
// How long the control serves one connection before it closes it (30 s); 0
// restores that.
void setTestControlConnectionTime(int milliseconds);

// Plays the kernel for the kernel-event sockets (see <sys/kern_event.h>) below
// the current platform root: sends one 28-byte network event message (vendor
// Apple, network class, data-link subclass) with `eventCode` at byte 20. False
// when no socket receives.
bool sendKernelEvent(uint32_t eventCode);
// Sends `message` as it is, however short, as one kernel event message.
bool sendKernelEventMessage(const std::string& message);
// Opening a kernel-event socket fails with EPROTONOSUPPORT while this is false
// (it is true at start).
void setKernelEventsAvailable(bool available);
// The next select that waits for reading on a kernel-event socket fails with
// `error` (EBADF, say) instead of waiting; 0 disarms it.
void failNextKernelEventSelect(int error);

// DASessionCreate fails while this is false (it is true at start).
void setDiskArbitrationAvailable(bool available);

// Threads of this process blocked until a message comes to one of its receive
// ports, such as a data queue's reader in IODataQueueWaitForAvailableData that
// found no message. A thread that finds one waiting is never counted.
unsigned int threadsWaitingForPortMessages();

// --- Optical drives (<DiscRecording/DiscRecording.h>) ---
// Drives are named by the service-plane path that IORegistryEntryGetPath gives.

// One answer of DRDeviceCopyStatus.
struct OpticalDriveStatus {
  std::string mediaState;  // e.g. "DRDeviceMediaStateMediaPresent"; empty leaves the state out
  bool hasMediaInfo = true;
  int blank = -1;  // -1 leaves the key out
  bool appendable = false;
};
// The answers of the drive's successive status copies; the last one repeats.
// Until this is called a drive holds a pressed disc (present, not blank).
void setOpticalDriveStatuses(const std::string& path, const std::vector<OpticalDriveStatus>& statuses);
// The same for every drive without statuses of its own, such as one whose disc
// is handled the moment it arrives.
void setDefaultOpticalDriveStatuses(const std::vector<OpticalDriveStatus>& statuses);
// While set, another process holds the drive exclusively.
void setOpticalDriveHeldElsewhere(const std::string& path, bool held);
// Ejects of the drive fail with `status` (0: they succeed again).
void failOpticalDriveEjects(const std::string& path, int32_t status);

struct OpticalDriveActivity {
  unsigned devicesMade = 0;      // drive objects handed out
  unsigned devicesReleased = 0;  // drive objects freed by their last release
  unsigned statusCopies = 0;
  unsigned exclusiveAcquired = 0;
  unsigned exclusiveReleased = 0;
  unsigned ejects = 0;  // successful ejects
};
OpticalDriveActivity opticalDriveActivity(const std::string& path);
// Forgets every script and count.
void resetOpticalDrives();

}  // namespace qvp_platform
