#include "app/QvpDlpAppServices.h"

#include <algorithm>
#include <cerrno>

#include "src/base/QvpContext.h"
#include "app/ExcludedExtensions.h"
#include "src/util/Logger.h"
#include "src/util/OptionsStore.h"

namespace qvp {

bool QvpDlpAppServices::isIgnoredFileByExtension(const std::string& path) const {
  std::string excluded;
  context_.options().getOptionString("exclude.cap.extensions", excluded, "*");
  if (!cf::isExcludedExtension(excluded, path)) return false;
  QLOG_DEBUG("Extension of the file %s is excluded from scanning", path.c_str());
  return true;
}

bool QvpDlpAppServices::isIgnoredNetworkShare(const std::string& path) const {
  // The share manager keeps the list last loaded; an emptied setting ignores
  // nothing even before that list is reloaded.
  std::string excluded;
  context_.options().getOptionString("exclude.network.shares", excluded, "");
  if (excluded.empty()) return false;
  return context_.networkShares().isWhitelistedNetworkShare(path);
}

void QvpDlpAppServices::setScanNetworkSharesRequired(bool required) {
  context_.options().setOptionInt("cap_ns_scanning", required ? 1 : 0, false);
}

OptionsStore* QvpDlpAppServices::getOptionsStore() { return &context_.options(); }

bool QvpDlpAppServices::setSecretOption(const char* key, const std::string& value, const char* context,
                                        bool commit) {
  return context_.options().setSecretOption(key, value, context, commit);
}

bool QvpDlpAppServices::getSecretOption(const char* key, std::string& value, const char* context) const {
  return context_.options().getSecretOption(key, value, context);
}

void QvpDlpAppServices::handleIoError(int error, const char* site, const char* path) {
  if (error != EPERM) {
    return;
  }
  OptionsStore& options = context_.options();
  std::string prompt;
  options.getOptionString("full_disk_access_prompt", prompt, "");
  if (!prompt.empty()) {
    return;
  }
  QLOG_INFO("I/O error %d, call site: %s, file: '%s'", error, site != nullptr ? site : "",
            path != nullptr ? path : "");
  options.setOptionString("full_disk_access_prompt", site != nullptr ? site : "", false);
}

bool QvpDlpAppServices::reportIntegrityFailure(const std::string& itemAndDetail) {
  return context_.eventsLog().addIntegrityFailure(itemAndDetail) >= 0;
}

void QvpDlpAppServices::updateCapWhitelistedDevices(const std::string& mountPath, DeviceRight right,
                                                    unsigned policyId, bool add) {
  if (right != DEVICE_RIGHT_CUSTOM_POLICY) return;
  std::unique_lock<std::shared_mutex> guard(customDevicesLock_);
  if (add) {
    const auto inserted = customDevices_.insert_or_assign(mountPath, static_cast<int>(policyId));
    if (inserted.second) {
      QLOG_DEBUG("Adding device: %s to the list of custom devices, policyId is: %d", mountPath.c_str(),
                 static_cast<int>(policyId));
    }
  } else if (customDevices_.erase(mountPath) != 0) {
    QLOG_DEBUG("Removing device: %s from the list of custom devices", mountPath.c_str());
  }
}

int QvpDlpAppServices::isCustomCapDevice(const std::string& path) const {
  // Each folder the path lies in, innermost first: "/Volumes/A/" and "/Volumes/A"
  // both name the folder before that slash.
  const std::string_view text(path);
  std::shared_lock<std::shared_mutex> guard(customDevicesLock_);
  if (customDevices_.empty()) return 0;
  for (size_t slash = text.rfind('/'); slash != std::string_view::npos;
       slash = slash == 0 ? std::string_view::npos : text.rfind('/', slash - 1)) {
    if (slash + 1 < text.size()) {
      const auto found = customDevices_.find(text.substr(0, slash + 1));
      if (found != customDevices_.end()) return found->second;
    }
    if (slash > 0) {
      const auto found = customDevices_.find(text.substr(0, slash));
      if (found != customDevices_.end()) return found->second;
    }
  }
  return 0;
}

void QvpDlpAppServices::clearTimePolSchedule() {
  std::unique_lock<std::shared_mutex> guard(scheduleLock_);
  schedule_.clear();
}

namespace {

const unsigned SECONDS_PER_DAY = 86400;

const unsigned HOURS_PER_DAY = 24;
const unsigned MINUTES_PER_HOUR = 60;
const int LAST_WEEKDAY = 6;
// Above every bound of the schedule: longer numbers stop growing here.
const unsigned NUMBER_CEILING = 1000000;
// How much of a skipped entry the log shows.
const size_t LOGGED_ENTRY_LENGTH = 64;

// The number at the start of `text` as atoi reads it (leading blanks, a sign,
// then digits; none gives 0), held at NUMBER_CEILING so that no text overflows;
// a negative number reads as NUMBER_CEILING, outside every bound.
unsigned leadingNumber(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  unsigned value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = std::min(value * 10u + static_cast<unsigned>(text[at] - '0'), NUMBER_CEILING);
  }
  return negative && value != 0 ? NUMBER_CEILING : value;
}

// "hours:minutes", or whole hours without ':', in seconds from midnight; false
// for a time that is no time of a day (hours above 24, minutes above 59, past
// 24:00).
bool secondsOfTime(std::string_view text, unsigned& seconds) {
  const size_t colon = text.find(':');
  const unsigned hours = leadingNumber(text.substr(0, colon));
  const unsigned minutes = colon == std::string_view::npos ? 0 : leadingNumber(text.substr(colon + 1));
  if (hours > HOURS_PER_DAY || minutes >= MINUTES_PER_HOUR || (hours == HOURS_PER_DAY && minutes != 0)) return false;
  seconds = (hours * MINUTES_PER_HOUR + minutes) * 60u;
  return true;
}

}  // namespace

void QvpDlpAppServices::parseTimePolSchedule(std::string_view text,
                                             const std::function<void(const TimePolEntry&)>& onEntry) {
  while (!text.empty()) {
    const size_t bar = text.find('|');
    const std::string_view entry = text.substr(0, bar);
    text = bar == std::string_view::npos ? std::string_view() : text.substr(bar + 1);

    const size_t comma = entry.find(',');
    if (comma == std::string_view::npos) continue;
    const std::string_view times = entry.substr(comma + 1);
    const size_t dash = times.find('-');
    if (dash == std::string_view::npos) continue;

    TimePolEntry window;
    window.weekdayText = entry.substr(0, comma);
    window.startText = times.substr(0, dash);
    window.endText = times.substr(dash + 1);
    const unsigned weekday = leadingNumber(window.weekdayText);
    // A window out of bounds would make the past-midnight rule give a whole
    // day to the wrong side of the schedule.
    if (weekday > LAST_WEEKDAY || !secondsOfTime(window.startText, window.start) ||
        !secondsOfTime(window.endText, window.end)) {
      QLOG_WARN("Skipping the outside hours schedule entry '%.*s': not a weekday 0-6 with times up to 24:00",
                static_cast<int>(std::min<size_t>(entry.size(), LOGGED_ENTRY_LENGTH)), entry.data());
      continue;
    }
    window.weekday = static_cast<int>(weekday);
    // An end not after the start is the next morning.
    if (window.end <= window.start) window.end += SECONDS_PER_DAY;
    if (window.start >= window.end) continue;
    onEntry(window);
  }
}

void QvpDlpAppServices::buildTimePolSchedule() {
  clearTimePolSchedule();
  std::string text;
  context_.options().getOptionString("use_outside_hours_policies", text, "");
  parseTimePolSchedule(text, [this](const TimePolEntry& entry) {
    {
      std::unique_lock<std::shared_mutex> guard(scheduleLock_);
      // A weekday given twice keeps its first window.
      schedule_.emplace(entry.weekday, Window{entry.start, entry.end});
    }
    QLOG_DEBUG("Time policies schedule: adding weekday %.*s, hours %.*s(%u)---%.*s(%u)",
               static_cast<int>(entry.weekdayText.size()), entry.weekdayText.data(),
               static_cast<int>(entry.startText.size()), entry.startText.data(), entry.start,
               static_cast<int>(entry.endText.size()), entry.endText.data(), entry.end);
  });
}

bool QvpDlpAppServices::findDayInPolSchedule(int weekday, unsigned& start, unsigned& end) const {
  std::shared_lock<std::shared_mutex> guard(scheduleLock_);
  const auto found = schedule_.find(weekday);
  if (found == schedule_.end()) return false;
  start = found->second.start;
  end = found->second.end;
  return true;
}

}  // namespace qvp
