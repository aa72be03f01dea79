#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fsevent/FileShadower.h"
#include "src/util/Mutex.h"
#include "src/util/NonCopyable.h"

namespace qvp {

class DevicesList;
class EventParameters;
class EventsLog;
class FsEvent;
class OptionsStore;
class QvpContext;
class QvpDevice;
class TransferQuota;

// Decides which file events are recorded and records them: the fast filter (on
// the monitor's reader thread) maps an event's volume to a watched device and
// drops the agent's and the system's own files; the dispatch filter applies the
// tracing settings; handleEvent counts the transfer, writes the events-log row and
// hands the file to the shadower.
//
// Lock order: this object's lock before the device registry's.
class FsEventCallbacks : NonCopyable {
 public:
  FsEventCallbacks(DevicesList& devices, EventsLog& eventsLog, OptionsStore& options, QvpContext& context,
                   TransferQuota& quota);
  ~FsEventCallbacks();

  // The watched device of an event on volume `deviceNumber` at `path`, or null
  // when the event is not to be traced.
  const QvpDevice* fastFilter(int deviceNumber, const std::string& path);
  // The watched device of a volume, rebuilding the filter first when stale.
  const QvpDevice* isWatchedDevice(int deviceNumber);
  // Whether the event is to be recorded.
  bool dispatchFilter(FsEvent& event) const;
  // False when the path's extension is in `excluded` (each extension with its
  // dot, followed by ';', lower case); "*" accepts every path.
  static bool isAcceptedExtension(const std::string& excluded, const std::string& path);
  // Whether file tracing is on for the event's device: `mode.nstracing` for a
  // network share, `mode.tracing` for any other device or none.
  static bool isTracingOn(const OptionsStore& options, const FsEvent& event);
  // Records the event; true when an events-log row was written.
  bool handleEvent(const FsEvent& event, const EventParameters* parameters);
  // Counts the event's file towards the transfer limits.
  void updateTransfers(const FsEvent& event);

  // The filter is rebuilt before the next lookup.
  void invalidateFastFilter();
  // Reads the tracing settings again after the server changed them.
  int updateOptions();
  FileShadower* getFileShadower() { return shadower_.get(); }
  // Replaces the shadower (tests record what it is handed).
  void replaceFileShadower(std::unique_ptr<FileShadower> shadower) { shadower_ = std::move(shadower); }
  // Rebuilds the device filter now.
  void refreshWatchedDevices();

 private:
  // A watched volume: its device and the device's mount points as they were when
  // the filter was built, so that the reader thread never reads a record that
  // the registry may be changing.
  struct WatchedVolume {
    const QvpDevice* device = nullptr;
    std::vector<std::string> mountPoints;
  };

  DevicesList& devices_;
  EventsLog& eventsLog_;
  OptionsStore& options_;
  QvpContext& context_;
  TransferQuota& quota_;
  std::unique_ptr<FileShadower> shadower_;

  RecursiveMutex lock_;  // guards devFilter_
  std::map<int, WatchedVolume> devFilter_;
  std::atomic<bool> filterStale_{true};
  int systemDevice_ = 0;
  std::atomic<int> externalDiskTracing_{0};

  // The Time Machine exception's state. Only the dispatcher thread uses it; it
  // belongs to the object rather than the process so that separate agents (as
  // in tests) do not share it.
  mutable std::string sparseBundleName_;  // the computer name + ".sparsebundle"
  mutable int timeMachinePid_ = 0;        // the last Time Machine process seen

  // The filter's entry for a volume, rebuilding first when stale; null when
  // not watched. Called with lock_ held, for as long as the entry is used.
  const WatchedVolume* watchedVolume(int deviceNumber);
  // Whether the event is a write of the Time Machine backup into this
  // computer's sparse bundle on an external volume.
  bool isTimeMachineBackup(const FsEvent& event) const;
};

}  // namespace qvp
