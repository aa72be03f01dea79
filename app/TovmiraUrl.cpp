#include "app/TovmiraUrl.h"

#include <sys/stat.h>

#include "app/TovmiraSignature.h"
#include "src/base/server/HttpDownload.h"
#include "src/base/TovmiraDeviceFiles.h"
#include "src/util/Logger.h"
#include "src/util/OptionsStore.h"
#include "src/util/SettingsFiles.h"

namespace qvp {

namespace {

const char URL_OPTION[] = "tv.url";
const char VERSION_OPTION[] = "tv.ver";
// The query that asks the download service for the macOS kit.
const char KIT_QUERY[] = "&os=2&file=1";
const char EXECUTABLE[] = "Tovmira.app/Contents/MacOS/Tovmira";
const char INFO_PLIST[] = "Tovmira.app/Contents/Info.plist";
// Attempts in a row that may fail before the address is kept anyway.
const int MAX_FAILED_ATTEMPTS = 4;

// Failed attempts since the last genuine copy; only re-provisioning touches it.
int maxFailedDownloadAttempts = 0;

std::string inFolder(const std::string& folder, const char* name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// A failed attempt: the address is forgotten so that it is tried again, unless
// it failed too often already.
void countFailedAttempt(const std::string& address, OptionsStore& options) {
  if (maxFailedDownloadAttempts > MAX_FAILED_ATTEMPTS) {
    options.setOptionString(URL_OPTION, address.c_str(), false);
    return;
  }
  options.setOptionString(URL_OPTION, "", false);
  ++maxFailedDownloadAttempts;
}

}  // namespace

void handleTovmiraUrl(const std::string& address, OptionsStore& options) {
  if (address.empty()) {
    options.setOptionString(URL_OPTION, "", false);
    return;
  }
  std::string folder;
  options.getSettingsBase(folder);
  std::string oldAddress;
  options.getOptionString(URL_OPTION, oldAddress, "");
  struct stat status;
  if (address == oldAddress && stat(inFolder(folder, EXECUTABLE).c_str(), &status) == 0) return;
  QLOG_DEBUG("Tovmira URL has changed (new URL is: %s, old URL was: %s)", address.c_str(), oldAddress.c_str());

  const std::string kitAddress = address + KIT_QUERY;
  const bool downloaded =
      downloadTovmiraFile(kitAddress, folder, nullptr) || downloadTovmiraFile(kitAddress, folder, &options);
  if (!downloaded) {
    QLOG_WARN("Failed to download Tovmira");
    countFailedAttempt(address, options);
    return;
  }

  options.setOptionString(URL_OPTION, address.c_str(), false);
  const std::string app = inFolder(folder, tovmira_files::APP);
  if (isGenuineTovmira(app)) {
    maxFailedDownloadAttempts = 0;
    std::string version;
    if (findSettingInPlistFile("CFBundleVersion", inFolder(folder, INFO_PLIST), version)) {
      options.setOptionString(VERSION_OPTION, version.c_str(), false);
    }
    return;
  }
  QLOG_DEBUG("Tovmira.app is not signed!");
  options.setOptionString(VERSION_OPTION, "", false);
  // Never copied onto a device: the copy goes with the executable that came with it.
  tovmira_files::removeItem(app);
  tovmira_files::removeItem(inFolder(folder, tovmira_files::WINDOWS_EXE));
  if (maxFailedDownloadAttempts <= MAX_FAILED_ATTEMPTS) {
    options.setOptionString(URL_OPTION, "", false);
    ++maxFailedDownloadAttempts;
  }
}

namespace tovmira_url {
void resetFailedAttemptsForTesting() { maxFailedDownloadAttempts = 0; }
}  // namespace tovmira_url

}  // namespace qvp
