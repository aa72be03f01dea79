#include <DiscRecording/DiscRecording.h>
#include <IOKit/IOKitLib.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "CFObjectHeader.h"
#include "PlatformTestInterface.h"

namespace {

using qvp_platform::OpticalDriveActivity;
using qvp_platform::OpticalDriveStatus;

struct DriveScript {
  std::vector<OpticalDriveStatus> statuses;
  size_t nextStatus = 0;
  bool heldElsewhere = false;
  bool heldByUs = false;
  OSStatus ejectFailure = 0;
  OpticalDriveActivity activity;
};

std::mutex g_lock;
std::map<std::string, DriveScript> g_drives;
// What drives without a script of their own answer; empty: a pressed disc.
std::vector<OpticalDriveStatus> g_defaultStatuses;

OpticalDriveStatus pressedDisc() {
  OpticalDriveStatus status;
  status.mediaState = "DRDeviceMediaStateMediaPresent";
  status.blank = 0;
  return status;
}

}  // namespace

struct __DRDevice : CFObjectHeader {
  explicit __DRDevice(std::string drivePath) : CFObjectHeader(TYPE_DR_DEVICE), path(std::move(drivePath)) {}
  ~__DRDevice() override {
    std::lock_guard<std::mutex> hold(g_lock);
    ++g_drives[path].activity.devicesReleased;
  }
  const std::string path;
};

namespace {

DriveScript& scriptOf(DRDeviceRef device) { return g_drives[device->path]; }

void setBoolean(CFMutableDictionaryRef dictionary, CFStringRef key, bool value) {
  CFDictionarySetValue(dictionary, key, value ? kCFBooleanTrue : kCFBooleanFalse);
}

CFDictionaryRef makeStatus(const OpticalDriveStatus& status) {
  CFMutableDictionaryRef dictionary =
      CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  if (!status.mediaState.empty()) {
    CFStringRef state = CFStringCreateWithCString(nullptr, status.mediaState.c_str(), kCFStringEncodingUTF8);
    CFDictionarySetValue(dictionary, kDRDeviceMediaStateKey, state);
    CFRelease(state);
  }
  if (status.hasMediaInfo) {
    CFMutableDictionaryRef info =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    if (status.blank >= 0) setBoolean(info, kDRDeviceMediaIsBlankKey, status.blank != 0);
    setBoolean(info, kDRDeviceMediaIsAppendableKey, status.appendable);
    CFDictionarySetValue(dictionary, kDRDeviceMediaInfoKey, info);
    CFRelease(info);
  }
  return dictionary;
}

}  // namespace

extern "C" {

const CFStringRef kDRDeviceMediaStateKey = CFSTR("DRDeviceMediaStateKey");
const CFStringRef kDRDeviceMediaStateMediaPresent = CFSTR("DRDeviceMediaStateMediaPresent");
const CFStringRef kDRDeviceMediaStateInTransition = CFSTR("DRDeviceMediaStateInTransition");
const CFStringRef kDRDeviceMediaStateNone = CFSTR("DRDeviceMediaStateNone");
const CFStringRef kDRDeviceMediaInfoKey = CFSTR("DRDeviceMediaInfoKey");
const CFStringRef kDRDeviceMediaIsBlankKey = CFSTR("DRDeviceMediaIsBlankKey");
const CFStringRef kDRDeviceMediaIsAppendableKey = CFSTR("DRDeviceMediaIsAppendableKey");

DRDeviceRef DRDeviceCopyDeviceForIORegistryEntryPath(CFStringRef path) {
  const char* text = path != nullptr ? CFStringGetCStringPtr(path, kCFStringEncodingUTF8) : nullptr;
  if (text == nullptr) return nullptr;
  const io_registry_entry_t entry = IORegistryEntryFromPath(MACH_PORT_NULL, text);
  if (entry == IO_OBJECT_NULL) return nullptr;
  IOObjectRelease(entry);
  {
    std::lock_guard<std::mutex> hold(g_lock);
    ++g_drives[text].activity.devicesMade;
  }
  return new __DRDevice(text);
}

CFDictionaryRef DRDeviceCopyStatus(DRDeviceRef device) {
  if (device == nullptr) return nullptr;
  std::lock_guard<std::mutex> hold(g_lock);
  DriveScript& drive = scriptOf(device);
  ++drive.activity.statusCopies;
  if (drive.statuses.empty()) drive.statuses = g_defaultStatuses;
  if (drive.statuses.empty()) drive.statuses = {pressedDisc()};
  const OpticalDriveStatus& status = drive.statuses[drive.nextStatus];
  if (drive.nextStatus + 1 < drive.statuses.size()) ++drive.nextStatus;
  return makeStatus(status);
}

OSStatus DRDeviceAcquireExclusiveAccess(DRDeviceRef device) {
  if (device == nullptr) return kDRDeviceAccessErr;
  std::lock_guard<std::mutex> hold(g_lock);
  DriveScript& drive = scriptOf(device);
  if (drive.heldElsewhere || drive.heldByUs) return kDRDeviceAccessErr;
  drive.heldByUs = true;
  ++drive.activity.exclusiveAcquired;
  return 0;
}

void DRDeviceReleaseExclusiveAccess(DRDeviceRef device) {
  if (device == nullptr) return;
  std::lock_guard<std::mutex> hold(g_lock);
  DriveScript& drive = scriptOf(device);
  if (!drive.heldByUs) return;
  drive.heldByUs = false;
  ++drive.activity.exclusiveReleased;
}

OSStatus DRDeviceEjectMedia(DRDeviceRef device) {
  if (device == nullptr) return kDRDeviceAccessErr;
  std::lock_guard<std::mutex> hold(g_lock);
  DriveScript& drive = scriptOf(device);
  if (drive.ejectFailure != 0) return drive.ejectFailure;
  ++drive.activity.ejects;
  OpticalDriveStatus empty;
  empty.mediaState = "DRDeviceMediaStateNone";
  empty.hasMediaInfo = false;
  drive.statuses = {empty};
  drive.nextStatus = 0;
  return 0;
}

}  // extern "C"

namespace qvp_platform {

void setOpticalDriveStatuses(const std::string& path, const std::vector<OpticalDriveStatus>& statuses) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_drives[path].statuses = statuses;
  g_drives[path].nextStatus = 0;
}

void setDefaultOpticalDriveStatuses(const std::vector<OpticalDriveStatus>& statuses) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_defaultStatuses = statuses;
}

void setOpticalDriveHeldElsewhere(const std::string& path, bool held) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_drives[path].heldElsewhere = held;
}

void failOpticalDriveEjects(const std::string& path, int32_t status) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_drives[path].ejectFailure = status;
}

OpticalDriveActivity opticalDriveActivity(const std::string& path) {
  std::lock_guard<std::mutex> hold(g_lock);
  const auto found = g_drives.find(path);
  return found != g_drives.end() ? found->second.activity : OpticalDriveActivity();
}

void resetOpticalDrives() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_drives.clear();
  g_defaultStatuses.clear();
}

}  // namespace qvp_platform
