#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/DeviceString.h"
#include "app/QvpDevice.h"
#include "src/util/Mutex.h"
#include "src/util/NonCopyable.h"
#include "src/util/trusted_devices/DeviceRights.h"
#include "src/util/trusted_devices/DeviceTypes.h"

namespace qvp {

class DbConnection;
class DeviceEventData;
class EventParameters;
class EventsLog;
class FsEvent;
class FsEventCallbacks;
class FileSystemMonitor;
class NetworkShareManager;

// The registry of every device this computer has ever shown the agent: one record
// per identity (type, vendor id, product id, serial), kept in memory and in the
// table `devices`. Records are never removed while the agent runs; events, deploy
// jobs and the tracing filter keep borrowed pointers to them.
//
// Lock order, everywhere in the daemon:
//   - the file-tracing callbacks' lock before the registry's lock;
//   - the registry's lock before the rights list's lock;
//   - the registry's lock before the events log's mount-list lock.
// Events are written while the registry's lock is held. The database
// connection's own lock is always taken last. Nothing reaches a device's files
// or the network while holding the registry's lock: a user's volume can make any
// file operation wait for good, and every device event, rights deployment and
// scanner lookup waits for the lock. Such work copies what it needs from the
// record (recordWithMountPoints) and lets the lock go first.
//
// The members meant for any thread are declared volatile and take the lock
// themselves; callers that walk the records hold getLock() for the whole walk.
class DevicesList : NonCopyable {
 public:
  using Devices = std::vector<QvpDevice*>;
  using const_iterator = Devices::const_iterator;

  // Loads the stored records at once.
  DevicesList(DbConnection& db, NetworkShareManager& netShares);
  virtual ~DevicesList();

  // Reads every row of `devices`; true when every row was a valid record. A
  // read that fails part way adds no device (false, logged).
  bool load();
  // Replaces the stored rows with the records, all or nothing; true when every
  // record was written. A failed save leaves the stored rows as they were, and
  // so does a save after a load that could not read them whole (the records
  // are then not all there are; false, logged).
  bool save();

  // The registered record with the same identity, or null.
  QvpDevice* findDevice(const QvpDevice& device) volatile;
  // The record with exactly these four values (serial byte for byte), or null.
  QvpDevice* findDevice(DeviceType type, unsigned vendorId, unsigned productId, const std::string& serial) const;
  // The first record, in list order, one of whose mount points is a text prefix of
  // `path`; null for an empty path.
  QvpDevice* deviceForFile(const std::string& path) const;
  // The first record whose offline-password device code is `code`; null for "".
  QvpDevice* getDeviceForOtpCode(const std::string& code) const;
  // The mount points of `record` (looked up again when `refresh`) and, in
  // `copy`, the record as it is with them, both read under the lock: work on the
  // device's files runs on the copy without holding the lock.
  std::vector<std::string> recordWithMountPoints(QvpDevice& record, bool refresh, QvpDevice& copy);

  // Applies one connect or disconnect.
  void updateConnected(const DeviceString& line, bool connected, EventsLog& log, bool alwaysGenerateEvent) volatile;
  // Applies a list of connected devices; a full list (not `partial`) also
  // disconnects the connected records of `types` that it does not name.
  void updateConnected(const DeviceStrings& lines, EventsLog& log, const std::set<DeviceType>& types,
                       bool partial) volatile;
  // Writes the enabled (3), disabled (4) or trusted (10) event the record's right
  // calls for, or none.
  void createEnabledDisabledEvent(EventsLog& log, const QvpDevice* device) volatile;

  // Whether the device's trusted-device level meets the level its right requires.
  static bool shouldTrustDevice(DeviceRight right, const QvpDevice& device);
  // The same by identity; `actual` and `required` (when given) receive the levels.
  // Rights without a level requirement give false and leave them untouched.
  static bool shouldTrustDevice(DeviceRight right, DeviceType type, unsigned vendorId, unsigned productId,
                                int* actual, int* required);

  // Entry point of device events from every listener.
  static void connectedDevicesEventHandler(DeviceEventData* data);

  RecursiveMutex& getLock() volatile;
  // The bounds of the records; hold getLock() while walking between them.
  const_iterator begin() volatile;
  const_iterator end() volatile;

  // Pairs the records with the BSD names of the active controlled media, as the
  // kernel extension lists them; true on success.
  bool refreshBsdNames(std::vector<QvpDevice*>* paired);
  // Pairs the records with the given media lines (device line, tab, BSD name,
  // optionally "\tWhole"); unknown devices become new records.
  void pairBsdNames(DeviceStrings lines, std::vector<QvpDevice*>* paired);
  // Volume device number -> device for file tracing; the first record wins.
  void getDevFilter(std::map<int, const QvpDevice*>& out);

  // The file-system monitor, which the registry owns: started once with the
  // tracing callbacks, asked to stop, joined (no exit value: null).
  bool startFileSystemMonitor(FsEventCallbacks* callbacks);
  void stopFileSystemMonitor();
  void* joinFileSystemMonitor();
  // The monitor's device filter is rebuilt before its next lookup.
  void invalidateFsMonDevFilter();
  // The connected device that holds `path` (below one of its mount points, as
  // whole names) when that mount point holds the encrypted-USB application's
  // bundle "Tovmira.app" as a real folder, not a link; null, with a WARN line,
  // otherwise. Only such a device's files are the application's to report.
  const QvpDevice* tovmira2Device(const std::string& path);
  // Traces a file event that the encrypted-USB application reported on `device`
  // (found by tovmira2Device): the callbacks' result, 0 when no monitor was
  // started.
  int tovmira2Event(FsEvent& event, const QvpDevice& device, const EventParameters* params);
  // The mount point of the registered record `device` that holds `path` (as
  // whole names, without ".."); empty when none does.
  std::string mountPointHolding(const QvpDevice& device, const std::string& path) const;

  // Appends the mount points of connected records with `right`; DEVICE_RIGHT_ANY
  // selects every right.
  void getCurrentMountedDevs(std::vector<std::string>& out, DeviceRight right);

  // The share that holds `path`; false, `share` untouched, when none does.
  bool getNetworkShareForFile(const std::string& path, std::string& share) const;
  // The device numbers of the mounted shares, read again first when `refresh`.
  std::set<int32_t> getMountedNetShareDevs(bool refresh) const;

 private:
  DevicesList& unqualified() volatile { return const_cast<DevicesList&>(*this); }
  QvpDevice* findRegistered(const QvpDevice& device) const;

  Devices devices_;
  // The last load failed part way: the stored rows are more than the records.
  bool storedUnread_ = false;
  DbConnection& db_;
  mutable RecursiveMutex lock_;  // guards devices_ and every record in it
  std::atomic<bool> bsdNamesStale_{true};
  NetworkShareManager& netShares_;
  std::unique_ptr<FileSystemMonitor> fsMonitor_;
};

}  // namespace qvp
