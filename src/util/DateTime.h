#pragma once

#include <sys/time.h>

#include <ctime>
#include <string>

namespace qvp {

// A point in time: seconds since 1970-01-01 00:00:00 UTC and microseconds.
class DateTime {
 public:
  explicit DateTime(const timeval& time);
  // The current time when `now`, else 1970-01-01 00:00:00 UTC.
  explicit DateTime(bool now);
  // Parses "YYYY-MM-DD hh:mm:ss" in UTC; trailing fields may be missing and then
  // count as 0. A null text gives 1970-01-01 00:00:00 UTC.
  explicit DateTime(const char* text);

  // "YYYY<d>MM<d>DD hh<t>mm<t>ss" in local time or UTC, without microseconds.
  std::string& toString(std::string& out, bool local, char dateSeparator, char timeSeparator) const;
  const timeval& getTimeVal() const { return time_; }
  // The broken-down form of the stored time, local or UTC.
  void getCurrentTimeParts(tm& parts, bool local) const;
  void addSeconds(long seconds);

 private:
  timeval time_;
};

}  // namespace qvp
