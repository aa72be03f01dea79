#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace qvp_test {

// Sets an environment variable (or unsets it for null) while the object lives,
// then restores what was there before.
class EnvironmentSetting {
 public:
  EnvironmentSetting(const char* name, const char* value) : name_(name) {
    const char* old = getenv(name);
    hadValue_ = old != nullptr;
    if (hadValue_) old_ = old;
    apply(value);
  }
  ~EnvironmentSetting() { apply(hadValue_ ? old_.c_str() : nullptr); }
  EnvironmentSetting(const EnvironmentSetting&) = delete;
  EnvironmentSetting& operator=(const EnvironmentSetting&) = delete;

 private:
  void apply(const char* value) const {
    if (value != nullptr) {
      setenv(name_.c_str(), value, 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

  std::string name_;
  bool hadValue_ = false;
  std::string old_;
};

// Sets the process time zone (TZ) while the object lives. The C library reads TZ
// only on tzset(), so it is called after setting and again after restoring.
class TimeZoneSetting {
 public:
  explicit TimeZoneSetting(const char* zone) : zone_(std::in_place, "TZ", zone) { tzset(); }
  ~TimeZoneSetting() {
    zone_.reset();
    tzset();
  }
  TimeZoneSetting(const TimeZoneSetting&) = delete;
  TimeZoneSetting& operator=(const TimeZoneSetting&) = delete;

 private:
  std::optional<EnvironmentSetting> zone_;
};

// Sets the process's file mode creation mask while the object lives, then
// restores the one before.
class UmaskSetting {
 public:
  explicit UmaskSetting(mode_t mask) : previous_(umask(mask)) {}
  ~UmaskSetting() { umask(previous_); }
  UmaskSetting(const UmaskSetting&) = delete;
  UmaskSetting& operator=(const UmaskSetting&) = delete;

 private:
  mode_t previous_;
};

}  // namespace qvp_test
