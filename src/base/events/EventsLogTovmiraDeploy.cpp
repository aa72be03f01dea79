#include <curl/curl.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "app/DevicesList.h"
#include "app/KextDeviceTypes.h"
#include "app/QvpDevice.h"
#include "app/Tovmira2LocalLog.h"
#include "app/TovmiraSignature.h"
#include "src/base/events/Event.h"
#include "src/base/events/EventsLog.h"
#include "src/base/server/HttpDownload.h"
#include "src/base/ipc/IpcServer.h"
#include "src/base/rights/RightsList.h"
#include "src/base/TovmiraDeviceFiles.h"
#include "src/util/FileUtil.h"
#include "src/util/Logger.h"
#include "src/util/SafeOpen.h"
#include "src/util/OptionsStore.h"
#include "src/util/SettingsFiles.h"
#include "src/util/TempFiles.h"

// The encrypted-USB application on devices trusted only with it (rights 101 and
// 102): the application is copied onto the device when needed, checked,
// deployed (extension entry, block list, start through the notifier) or the
// device is unmounted.

namespace qvp {

namespace {

const char INFO_PLIST[] = "/Contents/Info.plist";
const long METADATA_DOWNLOAD_TIME_OUT_SECONDS = 30;
// The application build whose copies the agent replaces by newer ones.
const long UPGRADABLE_SPECIAL_BUILD = 27;
const int MOUNT_POINT_RETRIES = 2;

bool contains(const std::vector<std::string>& list, const std::string& text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

std::string inFolder(const std::string& folder, const char* name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The serial is the device's text: it reaches the download service as one
// query value.
std::string percentEncoded(const std::string& text) {
  char* encoded = curl_easy_escape(nullptr, text.c_str(), static_cast<int>(text.size()));
  if (encoded == nullptr) return "";
  std::string result(encoded);
  curl_free(encoded);
  return result;
}

// The start command is read by a shell as the console user: a path that could
// end its quoting or break its line is never sent.
bool isQuotablePath(const std::string& path) {
  for (const char c : path) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '\'' || byte < 0x20 || byte == 0x7f) return false;
  }
  return true;
}

// The device's own application reports this build and version.
bool readDeviceBundleSetting(const std::string& app, const char* key, std::string& value) {
  const std::string contents = app + "/Contents";
  const std::string plist = app + INFO_PLIST;
  if (!file_util::pathIsDirectory(contents.c_str()) || !file_util::isRegularFile(plist.c_str())) return false;
  return findSettingInPlistFile(key, plist, value);
}

// Every mounted volume of the computer whose device is not fully allowed, one a
// line (none after the mount table's last entry). Only the lookups hold the
// registry's lock (before the rights list's); the mount table is read first.
std::string blockedVolumes(DevicesList& devices, const RightsList& rights) {
  std::vector<std::string> mounted;
  struct statfs* mounts = nullptr;
  const int count = getmntinfo(&mounts, MNT_WAIT);
  for (int i = 0; i < count; ++i) mounted.emplace_back(mounts[i].f_mntonname);

  std::string blocked;
  std::lock_guard<RecursiveMutex> registryGuard(devices.getLock());
  for (size_t i = 0; i < mounted.size(); ++i) {
    const QvpDevice* holder = devices.deviceForFile(mounted[i]);
    if (holder == nullptr) continue;
    const DeviceRight right = rights.rightForDevice(holder->getDeviceType(), holder->getVendorId(),
                                                    holder->getProductId(), holder->getSerialNumber().c_str());
    if (right == DEVICE_RIGHT_ALLOW) continue;
    QLOG_DEBUG("TV2 will block %s", mounted[i].c_str());
    blocked += mounted[i];
    if (i + 1 != mounted.size()) blocked += "\n";
  }
  return blocked;
}

}  // namespace

bool EventsLog::writeTovmiraSettingsForTD1(const NotificationRequest& request) {
  if (!isRemovableDiskType(request.deviceType())) return false;
  QvpDevice* record = requestedDevice(request);
  if (record == nullptr) return false;
  const bool goes = request.eventType == EVENT_DEVICE_DISCONNECTED || request.eventType == EVENT_DEVICE_DISABLED;
  if (!goes) mountPointWait_(1);
  // The registry is held only to read the record. The waits, the device's
  // files, the download, the unmount and the notifier go on a copy of it with
  // the lock let go: a slow or hostile device must not hold up every other
  // device event, rights deployment and scanner lookup.
  devices_.refreshBsdNames(nullptr);
  QvpDevice device;
  if (!goes) {
    for (int retry = 0; devices_.recordWithMountPoints(*record, true, device).empty() && retry < MOUNT_POINT_RETRIES;
         ++retry) {
      QLOG_DEBUG("mount point not found, sleeping for 2 seconds");
      mountPointWait_(2);
    }
    mountPointWait_(1);
  }
  const std::vector<std::string> mountPoints = devices_.recordWithMountPoints(*record, true, device);
  if (mountPoints.empty()) {
    QLOG_ERROR("Failed to get mount point!");
    SendToNotifier(request);
    return false;
  }
  if (mountPoints.size() > 1) {
    unmountDevice(device);
    QLOG_DEBUG("Device with multiple partitions, TD1 disabled");
    SendToNotifier(request);
    return true;
  }
  const std::string& mountPoint = mountPoints.front();

  if (goes) {
    QLOG_DEBUG("UnsetMountedTovmiraDevs called");
    UnsetMountedTovmiraDevs(mountPoint.c_str());
    {
      std::lock_guard<std::mutex> guard(mountListsLock_);
      const auto found = std::find(mountedTovmiraDevs_.begin(), mountedTovmiraDevs_.end(), mountPoint);
      if (found != mountedTovmiraDevs_.end()) {
        mountedTovmiraDevs_.erase(found);
        QLOG_DEBUG("Removing mount point from mountedDevices ...");
      }
    }
    SendToNotifier(request);
    return true;
  }

  const std::string app = tovmira_files::devicePath(mountPoint, tovmira_files::APP);
  if (request.deviceRight == DEVICE_RIGHT_TRUSTED_102) {
    bool present = false;
    copyTovmira(present, app, mountPoint, device);
  }
  // Whatever put it there, only a verified application is deployed.
  bool genuine = false;
  if (file_util::pathIsDirectory(app.c_str())) {
    genuine = isGenuineTovmira(app);
    if (genuine) {
      QLOG_DEBUG("Tovmira.app is signed!");
    } else {
      QLOG_DEBUG("Tovmira.app is not signed!");
    }
  }
  if (!genuine) {
    unmountDevice(device);
    SendToNotifier(request);
    return true;
  }

  QLOG_DEBUG("found Tovmira: %s", app.c_str());
  deployTovmira(app, mountPoint, device);

  // Volumes of earlier devices may have gone without an event of their own.
  std::vector<std::string> mounted;
  devices_.getCurrentMountedDevs(mounted, DEVICE_RIGHT_ANY);
  std::lock_guard<std::mutex> guard(mountListsLock_);
  std::vector<std::string> kept;
  for (const std::string& entry : mountedTovmiraDevs_) {
    if (contains(mounted, entry)) {
      kept.push_back(entry);
    } else {
      UnsetMountedTovmiraDevs(entry.c_str());
    }
  }
  mountedTovmiraDevs_ = kept;
  return true;
}

void EventsLog::copyTovmira(bool& present, const std::string& app, const std::string& mountPoint,
                            QvpDevice& device) {
  present = file_util::pathIsDirectory(app.c_str());
  if (!present) {
    mountPointWait_(1);
    present = file_util::pathIsDirectory(app.c_str());
  }
  if (present && !isGenuineTovmira(app)) {
    QLOG_DEBUG("Tovmira.app is not signed!");
    present = false;
  }
  const bool genuineOnDevice = present;

  if (present && options_.getOptionInt("tv.upgrade", 0) != 0) {
    std::string agentVersion;
    options_.getOptionString("tv.ver", agentVersion, "");
    std::string specialBuild;
    if (readDeviceBundleSetting(app, "SpecialBuild", specialBuild) &&
        strtol(specialBuild.c_str(), nullptr, 10) == UPGRADABLE_SPECIAL_BUILD) {
      std::string deviceVersion;
      if (!readDeviceBundleSetting(app, "CFBundleVersion", deviceVersion)) {
        QLOG_DEBUG("The setting \"CFBundleVersion\" was not found");
      } else {
        QLOG_DEBUG("Current Tovmira version is %s, deviceVersion is %s", agentVersion.c_str(), deviceVersion.c_str());
        if (agentVersion != deviceVersion) {
          present = false;
          QLOG_DEBUG("Tovmira should be updated");
        }
      }
    }
  }
  // An outdated genuine copy of a volume that belongs to another server stays.
  if (genuineOnDevice && !present) {
    present = !shouldWriteTovmiraSettings(mountPoint.c_str());
    if (present) return;
  }
  if (present) return;

  QLOG_DEBUG("No Tovmira on this device, trying to copy it...");
  bool copied = false;
  std::string settings;
  options_.getSettingsBase(settings);
  const std::string agentApp = inFolder(settings, tovmira_files::APP);
  const std::string agentExe = inFolder(settings, tovmira_files::WINDOWS_EXE);
  // Without the agent's copy, whatever the device holds is better than nothing.
  if (!file_util::pathIsDirectory(agentApp.c_str()) || !file_util::isRegularFile(agentExe.c_str())) {
    QLOG_ERROR("The agent's copy of Tovmira is missing in %s", settings.c_str());
  } else {
    std::string address;
    options_.getOptionString("tv.url", address, "");
    char query[256];
    snprintf(query, sizeof(query), "&os=2&file=2&vid=%x&pid=%x&serialNo=%s", device.getVendorId(),
             device.getProductId(), percentEncoded(device.getSerialNumber()).c_str());
    address += query;

    const std::string metadataFolder = tovmira_files::devicePath(mountPoint, tovmira_files::METADATA_FOLDER);
    if (!tovmira_files::exists(metadataFolder)) {
      QLOG_DEBUG("Folder %s does not exist, creating it", metadataFolder.c_str());
      if (tovmira_files::makeSharedFolder(metadataFolder)) {
        QLOG_DEBUG("The metadata folder was successfully created");
      } else {
        const int error = errno;
        QLOG_ERROR("Failed to create metadata folder, error: %d, %s", error, strerror(error));
      }
    }
    QLOG_DEBUG("Downloading file, url: %s and path is %s", address.c_str(), metadataFolder.c_str());
    std::string downloadFolder;
    if (file_util::makeTempDir(nullptr, downloadFolder)) {
      const std::string downloaded = downloadFolder + tovmira_files::METADATA_FILE;
      const bool fetched =
          downloadFile(address, downloaded, nullptr, METADATA_DOWNLOAD_TIME_OUT_SECONDS, false, false,
                       DEVICE_METADATA_CAP) ||
          downloadFile(address, downloaded, &options_, METADATA_DOWNLOAD_TIME_OUT_SECONDS, true, false,
                       DEVICE_METADATA_CAP);
      std::string text;
      const bool moved = fetched && file_util::readRegularFile(downloaded, DEVICE_METADATA_CAP, text) &&
                         tovmira_files::writeFileInFolder(metadataFolder, tovmira_files::METADATA_FILE, text, 0644);
      file_util::removeDirectory(downloadFolder);
      if (moved) {
        QLOG_DEBUG("Metadata file was copied successfully, trying to copy Tovmira.app");
        copied = true;
        for (const char* name : {tovmira_files::APP, tovmira_files::WINDOWS_EXE}) {
          const std::string target = tovmira_files::devicePath(mountPoint, name);
          const bool done = tovmira_files::removeItem(target) &&
                            tovmira_files::copyItem(inFolder(settings, name), target) == 0;
          if (done) {
            QLOG_DEBUG("File: '%s' was copied on device", name);
          } else {
            QLOG_DEBUG("File: '%s' was  NOT copied on device", name);
            copied = false;
          }
        }
      }
    }
  }
  present = copied;
  addEvent(Event(copied ? EVENT_TOVMIRA_COPIED : EVENT_TOVMIRA_NOT_COPIED, &device, nullptr));
}

void EventsLog::deployTovmira(const std::string& app, const std::string& mountPoint, QvpDevice& device) {
  // The right as the registry has it now: the copy was taken before the
  // application was copied, which may have taken a while.
  DeviceRight right = device.getAccessRight();
  {
    std::lock_guard<RecursiveMutex> registryGuard(devices_.getLock());
    const QvpDevice* record = devices_.findDevice(device);
    if (record != nullptr) right = record->getAccessRight();
  }
  if (right != DEVICE_RIGHT_ALLOW) SetMountedTovmiraDevs(mountPoint.c_str());
  {
    std::lock_guard<std::mutex> guard(mountListsLock_);
    if (!contains(mountedTovmiraDevs_, mountPoint)) {
      mountedTovmiraDevs_.push_back(mountPoint);
      QLOG_DEBUG("Adding mount point to mountedDevices ...");
    }
  }
  // The volume's files are reached with neither lock held: the content
  // scanners ask the mount lists, and every device event the registry.
  if (shouldWriteTovmiraSettings(mountPoint.c_str())) {
    writeTovmiraSettings(mountPoint.c_str());
    handleTovmira2LocalLog(&device, *this);
  }
  const std::string blocked = blockedVolumes(devices_, rights_);
  const std::string metadataFolder = tovmira_files::devicePath(mountPoint, tovmira_files::METADATA_FOLDER);
  if (tovmira_files::makeSharedFolder(metadataFolder)) {
    tovmira_files::writeFileInFolder(metadataFolder, tovmira_files::BLOCK_LIST_FILE, blocked, 0644);
  }

  if (!isQuotablePath(app)) {
    QLOG_ERROR("Tovmira not started: its path holds a quote or a control character");
    return;
  }
  sendNotifierRequest("startTovmira:/usr/bin/open '" + app + "' --args -gtd ");
}

bool EventsLog::tovmiraManualStart(const QvpDevice* device) {
  if (device == nullptr) return false;
  // The rights deployment hands the registry's own record: it is read under the
  // lock, and the work on the volume goes on a copy without it.
  QvpDevice* record = devices_.findDevice(*device);
  if (record == nullptr) return false;
  QvpDevice copy;
  const std::vector<std::string> mountPoints = devices_.recordWithMountPoints(*record, true, copy);
  if (mountPoints.empty()) {
    QLOG_ERROR("Failed to get mount point!");
    return false;
  }
  if (mountPoints.size() > 1) return false;
  const std::string& mountPoint = mountPoints.front();
  const std::string app = tovmira_files::devicePath(mountPoint, tovmira_files::APP);
  bool present = false;
  copyTovmira(present, app, mountPoint, copy);
  if (!present) return false;
  if (!isGenuineTovmira(app)) {
    QLOG_DEBUG("Tovmira.app is not signed!");
    return false;
  }
  QLOG_DEBUG("Tovmira.app is signed!");
  deployTovmira(app, mountPoint, copy);
  return true;
}

}  // namespace qvp
