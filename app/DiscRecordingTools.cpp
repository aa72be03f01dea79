#include "app/DiscRecordingTools.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "src/util/Logger.h"

namespace qvp {
namespace dr {

namespace {

const int TRANSITION_RETRIES = 5;

void pauseBeforeRetry() { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }

std::atomic<void (*)()> g_transitionRetryWait{pauseBeforeRetry};

// Releases the CoreFoundation object it holds when it goes.
class ReleaseOnExit {
 public:
  explicit ReleaseOnExit(CFTypeRef object) : object_(object) {}
  ~ReleaseOnExit() {
    if (object_ != nullptr) CFRelease(object_);
  }
  ReleaseOnExit(const ReleaseOnExit&) = delete;
  ReleaseOnExit& operator=(const ReleaseOnExit&) = delete;

 private:
  CFTypeRef object_;
};

bool booleanValue(CFDictionaryRef dictionary, CFStringRef key) {
  const void* value = CFDictionaryGetValue(dictionary, key);
  return value != nullptr && CFGetTypeID(value) == CFBooleanGetTypeID() &&
         CFBooleanGetValue(static_cast<CFBooleanRef>(value));
}

MediaState presentMediaState(CFDictionaryRef status) {
  const void* info = CFDictionaryGetValue(status, kDRDeviceMediaInfoKey);
  if (info == nullptr || CFGetTypeID(info) != CFDictionaryGetTypeID()) {
    QLOG_DEBUG("No kDRDeviceMediaInfoKey, returning NotPresent");
    return MEDIA_STATE_NOT_PRESENT;
  }
  const CFDictionaryRef media = static_cast<CFDictionaryRef>(info);
  if (!booleanValue(media, kDRDeviceMediaIsBlankKey)) {
    QLOG_DEBUG("Media is not blank or writable");
    return MEDIA_STATE_NOT_WRITABLE;
  }
  if (!booleanValue(media, kDRDeviceMediaIsAppendableKey)) {
    QLOG_DEBUG("Media is not Appendable");
    return MEDIA_STATE_NOT_WRITABLE;
  }
  QLOG_DEBUG("Media is writable");
  return MEDIA_STATE_WRITABLE;
}

MediaState settledMediaState(DRDeviceRef device) {
  MediaState state = mediaIsWritable(device);
  for (int retry = 0; retry < TRANSITION_RETRIES && state == MEDIA_STATE_IN_TRANSITION; ++retry) {
    g_transitionRetryWait.load()();
    state = mediaIsWritable(device);
    QLOG_DEBUG("re-tried to get media writable status, result: %d", static_cast<int>(state));
  }
  return state;
}

bool ejectMedia(DRDeviceRef device) {
  const OSStatus acquired = DRDeviceAcquireExclusiveAccess(device);
  if (acquired != 0) {
    QLOG_ERROR("acquire exclusive access to Disc Recorder device failed, code: %d", static_cast<int>(acquired));
    return false;
  }
  QLOG_INFO("Ejecting optical media ...");
  const OSStatus ejected = DRDeviceEjectMedia(device);
  DRDeviceReleaseExclusiveAccess(device);
  if (ejected != 0) {
    // A disc that stayed in a denied drive must not pass for ejected.
    QLOG_ERROR("Failed to eject optical media, code: %d", static_cast<int>(ejected));
    return false;
  }
  QLOG_INFO("Ejected optical media, cleaning up");
  return true;
}

}  // namespace

DrDeviceOperation operationForRight(DeviceRight right) {
  if (right == DEVICE_RIGHT_DENY) return DR_OPERATION_EJECT;
  if (right == DEVICE_RIGHT_READ_ONLY || right == DEVICE_RIGHT_USER_SET) return DR_OPERATION_MAKE_READ_ONLY;
  return DR_OPERATION_NONE;
}

void setTransitionRetryWait(void (*wait)()) { g_transitionRetryWait = wait != nullptr ? wait : pauseBeforeRetry; }

MediaState mediaIsWritable(DRDeviceRef device) {
  if (device == nullptr) return MEDIA_STATE_UNKNOWN;
  const CFDictionaryRef status = DRDeviceCopyStatus(device);
  ReleaseOnExit releaseStatus(status);
  const void* state = status != nullptr ? CFDictionaryGetValue(status, kDRDeviceMediaStateKey) : nullptr;
  if (state == nullptr || CFGetTypeID(state) != CFStringGetTypeID()) {
    QLOG_DEBUG("No kDRDeviceMediaStateKey, returning Unknown");
    return MEDIA_STATE_UNKNOWN;
  }
  const CFStringRef stateName = static_cast<CFStringRef>(state);
  if (CFEqual(stateName, kDRDeviceMediaStateMediaPresent)) return presentMediaState(status);
  char name[51] = {};
  if (!CFStringGetCString(stateName, name, sizeof(name), kCFStringEncodingUTF8)) name[0] = '\0';
  if (strcmp(name, "DRDeviceMediaStateInTransition") == 0) return MEDIA_STATE_IN_TRANSITION;
  QLOG_DEBUG("Optical media state is: %s, returning NotPresent", name);
  return MEDIA_STATE_NOT_PRESENT;
}

bool controlDRDevice(const char* registryPath, DrDeviceOperation op) {
  if (op == DR_OPERATION_NONE) return true;
  const CFStringRef path = CFStringCreateWithCString(nullptr, registryPath, kCFStringEncodingMacRoman);
  if (path == nullptr) {
    QLOG_ERROR("Failed to allocate memory for CFString!");
    return false;
  }
  const DRDeviceRef device = DRDeviceCopyDeviceForIORegistryEntryPath(path);
  CFRelease(path);
  if (device == nullptr) {
    QLOG_DEBUG("Failed to obtain DRDevice instance");
    return false;
  }
  QLOG_DEBUG("Successfully obtained DRDevice instance");
  ReleaseOnExit releaseDevice(device);
  if (op != DR_OPERATION_EJECT && op != DR_OPERATION_MAKE_READ_ONLY) {
    QLOG_ERROR("invalid parameter %d in DR device control!", static_cast<int>(op));
    return false;
  }
  if (op == DR_OPERATION_MAKE_READ_ONLY) {
    const MediaState state = settledMediaState(device);
    QLOG_INFO("make read-only CD/DVD state: %d (%s)", static_cast<int>(state),
              state == MEDIA_STATE_WRITABLE ? "writable" : "non-writable");
    if (state != MEDIA_STATE_WRITABLE) return true;
  }
  return ejectMedia(device);
}

}  // namespace dr
}  // namespace qvp
