#include <sys/stat.h>

#include <string>
#include <vector>

#include "app/DevicesList.h"
#include "app/KextDeviceTypes.h"
#include "app/QvpDevice.h"
#include "app/Tovmira2LocalLog.h"
#include "src/base/events/EventsLog.h"
#include "src/base/TovmiraDeviceFiles.h"
#include "src/util/FileUtil.h"
#include "src/util/Logger.h"
#include "src/util/OptionsStore.h"
#include "src/util/SettingsFiles.h"

// The encrypted-USB application on devices with right 1: its settings file and
// the decision whether a volume is this agent's to configure.

namespace qvp {

namespace {

const char SETTINGS_SECTION[] = "Application";
const char METADATA_SERVER_KEY[] = "qvpUrl=";

// How many times a device's mount points are looked for again, one second apart.
const int MOUNT_POINT_RETRIES = 3;

// One key of the settings file and the option that decides it.
struct SettingsKey {
  const char* key;
  const char* option;
};
const SettingsKey SETTINGS_KEYS[] = {{"IFTE", "tv.filetracing"}, {"FTOD", "tv.filetracingoffline"}};

}  // namespace

bool EventsLog::writeTovmiraSettings(const NotificationRequest& request) {
  if (!isRemovableDiskType(request.deviceType())) return false;
  QvpDevice* device = requestedDevice(request);
  if (device == nullptr) return false;

  // The volume is often mounted just after the device event. The registry is
  // held only to read the record; the volume's files are reached through a copy
  // of it with the lock let go, since a file on the user's device can make any
  // read wait for good.
  mountPointWait_(1);
  devices_.refreshBsdNames(nullptr);
  QvpDevice copy;
  std::vector<std::string> mountPoints = devices_.recordWithMountPoints(*device, false, copy);
  for (int retry = 0; mountPoints.empty() && retry < MOUNT_POINT_RETRIES; ++retry) {
    QLOG_DEBUG("mount point not found, sleeping for 1 second");
    mountPointWait_(1);
    mountPoints = devices_.recordWithMountPoints(*device, false, copy);
  }
  if (mountPoints.empty()) {
    QLOG_ERROR("Failed to get mount point!");
    return false;
  }
  const std::string& mountPoint = mountPoints.front();
  const std::string app = tovmira_files::devicePath(mountPoint, tovmira_files::APP);
  if (!file_util::pathIsDirectory(app.c_str())) return false;
  QLOG_DEBUG("found Tovmira: %s", app.c_str());
  if (shouldWriteTovmiraSettings(mountPoint.c_str())) {
    writeTovmiraSettings(mountPoint.c_str());
    handleTovmira2LocalLog(&copy, *this);
  }
  return true;
}

bool EventsLog::shouldWriteTovmiraSettings(const char* mountPoint) {
  const std::string folder = tovmira_files::devicePath(mountPoint, tovmira_files::METADATA_FOLDER);
  const std::string file = folder + "/" + tovmira_files::METADATA_FILE;
  if (!tovmira_files::exists(folder) || (file_util::pathIsDirectory(folder.c_str()) && !tovmira_files::exists(file))) {
    return true;
  }
  // A link or some other kind of file in place of the metadata is not read: the
  // volume is treated as belonging elsewhere.
  if (!file_util::pathIsDirectory(folder.c_str()) || !file_util::isRegularFile(file.c_str())) {
    QLOG_ERROR("Tovmira metadata is not a regular file: %s", file.c_str());
    return false;
  }
  std::string ownServer;
  options_.getOptionString("ws_server", ownServer, "");
  std::string deviceServer;
  if (!findSettingInFile(METADATA_SERVER_KEY, deviceServer, file)) return false;
  QLOG_DEBUG("QVP server is %s, Tovmira server is %s", ownServer.c_str(), deviceServer.c_str());
  return deviceServer.compare(0, ownServer.size(), ownServer) == 0;
}

void EventsLog::writeTovmiraSettings(const char* mountPoint) {
  QLOG_DEBUG("Writing Tovmira settings");
  const std::string folder = tovmira_files::devicePath(mountPoint, tovmira_files::SETTINGS_FOLDER);
  if (!tovmira_files::makeSharedFolder(folder)) return;
  const std::string file = folder + "/" + tovmira_files::SETTINGS_FILE;
  // Not even read through a link; the writer refuses links on its own.
  if (tovmira_files::exists(file) && !file_util::isRegularFile(file.c_str())) {
    QLOG_ERROR("Tovmira settings file is not a regular file: %s", file.c_str());
    return;
  }
  for (const SettingsKey& setting : SETTINGS_KEYS) {
    const char* wanted = options_.getOptionInt(setting.option, 0) != 0 ? "true" : "false";
    std::string current;
    getPrivateProfileString(SETTINGS_SECTION, setting.key, "false", current, file);
    if (current != wanted) writePrivateProfileString(SETTINGS_SECTION, setting.key, wanted, file);
  }
}

}  // namespace qvp
