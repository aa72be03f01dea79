#include <ctime>
#include <string>

#include "app/DeviceStatusChecker.h"
#include "app/QvpDlpAppServices.h"
#include "src/base/QvpContext.h"
#include "src/base/rights/RightsList.h"
#include "src/util/DnsMapping.h"
#include "src/util/Logger.h"
#include "src/util/OptionsStore.h"

namespace qvp {

namespace {

const unsigned SECONDS_PER_DAY = 86400;

std::string volatileOption(const OptionsStore& options, const char* key, const char* defaultValue) {
  std::string value;
  options.getVolatileOption(key, value, defaultValue);
  return value;
}

}  // namespace

void DeviceStatusChecker::checkOutsideHoursPolicies(QvpContext* context) {
  OptionsStore& options = context->options();
  std::string schedule;
  options.getOptionString("use_outside_hours_policies", schedule, "");
  if (schedule.empty()) {
    if (volatileOption(options, "is_outside_hours", "") == "1") {
      options.setVolatileOption("is_outside_hours", "0");
      redeploy(*context, RightsList::DEPLOY_OUTSIDE_HOURS_CHANGED);
    }
    return;
  }

  const time_t now = clock_();
  struct tm local = {};
  localtime_r(&now, &local);
  const unsigned second = static_cast<unsigned>(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
  const int weekday = local.tm_wday;

  const QvpDlpAppServices& services = context->appServices();
  unsigned start = 0;
  unsigned end = 0;
  const bool hasToday = services.findDayInPolSchedule(weekday, start, end);
  // A window past midnight belongs to the day it starts on, so the small hours
  // are inside when the previous day's window still runs.
  unsigned previousStart = 0;
  unsigned previousEnd = 0;
  const bool hasPrevious = services.findDayInPolSchedule((weekday + 6) % 7, previousStart, previousEnd);
  const bool insideToday = hasToday && start <= second && second <= end;
  const bool insidePrevious = hasPrevious && previousEnd > SECONDS_PER_DAY && second + SECONDS_PER_DAY <= previousEnd;
  const bool inside = insideToday || insidePrevious;
  // A day without a window of its own keeps the mode it has.
  if (!inside && !hasToday) return;

  const std::string oldState = volatileOption(options, "is_outside_hours", "");
  if (hasToday) {
    QLOG_DEBUG("Current time is: %u, day '%d', startTime: %u, endTime: %u", second, weekday, start, end);
  } else {
    QLOG_DEBUG("Current time is: %u, day '%d', startTime: %u, endTime: %u", second + SECONDS_PER_DAY, weekday,
               previousStart, previousEnd);
  }

  bool redeployPolicies = false;
  if (!inside) {
    options.setVolatileOption("is_outside_hours", "1");
    if (oldState != "1") {
      QLOG_DEBUG("Outside hours policy is not applied, redeployPolicies should be true");
      redeployPolicies = true;
    }
  } else if (oldState == "1") {
    QLOG_DEBUG("Outside hours should not be applied, set is_outside_hours=0");
    options.setVolatileOption("is_outside_hours", "0");
    redeployPolicies = true;
  }
  if (volatileOption(options, "outside_hours_changed", "") == "1") {
    QLOG_DEBUG("OutsideHoursChanged is true, redeployPolicies should be true");
    redeployPolicies = true;
  }
  if (!redeployPolicies) return;
  redeploy(*context, RightsList::DEPLOY_OUTSIDE_HOURS_CHANGED);
  QLOG_DEBUG("Redeploy policies, set outside_hours_changed=0");
  options.setVolatileOption("outside_hours_changed", "0");
}

void DeviceStatusChecker::outsideNetworkStatusCheck(QvpContext* context) {
  OptionsStore& options = context->options();
  std::string mapping;
  options.getOptionString("use_outside_network_policies", mapping, "");
  if (mapping.empty() && !outsideNetworkMode_) return;

  if (net::verify_qvp_dns_mapping_string(mapping.c_str())) {
    if (!outsideNetworkMode_) return;
    if (volatileOption(options, "is_outside_network", "0") != "0") {
      QLOG_INFO("reverting to normal mode from outside network mode");
      options.setVolatileOption("is_outside_network", "0");
      redeploy(*context, RightsList::DEPLOY_OUTSIDE_NETWORK_CHANGED);
    }
    outsideNetworkMode_ = false;
    return;
  }
  if (outsideNetworkMode_) return;
  QLOG_INFO("setting outside network mode");
  options.setVolatileOption("is_outside_network", "1");
  outsideNetworkMode_ = true;
  redeploy(*context, RightsList::DEPLOY_OUTSIDE_NETWORK_CHANGED);
}

}  // namespace qvp
