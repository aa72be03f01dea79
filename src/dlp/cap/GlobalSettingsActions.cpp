#include "src/dlp/cap/GlobalSettingsActions.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/dlp/cap/ConfigListReader.h"
#include "src/dlp/cap/FileBlacklist.h"
#include "src/dlp/cap/IgnoredMimeTypes.h"
#include "src/dlp/cap/LocationRules.h"
#include "src/dlp/cap/RizezeSettings.h"
#include "src/dlp/cap/ScannerConfig.h"

namespace cf {

const char RIZEZE_GLOBAL_KEY[] = "rizeze_global";

namespace detail {

namespace {

// Reads a list with the accumulator `Accumulator` into a fresh vector; nothing
// when the list does not read whole. The value itself is the part the load
// names, so the reader names no part of its own.
template <typename Accumulator, typename Target = std::vector<std::string>>
std::optional<Target> readList(soap_map::Reader& reader, soap_map::Value value) {
  Target entries;
  Accumulator accumulator{entries};
  se_util::parseStringArray(reader, value, "", accumulator);
  if (!reader.whole()) return std::nullopt;
  return entries;
}

}  // namespace

ParseConfigAction::~ParseConfigAction() = default;

bool GetCapBlacklistedLocations::doPerformAction(ScannerConfig& config, soap_map::Reader& reader,
                                                 soap_map::Value value) const {
  const auto folders = readList<PathsListAccumulator>(reader, value);
  if (!folders) return false;
  ScannerConfig::LoadBeingBuilt(config).locationRules().setBlacklistedLocations(*folders);
  return true;
}

bool GetCapBlockedFiles::doPerformAction(ScannerConfig& config, soap_map::Reader& reader,
                                         soap_map::Value value) const {
  const auto names = readList<LowercaseStringsAccumulator>(reader, value);
  if (!names) return false;
  ScannerConfig::LoadBeingBuilt(config).fileBlacklist().setBlacklistedFilesList(*names);
  return true;
}

bool GetCapContextualRules::doPerformAction(ScannerConfig& config, soap_map::Reader& reader,
                                            soap_map::Value value) const {
  // An empty value is how the server sends no contextual rules; anything but
  // text in it, or text that is no rule pack, is damage.
  const std::string text = reader.textOrEmpty(value, "its text");
  if (!reader.whole()) return false;
  if (text.empty()) return true;
  if (config.loadContextualPolicy(text)) return true;
  reader.refuse("its text", "is no rule pack");
  return false;
}

bool GetCapIgnoredMimeTypes::doPerformAction(ScannerConfig& config, soap_map::Reader& reader,
                                             soap_map::Value value) const {
  const auto types = readList<StringsAccumulator>(reader, value);
  if (!types) return false;
  ScannerConfig::LoadBeingBuilt(config).ignoredMimes().setIgnoredMimesList(*types);
  return true;
}

bool GetCapWhitelistedLocations::doPerformAction(ScannerConfig& config, soap_map::Reader& reader,
                                                 soap_map::Value value) const {
  const auto folders = readList<PathsListAccumulator>(reader, value);
  if (!folders) return false;
  ScannerConfig::LoadBeingBuilt(config).locationRules().setWhitelistedLocations(*folders);
  return true;
}

bool GetSdrAction::doPerformAction(ScannerConfig& config, soap_map::Reader& reader, soap_map::Value value) const {
  const std::string text = reader.textOrEmpty(value, "its text");
  if (!reader.whole()) return false;
  if (!text.empty()) config.setSdrAction(text);
  return true;
}

bool GetSdrScanId::doPerformAction(ScannerConfig& config, soap_map::Reader& reader, soap_map::Value value) const {
  const std::string text = reader.textOrEmpty(value, "its text");
  if (!reader.whole()) return false;
  if (!text.empty()) config.setSdrScanId(text);
  return true;
}

bool GetSdrScanLocations::doPerformAction(ScannerConfig& config, soap_map::Reader& reader,
                                          soap_map::Value value) const {
  auto locations = readList<SdrScanLocationsAccumulator, ScannerConfig::SdrScanLocations>(reader, value);
  if (!locations) return false;
  config.setSdrScanLocations(std::move(*locations));
  return true;
}

bool GetRizezeGlobalSettings::doPerformAction(ScannerConfig& config, soap_map::Reader& reader,
                                              soap_map::Value value) const {
  return writeRizezeSettings(config, reader, value);
}

bool GetContextDictionaries::doPerformAction(ScannerConfig& config, soap_map::Reader& reader,
                                             soap_map::Value value) const {
  ScannerConfig::DocumentDictionaries dictionaries;
  for (const soap_map::Entry& dictionary : reader.namedMap(value, "")) {
    std::string words;
    TextAccumulator accumulator{words, '\n'};
    se_util::parseStringArray(reader, dictionary.value, "its \"" + dictionary.key + "\"", accumulator);
    dictionaries.emplace(dictionary.key, std::move(words));
  }
  if (!reader.whole()) return false;
  config.setDocumentDictionaries(std::move(dictionaries));
  return true;
}

bool GetDetourSkippedApps::doPerformAction(ScannerConfig& /*config*/, soap_map::Reader& /*reader*/,
                                           soap_map::Value /*value*/) const {
  return true;
}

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
