#pragma once

#include <json/value.h>

#include <string>

class TiXmlElement;

namespace cf {

class ScannerConfig;

namespace detail {

// A web address as the proxy compares it: lower-cased, without one leading
// "http://" or "https://".
struct DomainNameNormalizer {
  std::string operator()(std::string address) const;
};

// Appends each non-empty list entry, normalised, to a JSON array.
template <typename Normalizer>
struct StringJsonArrayAccum {
  Json::Value& target;
  Normalizer normalizer;
  void operator()(const std::string& entry) const {
    if (entry.empty()) return;
    target.append(Json::Value(normalizer(entry)));
  }
};

// Appends one object per application white-list entry (a map of
// "exec_path_glob", "user", "group" and "pid"), holding the values that have
// text; an entry without any adds nothing.
struct ParseRizezeAppWhitelistClosure {
  Json::Value& target;
  void operator()(TiXmlElement* entry) const;
};

}  // namespace detail

// Where the network-DLP proxy reads its settings, under the platform root.
std::string rizezeSettingsPath();

// False when the map `value` of the global item "rizeze_global" or one of its
// lists is damaged (text or stray elements where entries are due).
bool rizezeSettingsReadable(TiXmlElement* value);

// Writes the proxy's settings file from the map `value` of the global item
// "rizeze_global" and the applications that `config`'s policies put on the
// network-DLP channels. Failures to write are logged; the previous file then
// stays. False, with nothing written, when `value` is not readable (above).
bool writeRizezeSettings(ScannerConfig& config, TiXmlElement* value);

}  // namespace cf
