#pragma once

#include <json/value.h>

#include <string>

namespace qvp {

// Named texts that travel with an event ("otp", "hash", "user.team", ...); keys
// are flat names, dots included. Null until the first key is set.
class EventParameters {
 public:
  void set(const char* key, const std::string& value) { values_[key] = value; }

  // True, with the text in `out`, when `key` holds a text.
  bool getString(const char* key, std::string& out) const {
    if (!values_.isObject()) return false;
    const Json::Value* value = values_.find(key, key + std::char_traits<char>::length(key));
    if (value == nullptr || !value->isString()) return false;
    out = value->asString();
    return true;
  }
  bool hasString(const char* key) const {
    std::string ignored;
    return getString(key, ignored);
  }
  bool isObject() const { return values_.isObject(); }
  const Json::Value& values() const { return values_; }

 private:
  Json::Value values_;
};

}  // namespace qvp
