#include "src/util/DateTime.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qvp {

namespace {

// Reads a decimal number the way "%d" does; `text` moves past it when it was read.
bool readNumber(const char*& text, int& value) {
  char* end = nullptr;
  errno = 0;
  const long number = strtol(text, &end, 10);
  if (end == text || errno == ERANGE || number < INT_MIN || number > INT_MAX) return false;
  value = static_cast<int>(number);
  text = end;
  return true;
}

// Reads the next field only when it follows `separator`.
bool readField(const char*& text, char separator, int& value) {
  if (*text != separator) return false;
  const char* cursor = text + 1;
  if (!readNumber(cursor, value)) return false;
  text = cursor;
  return true;
}

}  // namespace

DateTime::DateTime(const timeval& time) : time_(time) {}

DateTime::DateTime(bool now) {
  time_.tv_sec = 0;
  time_.tv_usec = 0;
  if (now) gettimeofday(&time_, nullptr);
}

DateTime::DateTime(const char* text) {
  time_.tv_sec = 0;
  time_.tv_usec = 0;
  if (text == nullptr) return;
  // Fields that are not in the text stay 0, so a missing day is day 0: the last
  // day of the month before.
  tm parts;
  memset(&parts, 0, sizeof(parts));
  const char* cursor = text;
  int value = 0;
  if (readNumber(cursor, value)) {
    parts.tm_year = value - 1900;
    if (readField(cursor, '-', value)) {
      parts.tm_mon = value - 1;
      if (readField(cursor, '-', value)) {
        parts.tm_mday = value;
        if (readField(cursor, ' ', value)) {
          parts.tm_hour = value;
          if (readField(cursor, ':', value)) {
            parts.tm_min = value;
            if (readField(cursor, ':', value)) parts.tm_sec = value;
          }
        }
      }
    }
  }
  time_.tv_sec = timegm(&parts);
}

std::string& DateTime::toString(std::string& out, bool local, char dateSeparator, char timeSeparator) const {
  tm parts;
  getCurrentTimeParts(parts, local);
  char text[64];
  snprintf(text, sizeof(text), "%04d%c%02d%c%02d %02d%c%02d%c%02d", parts.tm_year + 1900, dateSeparator,
           parts.tm_mon + 1, dateSeparator, parts.tm_mday, parts.tm_hour, timeSeparator, parts.tm_min,
           timeSeparator, parts.tm_sec);
  out = text;
  return out;
}

void DateTime::getCurrentTimeParts(tm& parts, bool local) const {
  memset(&parts, 0, sizeof(parts));
  const time_t seconds = time_.tv_sec;
  // The _r forms: this is called from many threads at once.
  if (local) {
    localtime_r(&seconds, &parts);
  } else {
    gmtime_r(&seconds, &parts);
  }
}

void DateTime::addSeconds(long seconds) { time_.tv_sec += seconds; }

}  // namespace qvp
