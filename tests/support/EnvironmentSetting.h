#pragma once

#include <cstdlib>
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

}  // namespace qvp_test
