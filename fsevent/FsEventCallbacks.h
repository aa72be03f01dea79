#pragma once

#include <memory>
#include <utility>

#include "fsevent/FileShadower.h"

namespace qvp {

class DevicesList;
class EventsLog;
class OptionsStore;
class QvpContext;
class TransferQuota;

// What the file-system monitor calls for each traced file event. This build
// traces no file events and shadows no files, so the callbacks only know their
// collaborators.
class FsEventCallbacks {
 public:
  FsEventCallbacks(DevicesList& devices, EventsLog& eventsLog, OptionsStore& options, QvpContext& context,
                   TransferQuota& quota)
      : devices_(devices), eventsLog_(eventsLog), options_(options), context_(context), quota_(quota) {}
  FsEventCallbacks(const FsEventCallbacks&) = delete;
  FsEventCallbacks& operator=(const FsEventCallbacks&) = delete;

  // Reads the tracing settings again after the server changed them. Nothing is
  // traced in this build, so there is nothing to read.
  int updateOptions() { return 0; }
  // Null while no file is shadowed.
  FileShadower* getFileShadower() { return shadower_.get(); }
  void replaceFileShadower(std::unique_ptr<FileShadower> shadower) { shadower_ = std::move(shadower); }

 private:
  DevicesList& devices_;
  EventsLog& eventsLog_;
  OptionsStore& options_;
  QvpContext& context_;
  TransferQuota& quota_;
  std::unique_ptr<FileShadower> shadower_;
};

}  // namespace qvp
