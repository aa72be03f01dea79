#include "fsevent/FsEventCallbacks.h"

#include <libproc.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include "app/DevicesList.h"
#include "app/QvpDevice.h"
#include "fsevent/FsEvent.h"
#include "src/base/events/Event.h"
#include "src/base/events/EventTypes.h"
#include "src/base/events/EventsLog.h"
#include "src/base/TovmiraDeviceFiles.h"
#include "app/ExcludedExtensions.h"
#include "src/dlp/cap/scanners/TransferQuota.h"
#include "src/util/InstanceIds.h"
#include "src/util/Logger.h"
#include "src/util/OptionsStore.h"
#include "src/util/PlatformRoot.h"
#include "src/util/StringUtils.h"

namespace qvp {

namespace {

const char SYSTEM_VOLUME[] = "/System";
// The data volume's firmlink: "<this>/Volumes/X" is the same volume as "/Volumes/X".
const char FIRMLINKED_DATA[] = "/System/Volumes/Data";
const char FIRMLINKED_VOLUMES[] = "/System/Volumes/Data/Volumes/";
const char EXTERNAL_VOLUMES[] = "/Volumes/";
const char SPARSE_BUNDLE_SUFFIX[] = ".sparsebundle";
const char BACKUP_DAEMON[] = "/System/Library/CoreServices/backupd.bundle/Contents/Resources/backupd";
const char DISK_IMAGES_HELPER[] =
    "/System/Library/PrivateFrameworks/DiskImages.framework/Versions/A/Resources/diskimages-helper";

// Folders and files at the root of a volume that the system's indexing and the
// encrypted-USB application write; events on them are never the user's.
const char* const IGNORED_VOLUME_ENTRIES[] = {
    "/.fseventsd",  "/.Spotlight-V", "/.Encrypted Data/",       "/.Tovmira Settings/",
    "/Tovmira.exe", "/Tovmira.app/", "/.Metadata/metadata.txt",
};
const char METADATA_FOLDER[] = "/.Metadata/";
const char SPOTLIGHT_SUFFIX[] = "-Spotlight";
// The other producers' code for a file written to a device.
const EventType FILE_WRITTEN = 7;

// A hidden Spotlight store ("/.<something>-Spotlight").
bool isSpotlightFile(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 >= path.size()) return false;
  return path[slash + 1] == '.' && path.size() > 10 && str::endsWith(path, SPOTLIGHT_SUFFIX);
}

// Whether the text after a volume's mount point names the system's or the
// encrypted-USB application's own files.
bool isIgnoredVolumeEntry(const std::string& path, size_t at) {
  for (const char* entry : IGNORED_VOLUME_ENTRIES) {
    if (str::startsWith(path, entry, at)) return true;
  }
  return str::startsWith(path, METADATA_FOLDER, at) &&
         str::startsWith(path, tovmira_files::BLOCK_LIST_FILE, at + strlen(METADATA_FOLDER));
}

// The path as the mount table names it: the firmlinked form of an external
// volume's path becomes its "/Volumes/..." form.
std::string mountTablePath(const std::string& path) {
  if (!str::startsWith(path, platformPath(FIRMLINKED_VOLUMES).c_str())) return path;
  return platformPath(path.substr(platformPath(FIRMLINKED_DATA).length()));
}

// Stands for every mounted network share in the device filter. Made once and
// never freed: the filter of any agent may hand it out at any time.
const QvpDevice* networkSharePlaceholder() {
  static const QvpDevice* placeholder = [] {
    QvpDevice* device = new QvpDevice();
    device->setDeviceType(DEVICE_TYPE_NETWORK_SHARE);
    return device;
  }();
  return placeholder;
}

}  // namespace

FsEventCallbacks::FsEventCallbacks(DevicesList& devices, EventsLog& eventsLog, OptionsStore& options,
                                   QvpContext& context, TransferQuota& quota)
    : devices_(devices),
      eventsLog_(eventsLog),
      options_(options),
      context_(context),
      quota_(quota),
      shadower_(new FileShadower(context)) {
  struct stat info;
  if (stat(platformPath(SYSTEM_VOLUME).c_str(), &info) == 0) {
    systemDevice_ = static_cast<int>(info.st_dev);
  } else {
    const int error = errno;
    QLOG_ERROR("Failed to stat system disk device. errno: %d, %s", error, strerror(error));
  }
  updateOptions();
}

FsEventCallbacks::~FsEventCallbacks() = default;

const QvpDevice* FsEventCallbacks::fastFilter(int deviceNumber, const std::string& path) {
  if (deviceNumber == systemDevice_) return nullptr;
  std::lock_guard<RecursiveMutex> guard(lock_);
  const WatchedVolume* volume = watchedVolume(deviceNumber);
  if (volume == nullptr) return nullptr;

  const std::string onVolume = mountTablePath(path);
  for (const std::string& mountPoint : volume->mountPoints) {
    if (!str::startsWith(onVolume, mountPoint.c_str())) continue;
    if (isIgnoredVolumeEntry(onVolume, mountPoint.size()) || isSpotlightFile(path)) return nullptr;
  }
  return volume->device;
}

const QvpDevice* FsEventCallbacks::isWatchedDevice(int deviceNumber) {
  std::lock_guard<RecursiveMutex> guard(lock_);
  const WatchedVolume* volume = watchedVolume(deviceNumber);
  return volume != nullptr ? volume->device : nullptr;
}

const FsEventCallbacks::WatchedVolume* FsEventCallbacks::watchedVolume(int deviceNumber) {
  if (filterStale_) refreshWatchedDevices();
  const auto found = devFilter_.find(deviceNumber);
  return found != devFilter_.end() ? &found->second : nullptr;
}

void FsEventCallbacks::refreshWatchedDevices() {
  std::lock_guard<RecursiveMutex> guard(lock_);
  // Cleared first: an invalidation while the filter is being built asks for
  // another build.
  filterStale_ = false;
  std::map<int, const QvpDevice*> watched;
  devices_.getDevFilter(watched);
  devFilter_.clear();
  {
    std::lock_guard<RecursiveMutex> registryGuard(devices_.getLock());
    for (const auto& entry : watched) {
      WatchedVolume& volume = devFilter_[entry.first];
      volume.device = entry.second;
      // The registry owns its records; their mount-point cache is filled on
      // first use, under the registry's lock.
      volume.mountPoints = const_cast<QvpDevice*>(entry.second)->getMountPoint(false);
    }
  }
  if (options_.getOptionInt("mode.nstracing", 0) != 0 || options_.getOptionInt("cap_ns_scanning", 0) != 0) {
    // The share manager keeps its list current; reading it afresh here would
    // hide a mount change from the manager's own change detection.
    for (int32_t share : devices_.getMountedNetShareDevs(false)) {
      devFilter_.emplace(static_cast<int>(share), WatchedVolume{networkSharePlaceholder(), {}});
    }
  }
  QLOG_INFO("Refreshed watched devices. %zu devices to watch.", devFilter_.size());
}

void FsEventCallbacks::invalidateFastFilter() {
  QLOG_DEBUG("Invalidating device filter.");
  filterStale_ = true;
}

bool FsEventCallbacks::dispatchFilter(FsEvent& event) const {
  const bool tracing = isTracingOn(options_, event);
  if (tracing) {
    std::string excluded;
    options_.getOptionString("exclude.filetrace.extensions", excluded, "");
    if (!isAcceptedExtension(excluded, event.path)) {
      QLOG_DEBUG("File '%s' is excluded from tracing", event.path.c_str());
      return false;
    }
  }
  if (externalDiskTracing_ != 0) return tracing;
  if (isTimeMachineBackup(event)) return false;
  return tracing;
}

bool FsEventCallbacks::isTimeMachineBackup(const FsEvent& event) const {
  if (!str::startsWith(event.path, platformPath(EXTERNAL_VOLUMES).c_str())) return false;
  if (sparseBundleName_.empty()) {
    std::string computer;
    InstanceIds().getComputerName(options_, computer, false);
    sparseBundleName_ = computer + SPARSE_BUNDLE_SUFFIX;
  }
  if (event.path.find(sparseBundleName_) == std::string::npos) return false;

  char executable[PROC_PIDPATHINFO_MAXSIZE];
  if (proc_pidpath(event.processId, executable, sizeof(executable)) > 0) {
    if (platformPath(BACKUP_DAEMON) != executable && platformPath(DISK_IMAGES_HELPER) != executable) return false;
    timeMachinePid_ = event.processId;
    return true;
  }
  // The backup's last writes are often read after its process has gone.
  return errno == ESRCH && event.processId == timeMachinePid_;
}

bool FsEventCallbacks::isTracingOn(const OptionsStore& options, const FsEvent& event) {
  const bool networkShare = event.device != nullptr && event.device->getDeviceType() == DEVICE_TYPE_NETWORK_SHARE;
  return options.getOptionInt(networkShare ? "mode.nstracing" : "mode.tracing", 0) != 0;
}

bool FsEventCallbacks::isAcceptedExtension(const std::string& excluded, const std::string& path) {
  return !cf::isExcludedExtension(excluded, path);
}

bool FsEventCallbacks::handleEvent(const FsEvent& event, const EventParameters* parameters) {
  updateTransfers(event);
  const long long row = eventsLog_.addEvent(Event(&event, parameters));
  if (row <= 0) return false;
  if (shadower_) shadower_->handleFile(event, row);
  return true;
}

void FsEventCallbacks::updateTransfers(const FsEvent& event) {
  // Writes count; renames and deletes move nothing off the computer.
  if (event.device == nullptr || (event.eventType != EVENT_FILE_MODIFIED && event.eventType != FILE_WRITTEN)) return;
  TransferType transfer;
  if (options_.getOptionInt("use.filetransfer.pols", 0) == 1) {
    transfer = TRANSFER_FILES;
  } else if (options_.getOptionInt("use.datatransfer.pols", 0) == 1) {
    transfer = TRANSFER_BYTES;
  } else {
    return;
  }
  DataType data;
  switch (event.device->getDeviceType()) {
    case DEVICE_TYPE_USB_STORAGE:
    case DEVICE_TYPE_INTERNAL_CARD_READER:
      data = DATA_USB_STORAGE;
      break;
    case DEVICE_TYPE_NETWORK_SHARE:
      data = DATA_NETWORK_SHARE;
      break;
    default:
      data = DATA_OTHER_DEVICE;
      break;
  }
  quota_.updateTransferredData(transfer, data, event.getFileSize());
}

int FsEventCallbacks::updateOptions() {
  externalDiskTracing_ = options_.getOptionInt("mode.esatatracing", 0);
  return 0;
}

}  // namespace qvp
