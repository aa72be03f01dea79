#include "fsevent/FsEventCallbacks.h"

#include "fsevent/FsEvent.h"

namespace qvp {

FsEventCallbacks::FsEventCallbacks(DevicesList& devices, EventsLog& eventsLog, OptionsStore& options,
                                   QvpContext& context, TransferQuota& quota)
    : devices_(devices),
      eventsLog_(eventsLog),
      options_(options),
      context_(context),
      quota_(quota),
      shadower_(new FileShadower(context)) {}

FsEventCallbacks::~FsEventCallbacks() = default;

const QvpDevice* FsEventCallbacks::fastFilter(int deviceNumber, const std::string& path) {
  (void)path;
  return isWatchedDevice(deviceNumber);
}

const QvpDevice* FsEventCallbacks::isWatchedDevice(int deviceNumber) {
  (void)deviceNumber;
  return nullptr;
}

bool FsEventCallbacks::dispatchFilter(FsEvent& event) const {
  (void)event;
  return false;
}

bool FsEventCallbacks::isAcceptedExtension(const std::string& excluded, const std::string& path) {
  (void)excluded;
  (void)path;
  return true;
}

bool FsEventCallbacks::handleEvent(const FsEvent& event, const EventParameters* parameters) {
  (void)event;
  (void)parameters;
  return false;
}

void FsEventCallbacks::updateTransfers(const FsEvent& event) { (void)event; }

void FsEventCallbacks::invalidateFastFilter() { filterStale_ = true; }

int FsEventCallbacks::updateOptions() { return 0; }

void FsEventCallbacks::refreshWatchedDevices() {}

}  // namespace qvp
