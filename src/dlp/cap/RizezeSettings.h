#pragma once

#include <json/value.h>

#include <string>

#include "src/dlp/cap/SoapMapReader.h"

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
// "exec_path_glob", "user", "group" and "pid", read through `reader` and named
// `what` in its damage), holding the values that have text; an entry without
// any adds nothing.
struct ParseRizezeAppWhitelistClosure {
  Json::Value& target;
  void operator()(soap_map::Reader& reader, soap_map::Value entry, const std::string& what) const;
};

}  // namespace detail

// Where the network-DLP proxy reads its settings, under the platform root.
std::string rizezeSettingsPath();

// Whether the map `value` of the global item "rizeze_global" reads whole
// through `reader` (which names the damage when it does not): text or stray
// elements where entries are due, an element inside a text.
bool rizezeSettingsReadable(soap_map::Reader& reader, soap_map::Value value);

// Writes the proxy's settings file from the map `value` of the global item
// "rizeze_global" and the applications that `config`'s policies put on the
// network-DLP channels. Failures to write are logged; the previous file then
// stays. False, with nothing written, when `value` does not read whole
// (above).
bool writeRizezeSettings(ScannerConfig& config, soap_map::Reader& reader, soap_map::Value value);

}  // namespace cf
