#include "src/dlp/cap/GlobalSettingsActions.h"

#include <tinyxml.h>

#include <string>
#include <utility>
#include <vector>

#include "src/dlp/cap/ConfigListReader.h"
#include "src/dlp/cap/FileBlacklist.h"
#include "src/dlp/cap/IgnoredMimeTypes.h"
#include "src/dlp/cap/LocationRules.h"
#include "src/dlp/cap/RizezeSettings.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/dlp/cap/SoapMapWalk.h"

namespace cf {

const char RIZEZE_GLOBAL_KEY[] = "rizeze_global";

namespace detail {

namespace {

// Reads a list with the accumulator `Accumulator` into a fresh vector. The list
// is read even when nothing will receive it, so a malformed list costs the same
// whichever objects exist.
template <typename Accumulator>
std::vector<std::string> readList(TiXmlElement* value) {
  std::vector<std::string> entries;
  Accumulator accumulator{entries};
  se_util::parseStringArray(value, accumulator);
  return entries;
}

}  // namespace

ParseConfigAction::~ParseConfigAction() = default;

bool GetCapBlacklistedLocations::doPerformAction(ScannerConfig& config, TiXmlElement* value) const {
  if (!soap_map::holdsEntries(value)) return false;
  const std::vector<std::string> folders = readList<PathsListAccumulator>(value);
  ScannerConfig::LoadBeingBuilt(config).locationRules().setBlacklistedLocations(folders);
  return true;
}

bool GetCapBlockedFiles::doPerformAction(ScannerConfig& config, TiXmlElement* value) const {
  if (!soap_map::holdsEntries(value)) return false;
  const std::vector<std::string> names = readList<LowercaseStringsAccumulator>(value);
  ScannerConfig::LoadBeingBuilt(config).fileBlacklist().setBlacklistedFilesList(names);
  return true;
}

bool GetCapContextualRules::doPerformAction(ScannerConfig& config, TiXmlElement* value) const {
  // An empty value is how the server sends no contextual rules; anything but
  // text in it, or text that is no rule pack, is damage.
  if (soap_map::textOf(value) == nullptr) return value == nullptr || value->FirstChild() == nullptr;
  return config.loadContextualPolicy(value);
}

bool GetCapIgnoredMimeTypes::doPerformAction(ScannerConfig& config, TiXmlElement* value) const {
  if (!soap_map::holdsEntries(value)) return false;
  const std::vector<std::string> types = readList<StringsAccumulator>(value);
  ScannerConfig::LoadBeingBuilt(config).ignoredMimes().setIgnoredMimesList(types);
  return true;
}

bool GetCapWhitelistedLocations::doPerformAction(ScannerConfig& config, TiXmlElement* value) const {
  if (!soap_map::holdsEntries(value)) return false;
  const std::vector<std::string> folders = readList<PathsListAccumulator>(value);
  ScannerConfig::LoadBeingBuilt(config).locationRules().setWhitelistedLocations(folders);
  return true;
}

bool GetSdrAction::doPerformAction(ScannerConfig& config, TiXmlElement* value) const {
  if (const char* text = soap_map::textOf(value)) config.setSdrAction(text);
  return true;
}

bool GetSdrScanId::doPerformAction(ScannerConfig& config, TiXmlElement* value) const {
  if (const char* text = soap_map::textOf(value)) config.setSdrScanId(text);
  return true;
}

bool GetSdrScanLocations::doPerformAction(ScannerConfig& config, TiXmlElement* value) const {
  if (!soap_map::holdsEntries(value)) return false;
  ScannerConfig::SdrScanLocations locations;
  SdrScanLocationsAccumulator accumulator{locations};
  se_util::parseStringArray(value, accumulator);
  config.setSdrScanLocations(std::move(locations));
  return true;
}

bool GetRizezeGlobalSettings::doPerformAction(ScannerConfig& config, TiXmlElement* value) const {
  return writeRizezeSettings(config, value);
}

// The policies that name a dictionary read it from here: a damaged map would
// leave them without its words.
bool GetContextDictionaries::doPerformAction(ScannerConfig& /*config*/, TiXmlElement* value) const {
  return soap_map::holdsEntries(value);
}

bool GetDetourSkippedApps::doPerformAction(ScannerConfig& /*config*/, TiXmlElement* /*value*/) const { return true; }

}  // namespace detail

std::map<std::string, std::unique_ptr<const detail::ParseConfigAction>> makeGlobalSettingsActions(
    ProcessMonitor* monitor) {
  std::map<std::string, std::unique_ptr<const detail::ParseConfigAction>> actions;
  actions["cap_blacklisted_locations"] = std::make_unique<detail::GetCapBlacklistedLocations>();
  actions["cap_blocked_files"] = std::make_unique<detail::GetCapBlockedFiles>();
  actions["cap_contextual_rules"] = std::make_unique<detail::GetCapContextualRules>();
  actions["cap_ignored_mimes"] = std::make_unique<detail::GetCapIgnoredMimeTypes>();
  actions["cap_whitelisted_locations"] = std::make_unique<detail::GetCapWhitelistedLocations>();
  actions["sdr_action"] = std::make_unique<detail::GetSdrAction>();
  actions["sdr_scan_id"] = std::make_unique<detail::GetSdrScanId>();
  actions["sdr_scan_locations"] = std::make_unique<detail::GetSdrScanLocations>();
  actions[RIZEZE_GLOBAL_KEY] = std::make_unique<detail::GetRizezeGlobalSettings>();
  actions["dictionaries"] = std::make_unique<detail::GetContextDictionaries>();
  actions["detour_ignored_apps"] = std::make_unique<detail::GetDetourSkippedApps>(monitor);
  return actions;
}

}  // namespace cf
