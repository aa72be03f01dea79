#include "src/dlp/cap/RizezeSettings.h"

#include <sys/stat.h>

#include <json/writer.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "src/dlp/cap/ConfigListReader.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/dlp/cap/TransferChannels.h"
#include "src/util/FileUtil.h"
#include "src/util/Logger.h"
#include "src/util/PlatformRoot.h"
#include "src/util/StringUtils.h"

namespace cf {

namespace {

constexpr char SETTINGS_FOLDER[] = "/etc/qvp/rizeze/";
constexpr char SETTINGS_FILE[] = "/etc/qvp/rizeze/rizeze_settings.json";
// The proxy runs as root, like the agent: nobody else reads its settings.
constexpr mode_t SETTINGS_FOLDER_MODE = 0700;
constexpr mode_t SETTINGS_FILE_MODE = 0600;

constexpr char HTTP_PREFIX[] = "http://";
constexpr char HTTPS_PREFIX[] = "https://";

// The members of one application white-list object, in the order they are read.
const char* const APP_WHITELIST_KEYS[] = {"exec_path_glob", "user", "group", "pid"};

// jsoncpp's styled layout (three-space indentation, short arrays on one line),
// which the proxy's settings have always had; its file is compared by content.
std::string styledText(const Json::Value& root) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  Json::StyledWriter writer;
  return writer.write(root);
#pragma GCC diagnostic pop
}

// Replaces the settings file with `content`, creating its folder (one level)
// when it is missing. Failures are logged; the previous file then stays.
void writeSettingsFile(const std::string& content) {
  using qvp::file_util::ReplaceStep;
  const std::string path = rizezeSettingsPath();
  ReplaceStep failedStep = ReplaceStep::NONE;
  bool written = qvp::file_util::writeFileReplacing(path, content, SETTINGS_FILE_MODE, &failedStep);
  int error = errno;
  if (!written && failedStep == ReplaceStep::CREATE && error == ENOENT) {
    const std::string folder = qvp::platformPath(SETTINGS_FOLDER);
    if (mkdir(folder.c_str(), SETTINGS_FOLDER_MODE) == 0 || errno == EEXIST) {
      written = qvp::file_util::writeFileReplacing(path, content, SETTINGS_FILE_MODE, &failedStep);
      error = errno;
    } else {
      error = errno;
      QLOG_ERROR("Failed to create dir: \"%s\", errno: %d\n", folder.c_str(), error);
    }
  }
  if (written) return;
  if (failedStep == ReplaceStep::CREATE) {
    QLOG_ERROR("Failed to open '%s' file for writing, errno: %d", path.c_str(), error);
  } else {
    QLOG_ERROR("Failed to write '%s' file, errno: %d", path.c_str(), error);
  }
}

}  // namespace

namespace detail {

std::string DomainNameNormalizer::operator()(std::string address) const {
  address = qvp::str::asciiLowerCase(std::move(address));
  // Only one scheme prefix goes: "http://https://host" keeps the second.
  if (qvp::str::startsWith(address, HTTP_PREFIX)) {
    address.erase(0, sizeof(HTTP_PREFIX) - 1);
  } else if (qvp::str::startsWith(address, HTTPS_PREFIX)) {
    address.erase(0, sizeof(HTTPS_PREFIX) - 1);
  }
  return address;
}

void ParseRizezeAppWhitelistClosure::operator()(soap_map::Reader& reader, soap_map::Value entry,
                                                const std::string& what) const {
  if (entry == nullptr) return;
  const soap_map::Entries fields = reader.entryMap(entry, what);
  Json::Value application;
  for (const char* key : APP_WHITELIST_KEYS) {
    const std::string text =
        reader.textOrEmpty(soap_map::Reader::find(fields, key), what + ": its \"" + key + "\"");
    if (!text.empty()) application[key] = Json::Value(text);
  }
  if (!application.isNull()) target.append(application);
}

}  // namespace detail

std::string rizezeSettingsPath() { return qvp::platformPath(SETTINGS_FILE); }

namespace {

// The settings document of `value` read whole through `reader`, its list of
// network applications still empty; nothing when it does not read whole.
std::optional<Json::Value> settingsDocument(soap_map::Reader& reader, soap_map::Value value) {
  const soap_map::Entries items = reader.map(value, "");
  const auto item = [&items](const char* key) { return soap_map::Reader::find(items, key); };

  Json::Value root;
  Json::Value& rizeze = root["rizeze"];
  Json::Value& meta = root["meta"];
  meta["root"] = "rizeze";
  meta["type"] = "RizEzeSettings";
  meta["version"] = "1.0.0";
  // Every member is written; one that receives nothing stays null.
  rizeze["app_blacklist"] = Json::Value();
  Json::Value& appWhitelist = rizeze["app_whitelist"];
  Json::Value& urlBlacklist = rizeze["url_blacklist"];
  Json::Value& urlWhitelist = rizeze["url_whitelist"];

  using DomainAccumulator = detail::StringJsonArrayAccum<detail::DomainNameNormalizer>;
  DomainAccumulator whitelist{urlWhitelist, {}};
  se_util::parseStringArray(reader, item("domain_whitelist"), "its \"domain_whitelist\"", whitelist);
  DomainAccumulator blacklist{urlBlacklist, {}};
  se_util::parseStringArray(reader, item("domain_blacklist"), "its \"domain_blacklist\"", blacklist);

  const detail::ParseRizezeAppWhitelistClosure applications{appWhitelist};
  const std::string listName = "its \"app_whitelist\"";
  const std::vector<soap_map::Value> entries = reader.entries(item("app_whitelist"), listName);
  for (std::size_t index = 0; index < entries.size(); ++index) {
    applications(reader, entries[index], soap_map::Reader::entryName(listName, index));
  }
  // A settings file written from part of the value would lift what the rest holds.
  if (!reader.whole()) return std::nullopt;
  return root;
}

}  // namespace

bool rizezeSettingsReadable(soap_map::Reader& reader, soap_map::Value value) {
  return settingsDocument(reader, value).has_value();
}

bool writeRizezeSettings(ScannerConfig& config, soap_map::Reader& reader, soap_map::Value value) {
  std::optional<Json::Value> root = settingsDocument(reader, value);
  if (!root) return false;
  Json::Value& appBlacklist = (*root)["rizeze"]["app_blacklist"];
  for (const std::string& name : config.getAppsForChannel(CHANNELS_NETWORK)) appBlacklist.append(Json::Value(name));
  writeSettingsFile(styledText(*root) + "\n");
  return true;
}

}  // namespace cf
