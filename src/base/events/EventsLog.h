#pragma once

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "src/base/events/Event.h"
#include "src/base/events/EventTypes.h"
#include "src/util/NonCopyable.h"
#include "src/util/trusted_devices/DeviceTypes.h"

namespace cf {
class DlpAppServicesInterface;
}

namespace scan_persist {
class IPersistentScanCache;
}

namespace qvp {

class DbConnection;
class DbRowProxy;
class DbStatement;
class DevicesList;
class OptionsStore;
class QvpServerClient;
class RightsList;
class ShadowUploader;
class StateMachine;

// The one record of what the agent enforces or observes: each event becomes one
// row of table `events_log` in the main database, which the server thread later
// notifies, uploads and deletes. Safe from any thread: the type filter has its own
// shared lock, and every statement holds the connection's lock while it lives.
class EventsLog : NonCopyable {
 public:
  // Where the content hash of a traced file is looked up, and how the one wait
  // for a queued hash job is made.
  struct HashSource {
    // Null: the process's discovery cache.
    scan_persist::IPersistentScanCache* cache = nullptr;
    std::function<void(std::chrono::milliseconds)> wait;
  };

  // One row read back for the user's notification.
  struct NotificationRequest {
    long long eventId = 0;
    int eventType = 0;
    int deviceRight = 0;
    std::string eventTime;
    std::string vendorName;
    std::string productName;
    std::string deviceTypeHex;
    std::string vendorIdHex;
    std::string productIdHex;
    std::string serialNumber;
    std::string otpDeviceCode;
    std::string fileName;
    std::string fileType;
    // Only for content threats (types 28 and 29).
    std::string eventData;
    int hideNotif = 0;

    // The device's identity read from its hexadecimal texts.
    DeviceType deviceType() const { return static_cast<DeviceType>(fromHex(deviceTypeHex)); }
    unsigned vendorId() const { return fromHex(vendorIdHex); }
    unsigned productId() const { return fromHex(productIdHex); }
    static unsigned fromHex(const std::string& text) {
      return static_cast<unsigned>(strtoul(text.c_str(), nullptr, 16));
    }
  };

  // One SOAP quick-log document.
  struct QuickLogRequest {
    long long lastEventId = 0;
    std::string body;
    bool ok = false;
  };

  // One row read back for the quick-log upload: the columns as the server gets
  // them (text; NULL reads as empty), and the numbers written in other forms.
  struct QuickLogRow {
    long long eventId = 0;
    int eventType = 0;
    unsigned vendorId = 0;
    unsigned productId = 0;
    std::string eventIdText;
    std::string eventTypeText;
    std::string eventTime;
    std::string deviceType;
    std::string serialNumber;
    std::string vendorName;
    std::string productName;
    std::string computerName;
    std::string userName;
    std::string fileName;
    std::string fileSize;
    std::string fileType;
    std::string deviceSize;
    std::string eventData;
    std::string fileHash;
  };
  using QuickLogRows = std::vector<QuickLogRow>;

  // Rows left new or notified by the previous run are marked failed, so that
  // they are sent again; shadow copies that no row names are removed, so that a
  // row stored later under the same id is never paired with one; the type filter
  // is read from "filter_ql".
  EventsLog(OptionsStore& options, DbConnection& database, DevicesList& devices, StateMachine& stateMachine,
            RightsList& rights, cf::DlpAppServicesInterface& appServices);
  // Stops and deletes the shadow uploader.
  virtual ~EventsLog();

  // Replaces the type filter by the comma-separated list of types to keep. An
  // empty list keeps only type 0, so nothing is recorded until the server sent
  // its list.
  void setEventLogFilters(const std::string& list);

  // The new row id; 0 when the type filter drops the type; -1 when no row was
  // written. Wakes the server thread whenever the type was kept. The row is
  // committed when this returns, unless the caller holds a transaction.
  long long addEvent(const Event& event);
  // Stores the events that the type filter keeps as one unit, committed at its
  // end: every row or none. Their files are hashed first, so the connection's
  // lock is held for the inserts only. Wakes the server thread once. False when
  // the rows were not written. `ids`, when given, gets each event's row id in
  // their order (0 for a type the filter drops; all 0 when nothing was written).
  bool addEvents(const std::vector<Event>& events, std::vector<long long>* ids = nullptr);
  // Records an integrity failure (type 35): `itemAndDetail` is "item|detail",
  // what is missing or wrong and why. As addEvent otherwise.
  long long addIntegrityFailure(const std::string& itemAndDetail);
  // Whether a row of this event carries the MD5 of its file.
  bool shouldSendHashForEvent(const Event& event) const;

  // Rows not yet sent; `where` ("WHERE ...") narrows them. 0 when the count
  // cannot be read.
  long long getLogItemsCount(const std::string& where);
  // Deletes the rows `where` (" WHERE ...") selects; every row when it is empty.
  // The text is the caller's own, never outside input.
  void deleteDbLogs(const std::string& where);
  // Deletes the oldest rows while the log is above "locallogsize" megabytes; a
  // value below 1 counts as 1.
  void pruneLogs();

  // Starts the console user's notifier application when it is not running and
  // its signature is the maker's.
  void startQvpNotifierIfNotRunning();

  // The shadow uploader sends copies of shadowed files with its own copy of the
  // server client. Creating one replaces the one before; a null client leaves
  // none. Destroying waits for a running pass to stop between transfers.
  void createShadowUploader(QvpServerClient* client);
  void destroyShadowUploader();
  // Whether an uploader exists.
  bool shadowUploaderRequested() const;

  // Starts the encrypted-USB application of a device just remounted by the
  // rights deployment: the device's one volume gets a genuine copy of the
  // application (copied from the agent's when needed) and is deployed. False when
  // the volume is missing or not alone, or no genuine application is on it.
  bool tovmiraManualStart(const QvpDevice* device);

  // Notification and upload, run by the server thread: one notification pass,
  // then one batch of notified rows uploaded as quick logs. Returns the number of
  // rows in the batch; `pending` becomes that number when the batch was full.
  int processEvents(QvpServerClient* client, int& pending);
  // Re-sends up to five batches of rows in `state` (the logs-upload thread passes
  // EVENT_STATE_FAILED), then wakes the shadow uploader, whose pass deletes the
  // sent rows, or without one deletes them itself. Always true.
  bool uploadLog(QvpServerClient* client, EventState state, const std::atomic<bool>& stop);
  // Shows new rows to the user and acts on device events; the number notified.
  int processUserNotificationEvents(int limit);
  // Uploads one batch of rows in state 3 when `state` is 3, else in state 1, and
  // marks them sent or failed; `ok` tells which. The number of rows in the batch.
  int processQuickLogEvents(QvpServerClient* client, int limit, bool& ok, EventState state);
  // Deletes sent rows up to `maxId` (0: all); `keepShadowing` keeps the rows whose
  // file copies the shadow uploader still needs.
  static bool removeProcessedEvents(DbConnection& db, bool keepShadowing, long long maxId);
  // The id the server knows a row by, unique over every computer: the
  // database's random instance id plus the row id, in decimal.
  static std::string logIdText(const std::string& instanceId, long long eventId);

  // Steps of the above.
  void localNotify(const NotificationRequest& request);
  void SendToNotifier(const NotificationRequest& request);
  void buildNotificationRequest(DbRowProxy row, NotificationRequest& request);
  // Puts the rows [first, last) into one SOAP document; appends each id and ","
  // to `idList` and counts the rows in `count`.
  void buildQuickLogRequest(QuickLogRows::const_iterator first, QuickLogRows::const_iterator last,
                            QuickLogRequest& request, std::string& idList, int& count);
  // Sends the rows as one JSON document to the alternative log endpoint; false
  // when none is set or the server did not accept them. Appends to `idList` and
  // counts as above.
  bool doJsonLogRequest(const QuickLogRows& rows, std::string& idList, int& count, QvpServerClient* client);
  // Sends each document as request "Qlog"; true when the server accepted any.
  bool sendQuickLogRequests(std::vector<QuickLogRequest>& requests, QvpServerClient* client);

  // Device steps of the local notification that keep the file-authorization
  // extension's mount entries of encrypted-USB, allowed and custom-policy
  // volumes (tests override them to follow the calls).
  virtual void refreshNoCapDevices();
  virtual void updateCustomCapDevices(const NotificationRequest& request, unsigned policyId);
  virtual void findUnmountedDevices();
  // A connected storage device with right 1 that carries the encrypted-USB
  // application gets the application's settings and has its offline log
  // collected. False when the device, its volume or the application is missing.
  virtual bool writeTovmiraSettings(const NotificationRequest& request);
  // A device with right 101 or 102 (trusted only with the application): on
  // connection its one volume gets a genuine application and is deployed, or the
  // device is unmounted; on disconnection or disabling its volume is forgotten.
  virtual bool writeTovmiraSettingsForTD1(const NotificationRequest& request);
  virtual bool writeAllowedDevsSettings(const NotificationRequest& request);

  // Mount entries of the file-authorization extension: "<mount path>\t0000\t0001"
  // for an encrypted-USB volume, "...\t0002" for an allowed one, sent with their
  // NUL through its add and remove options. Failures are logged only; an entry
  // whose mount path holds a tab or line break is refused (logged, not sent).
  static void SetMountedTovmiraDevs(const char* mountPath);
  static void UnsetMountedTovmiraDevs(const char* mountPath);
  static void SetMountedAllowedDevs(const char* mountPath);
  static void UnsetMountedAllowedDevs(const char* mountPath);
  // Network-share entries, as the share manager built them, refused as above.
  void updateNetShareRightsInDriver(const std::vector<std::string>& added, const std::vector<std::string>& removed);
  // Replaces the allowed list by the volumes of the connected devices with
  // rights 1, 301 and 1000 and tells the extension about each.
  void findMountedAllowedDevs();
  // Whether `path` lies below the mount path of an allowed device's volume.
  bool isAllowedDeviceFile(const std::string& path) const;
  // The pause while a device's mount points are not there yet (1 s);
  // replaceable so that tests do not sleep.
  void setMountPointWait(const std::function<void(unsigned seconds)>& wait) { mountPointWait_ = wait; }

  // Encrypted-USB application on a device's volume `mountPoint`. Nothing on the
  // device is reached through a symbolic link: such names are left alone. A
  // `device` below is the caller's own copy of the registry's record
  // (DevicesList::recordWithMountPoints): these run without the registry's lock.
  // Writes the application's settings file (only keys whose value changes).
  void writeTovmiraSettings(const char* mountPoint);
  // Whether the volume is the agent's to configure: it names no server, or this
  // agent's server.
  bool shouldWriteTovmiraSettings(const char* mountPoint);
  // Copies the agent's copy of the application onto the volume when the volume
  // has none, has one that is not genuine, or (with "tv.upgrade") an older build
  // of the agent's server; records event 38 or 39 for a copy. `present` tells
  // whether a usable application is there afterwards.
  void copyTovmira(bool& present, const std::string& app, const std::string& mountPoint, QvpDevice& device);
  // Hands the volume to the file-authorization extension as the application's,
  // writes the settings and the list of volumes the application blocks, and asks
  // the notifier to start the application as the console user.
  void deployTovmira(const std::string& app, const std::string& mountPoint, QvpDevice& device);
  // Unmounts every volume of the device: up to seven attempts, each asking the
  // disk arbitration, a forced diskutil unmount and a diskutil eject for each
  // of its BSD names and waiting for the answers. False (ERROR) when a volume
  // stays mounted.
  bool unmountDevice(QvpDevice& device);
  // The longest wait for the answers of one unmount attempt (2 s); tests shorten it.
  void setUnmountAttemptWait(double seconds) { unmountAttemptWaitSeconds_ = seconds; }

  void setHashSource(const HashSource& source) { hashSource_ = source; }
  const std::string& instanceId() const { return instanceId_; }
  OptionsStore& options() const { return options_; }

 private:
  // The registry's record of the request's device; null, with an ERROR line,
  // when there is none.
  QvpDevice* requestedDevice(const NotificationRequest& request);
  // The rights whose volumes the file-authorization extension treats as allowed.
  static bool isAllowedVolumeRight(int right);
  bool isKeptType(EventType type) const;
  // The hexadecimal digest of the event's file, when its row carries one: read
  // from the event's descriptor when the file may be read only through it, and
  // then only up to a bound. A content finding's is the one its scan gave, or
  // none: no file is read for it.
  std::string fileHashFor(const Event& event) const;
  // Inserts the row of a kept event whose file hash is known: its id, or -1 when
  // it was not written. `prepared` tells whether the statement could be made.
  long long insertRow(const Event& event, const std::string& hash, bool& prepared);
  // At most `limit` rows in `state`, oldest first. The statement is closed before
  // the rows are sent, so no transfer holds the connection's lock.
  QuickLogRows selectQuickLogRows(int limit, EventState state);
  // Rows per upload batch ("max_logs_per_request", 100 when below 1).
  int maxLogsPerRequest() const;

  OptionsStore& options_;
  DbConnection& database_;
  DevicesList& devices_;
  StateMachine& stateMachine_;
  RightsList& rights_;
  cf::DlpAppServicesInterface& appServices_;
  std::string instanceId_;
  mutable std::shared_mutex filterLock_;
  std::vector<int> eventFilter_;
  HashSource hashSource_;
  // Replaced by the thread that (re)connects, triggered by the logs-upload thread.
  mutable std::mutex shadowUploaderLock_;
  std::unique_ptr<ShadowUploader> shadowUploader_;
  // The volumes told to the file-authorization extension. Lock order: the device
  // registry's lock before this one. Held for the lists and the extension's
  // entries only, never across I/O on a device: the content scanners wait for it.
  mutable std::mutex mountListsLock_;
  std::vector<std::string> mountedTovmiraDevs_;
  std::vector<std::string> allowedMountedDevs_;
  double unmountAttemptWaitSeconds_ = 2;
  std::function<void(unsigned seconds)> mountPointWait_ = [](unsigned seconds) {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
  };
};

}  // namespace qvp
