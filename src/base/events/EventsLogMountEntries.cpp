#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "app/DeviceString.h"
#include "app/DevicesList.h"
#include "app/KextDeviceTypes.h"
#include "app/QvpDevice.h"
#include "kext/QvpkauthControl.h"
#include "src/base/events/EventsLog.h"
#include "src/dlp/cap/DlpAppServicesInterface.h"
#include "src/util/Logger.h"

namespace qvp {

namespace {

// The two fields after the mount path: the class of volume (0 a device's, 1 a
// network share's, as the share manager writes them) and its kind.
const int DEVICE_VOLUME = 0;
const int TOVMIRA_VOLUME = 1;
const int ALLOWED_VOLUME = 2;

// How many times a device's mount points are looked for again, one second apart,
// before giving up: the volume is often mounted just after the device event.
const int MOUNT_POINT_RETRIES = 3;

// What is logged before an entry is sent and when the extension did not take it.
struct EntryMessages {
  const char* sending;
  const char* failed;
};

const EntryMessages SET_TOVMIRA = {"Setting Tovmira device mount point: ",
                                   "failed to set Tovmira device mount point: "};
const EntryMessages UNSET_TOVMIRA = {"Unsetting Tovmira device mount point: ",
                                     "failed to remove Tovmira device mount point: "};
const EntryMessages SET_ALLOWED = {"Setting allowed device mount point: ",
                                   "failed to add allowed device mount point: "};
const EntryMessages UNSET_ALLOWED = {"Unsetting allowed device mount point: ",
                                     "failed to remove allowed device mount point: "};
const EntryMessages SET_SHARE = {"NS setting mount point device mount point: ",
                                 "failed to add NS device mount point: "};
const EntryMessages UNSET_SHARE = {"NS unsetting mount point device mount point: ",
                                   "failed to remove NS device mount point: "};

std::string mountEntry(const char* mountPath, int volumeKind) {
  char fields[32];
  snprintf(fields, sizeof(fields), "\t%04d\t%04d", DEVICE_VOLUME, volumeKind);
  return std::string(mountPath != nullptr ? mountPath : "") + fields;
}

// The extension splits an entry at its tabs: a mount path that holds a tab or a
// line break would be read as other fields, so only a non-empty path followed by
// exactly the two fields is sent.
bool isWellFormedEntry(const std::string& entry) {
  const size_t kindTab = entry.rfind('\t');
  if (kindTab == std::string::npos || kindTab == 0) return false;
  const size_t classTab = entry.rfind('\t', kindTab - 1);
  if (classTab == std::string::npos || classTab == 0) return false;
  const std::string mountPath = entry.substr(0, classTab);
  return !DeviceString::hasFieldBreak(mountPath.c_str()) && !DeviceString::hasLineBreak(entry.c_str());
}

// Sends `entry` with its terminating NUL through `option`. Failures are logged
// here and otherwise ignored: the callers keep their lists as if it had been sent.
void sendMountEntry(QvpkauthOption option, const std::string& entry, const EntryMessages& messages) {
  if (!isWellFormedEntry(entry)) {
    // Logged without the text, which is not fit for a log line.
    QLOG_ERROR("Refusing a mount entry of %zu bytes for option %d: its mount path holds a tab or line break",
               entry.size(), static_cast<int>(option));
    return;
  }
  QLOG_DEBUG("%s%s", messages.sending, entry.c_str());
  if (controlQvpkauth(option, entry.c_str(), entry.size() + 1) != 0) {
    QLOG_ERROR("%s%s", messages.failed, entry.c_str());
  }
}

bool contains(const std::vector<std::string>& list, const std::string& text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// Removes `text` from `list`; whether it was there.
bool removeFrom(std::vector<std::string>& list, const std::string& text) {
  const auto found = std::find(list.begin(), list.end(), text);
  if (found == list.end()) return false;
  list.erase(found);
  return true;
}

// The registry's record of the request's device, or null.
}  // namespace

bool EventsLog::isAllowedVolumeRight(int right) {
  return right == DEVICE_RIGHT_ALLOW || right == DEVICE_RIGHT_TRUSTED_301 || right == DEVICE_RIGHT_CUSTOM_POLICY;
}

void EventsLog::SetMountedTovmiraDevs(const char* mountPath) {
  sendMountEntry(QVPKAUTH_ADD_MOUNT_ENTRY, mountEntry(mountPath, TOVMIRA_VOLUME), SET_TOVMIRA);
}

void EventsLog::UnsetMountedTovmiraDevs(const char* mountPath) {
  sendMountEntry(QVPKAUTH_REMOVE_MOUNT_ENTRY, mountEntry(mountPath, TOVMIRA_VOLUME), UNSET_TOVMIRA);
}

void EventsLog::SetMountedAllowedDevs(const char* mountPath) {
  sendMountEntry(QVPKAUTH_ADD_MOUNT_ENTRY, mountEntry(mountPath, ALLOWED_VOLUME), SET_ALLOWED);
}

void EventsLog::UnsetMountedAllowedDevs(const char* mountPath) {
  sendMountEntry(QVPKAUTH_REMOVE_MOUNT_ENTRY, mountEntry(mountPath, ALLOWED_VOLUME), UNSET_ALLOWED);
}

void EventsLog::updateNetShareRightsInDriver(const std::vector<std::string>& added,
                                             const std::vector<std::string>& removed) {
  for (const std::string& entry : added) sendMountEntry(QVPKAUTH_ADD_MOUNT_ENTRY, entry, SET_SHARE);
  for (const std::string& entry : removed) sendMountEntry(QVPKAUTH_REMOVE_MOUNT_ENTRY, entry, UNSET_SHARE);
}

void EventsLog::findMountedAllowedDevs() {
  // Collected before the list's lock: the registry's lock comes first.
  std::vector<std::string> mounted;
  devices_.getCurrentMountedDevs(mounted, DEVICE_RIGHT_ALLOW);
  devices_.getCurrentMountedDevs(mounted, DEVICE_RIGHT_TRUSTED_301);
  devices_.getCurrentMountedDevs(mounted, DEVICE_RIGHT_CUSTOM_POLICY);
  std::lock_guard<std::mutex> guard(mountListsLock_);
  // Entries that dropped out are left with the extension; the device events and
  // their reconciliation take them out.
  allowedMountedDevs_ = mounted;
  for (const std::string& mountPath : allowedMountedDevs_) SetMountedAllowedDevs(mountPath.c_str());
}

bool EventsLog::isAllowedDeviceFile(const std::string& path) const {
  std::lock_guard<std::mutex> guard(mountListsLock_);
  for (const std::string& mountPath : allowedMountedDevs_) {
    // On the volume, not merely beginning with its name: "/Volumes/USB2/a.txt"
    // is not on "/Volumes/USB".
    if (path.size() > mountPath.size() && path.compare(0, mountPath.size(), mountPath) == 0 &&
        path[mountPath.size()] == '/') {
      return true;
    }
  }
  return false;
}

void EventsLog::refreshNoCapDevices() {
  std::vector<std::string> unscanned;
  devices_.getCurrentMountedDevs(unscanned, DEVICE_RIGHT_ALLOW_WITHOUT_SCAN);
  for (const std::string& mountPath : unscanned) {
    {
      std::lock_guard<std::mutex> guard(mountListsLock_);
      if (removeFrom(mountedTovmiraDevs_, mountPath)) UnsetMountedTovmiraDevs(mountPath.c_str());
    }
    std::lock_guard<std::mutex> guard(mountListsLock_);
    if (removeFrom(allowedMountedDevs_, mountPath)) UnsetMountedAllowedDevs(mountPath.c_str());
  }
}

QvpDevice* EventsLog::requestedDevice(const NotificationRequest& request) {
  QvpDevice* device =
      devices_.findDevice(request.deviceType(), request.vendorId(), request.productId(), request.serialNumber);
  if (device == nullptr) {
    QLOG_ERROR("Device %s,%s,%s,%s not found!", request.deviceTypeHex.c_str(), request.vendorIdHex.c_str(),
               request.productIdHex.c_str(), request.serialNumber.c_str());
  }
  return device;
}

void EventsLog::updateCustomCapDevices(const NotificationRequest& request, unsigned policyId) {
  QvpDevice* device =
      devices_.findDevice(request.deviceType(), request.vendorId(), request.productId(), request.serialNumber);
  if (device == nullptr) {
    QLOG_ERROR("Device (vid: %s, pid: %s, serial: %s) not found!", request.vendorIdHex.c_str(),
               request.productIdHex.c_str(), request.serialNumber.c_str());
    return;
  }
  // The record outlives the lookup (records are never removed); its caches are
  // read under the registry's lock, which is not held while waiting.
  auto firstMountPoint = [&]() {
    std::lock_guard<RecursiveMutex> guard(devices_.getLock());
    const std::vector<std::string>& mountPoints = device->getMountPoint(false);
    return mountPoints.empty() ? std::string() : mountPoints.front();
  };
  std::string mountPath = firstMountPoint();
  for (int retry = 0; mountPath.empty() && retry < MOUNT_POINT_RETRIES; ++retry) {
    QLOG_DEBUG("mount point not found, sleeping for 1 second");
    mountPointWait_(1);
    mountPath = firstMountPoint();
  }
  if (mountPath.empty()) {
    QLOG_ERROR("Failed to get mount point!");
    return;
  }
  appServices_.updateCapWhitelistedDevices(mountPath, DEVICE_RIGHT_CUSTOM_POLICY, policyId,
                                           request.eventType == EVENT_DEVICE_CONNECTED);
}

void EventsLog::findUnmountedDevices() {
  std::vector<std::string> mounted;
  devices_.getCurrentMountedDevs(mounted, DEVICE_RIGHT_ANY);
  // The lists keep their entries: only the extension forgets the volumes gone.
  {
    std::lock_guard<std::mutex> guard(mountListsLock_);
    for (const std::string& mountPath : mountedTovmiraDevs_) {
      if (!contains(mounted, mountPath)) UnsetMountedTovmiraDevs(mountPath.c_str());
    }
  }
  std::lock_guard<std::mutex> guard(mountListsLock_);
  for (const std::string& mountPath : allowedMountedDevs_) {
    if (!contains(mounted, mountPath)) UnsetMountedAllowedDevs(mountPath.c_str());
  }
}

bool EventsLog::writeAllowedDevsSettings(const NotificationRequest& request) {
  QLOG_DEBUG("Writing ALLOWED device settings");
  if (!isRemovableDiskType(request.deviceType())) return false;
  QvpDevice* device = requestedDevice(request);
  if (device == nullptr) return false;

  // Give the system a moment to mount the volumes, then hold the registry for
  // the whole update so that no device event changes the record meanwhile.
  mountPointWait_(1);
  std::lock_guard<RecursiveMutex> registryGuard(devices_.getLock());
  devices_.refreshBsdNames(nullptr);
  std::vector<std::string> mountPoints = device->getMountPoint(false);
  for (int retry = 0; mountPoints.empty() && retry < MOUNT_POINT_RETRIES; ++retry) {
    QLOG_DEBUG("mount point not found, sleeping for 1 second");
    mountPointWait_(1);
    mountPoints = device->getMountPoint(false);
  }
  if (mountPoints.empty()) {
    QLOG_ERROR("Failed to get mount point!");
    return false;
  }

  const int type = request.eventType;
  const bool goes = type == EVENT_DEVICE_DISCONNECTED || type == EVENT_DEVICE_DISABLED;
  const bool comes =
      (type == EVENT_DEVICE_CONNECTED || type == EVENT_DEVICE_ENABLED) && isAllowedVolumeRight(request.deviceRight);
  for (const std::string& mountPath : mountPoints) {
    if (goes) {
      QLOG_DEBUG("UnsetAllowedDevs called");
      UnsetMountedAllowedDevs(mountPath.c_str());
      std::lock_guard<std::mutex> guard(mountListsLock_);
      if (removeFrom(allowedMountedDevs_, mountPath)) {
        QLOG_DEBUG("Removing ALLOWED mount point from mountedDevices ...");
      }
      continue;
    }
    if (!comes) continue;

    UnsetMountedTovmiraDevs(mountPath.c_str());
    SetMountedAllowedDevs(mountPath.c_str());
    {
      std::lock_guard<std::mutex> guard(mountListsLock_);
      if (!contains(allowedMountedDevs_, mountPath)) {
        allowedMountedDevs_.push_back(mountPath);
        QLOG_DEBUG("Adding ALLOWED mount point %s to mountedDevices, size is now %d", mountPath.c_str(),
                   static_cast<int>(allowedMountedDevs_.size()));
      }
    }

    // Volumes of other allowed devices may have gone without an event of their own.
    std::vector<std::string> mounted;
    devices_.getCurrentMountedDevs(mounted, DEVICE_RIGHT_ANY);
    std::lock_guard<std::mutex> guard(mountListsLock_);
    std::vector<std::string> kept;
    for (const std::string& entry : allowedMountedDevs_) {
      if (!contains(mounted, entry)) {
        QLOG_DEBUG("Mounted device %s not found in current mounted devices list", entry.c_str());
        UnsetMountedAllowedDevs(entry.c_str());
      } else {
        QLOG_DEBUG("Mounted device %s found in current mounted devices list", entry.c_str());
        kept.push_back(entry);
      }
    }
    if (kept.size() != allowedMountedDevs_.size()) {
      allowedMountedDevs_ = kept;
      QLOG_DEBUG("Allowed mountedDevicesList changed, current size is %d", static_cast<int>(kept.size()));
    }
  }
  return true;
}

}  // namespace qvp
