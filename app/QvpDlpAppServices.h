#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "src/dlp/cap/DlpAppServicesInterface.h"

namespace qvp {

class QvpContext;

// The agent's host services for the content engine, with the volumes scanned
// under their own policy, and the weekly outside-hours schedule that the device
// checker consults. Extensions are excluded as
// "exclude.cap.extensions" lists them, network shares as "exclude.network.shares"
// does.
class QvpDlpAppServices : public cf::DlpAppServicesInterface {
 public:
  explicit QvpDlpAppServices(QvpContext& context) : context_(context) {}

  // The weekly working window per weekday (0 Sunday to 6 Saturday), in seconds
  // from the start of that day; an end past 86400 runs past midnight. Rebuilt by
  // the main and server threads, read by the device checker; a lookup during a
  // rebuild may find the schedule empty or partly filled.
  void clearTimePolSchedule();
  // Rebuilds the schedule from "use_outside_hours_policies": entries
  // "weekday,HH:MM-HH:MM" separated by '|'; malformed entries are skipped and a
  // weekday given twice keeps its first window.
  void buildTimePolSchedule();
  // The window of `weekday`; false, with the outputs untouched, when it has none.
  bool findDayInPolSchedule(int weekday, unsigned& start, unsigned& end) const;

  // One well-formed entry of the schedule text: its texts point into the text
  // read, and start and end are seconds from the start of the weekday.
  struct TimePolEntry {
    std::string_view weekdayText;
    std::string_view startText;
    std::string_view endText;
    int weekday;
    unsigned start;
    unsigned end;
  };
  // Reads the schedule text, calling `onEntry` for each well-formed entry in
  // the order given (a weekday given twice is reported each time). Each number
  // is read like atoi; a time without ':' is whole hours; an end not after its
  // start runs past midnight; an entry still not ending after its start is
  // skipped. An entry whose weekday is not 0-6, or whose time has hours above
  // 24, minutes above 59 or lies past 24:00, is skipped with a WARN line.
  static void parseTimePolSchedule(std::string_view text, const std::function<void(const TimePolEntry&)>& onEntry);

  // Reads the list "exclude.cap.extensions" (default "*": nothing) at every call.
  bool isIgnoredFileByExtension(const std::string& path) const override;
  bool isIgnoredNetworkShare(const std::string& path) const override;
  // Stores 1 or 0 in "cap_ns_scanning", saved with the next commit.
  void setScanNetworkSharesRequired(bool required) override;
  OptionsStore* getOptionsStore() override;
  bool setSecretOption(const char* key, const std::string& value, const char* context, bool commit) override;
  bool getSecretOption(const char* key, std::string& value, const char* context) const override;
  // Remembers the call site of the first permission error in
  // "full_disk_access_prompt" (saved with the next commit); other errors, and
  // later permission errors, change nothing.
  void handleIoError(int error, const char* site, const char* path) override;
  // An integrity-failure event in the events log.
  bool reportIntegrityFailure(const std::string& itemAndDetail) override;

  // Volumes scanned under their own content policy (right 1000), by mount
  // point, with that policy's id. Written by the events log's thread as devices
  // come and go, read by the scanner threads. Other rights change nothing; adding
  // a known mount point gives it the new policy id, removing an unknown one
  // changes nothing.
  void updateCapWhitelistedDevices(const std::string& mountPath, DeviceRight right, unsigned policyId,
                                   bool add) override;
  // The policy id of the custom volume `path` lies inside, 0 when none. A mount
  // point holds what lies below it whole, not names that merely begin like it
  // ("/Volumes/AB/x" is not on "/Volumes/A"), and the mount point itself is not
  // inside it; of volumes mounted inside one another, the innermost counts.
  int isCustomCapDevice(const std::string& path) const override;

 private:
  struct Window {
    unsigned start;
    unsigned end;
  };

  QvpContext& context_;
  std::map<int, Window> schedule_;
  mutable std::shared_mutex scheduleLock_;
  // Looked up by the text before a '/' of a path, without copying it.
  std::map<std::string, int, std::less<>> customDevices_;
  mutable std::shared_mutex customDevicesLock_;
};

}  // namespace qvp
