#include "src/dlp/cap/ConfigListReader.h"

#include <tinyxml.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "src/dlp/cap/AppList.h"
#include "src/dlp/cap/detect/RegexHolder.h"
#include "src/dlp/cap/SoapAdapter.h"
#include "src/util/Logger.h"
#include "src/util/StringUtils.h"

namespace cf {
namespace detail {

namespace {

// Separates a list entry's regular expression from its name.
const char REGEX_NAME_SEPARATOR[] = " |&&| ";

std::string withForwardSlashes(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// The text of the map value `key` of an entry whose map starts at `firstItem`;
// empty when missing.
std::string mapText(TiXmlElement* firstItem, const char* key) {
  std::string text;
  SoapAdapter::getMapItemText(firstItem, key, text);
  return text;
}

}  // namespace

void PathsListAccumulator::operator()(const std::string& entry) const {
  if (entry.empty()) return;
  target.push_back(withForwardSlashes(qvp::str::asciiLowerCase(entry)));
}

void LowercaseStringsAccumulator::operator()(const std::string& entry) const {
  if (entry.empty()) return;
  target.push_back(qvp::str::asciiLowerCase(entry));
}

void StringsAccumulator::operator()(const std::string& entry) const {
  if (entry.empty()) return;
  target.push_back(entry);
}

void SdrScanLocationsAccumulator::operator()(const std::string& entry) const {
  if (entry.empty()) return;
  QLOG_DEBUG("SDR scan location added: '%s'", entry.c_str());
  target.emplace_back(withForwardSlashes(qvp::str::asciiLowerCase(entry)), withForwardSlashes(entry));
}

void WhiteListedFilesAccumulator::operator()(const std::string& entry) const {
  if (entry.empty()) return;
  const std::string::size_type bar = entry.find('|');
  if (bar == std::string::npos) return;
  target.emplace_back(entry.substr(0, bar), entry.substr(bar + 1));
}

void RegexListAccumulator::operator()(const std::string& entry) const {
  if (entry.empty()) return;
  const std::string::size_type separator = entry.find(REGEX_NAME_SEPARATOR);
  std::string expression = entry.substr(0, separator);
  std::string name = separator == std::string::npos ? std::string()
                                                    : entry.substr(separator + sizeof(REGEX_NAME_SEPARATOR) - 1);
  if (!isRegExpValid(expression)) {
    QLOG_DEBUG("The regex: '%s' is invalid", expression.c_str());
    return;
  }
  target.emplace_back(std::move(expression), std::move(name));
}

void TextAccumulator::operator()(const std::string& entry) const {
  if (entry.empty()) return;
  target += entry;
  target += separator;
}

void AppListAccumulator::operator()(const std::string& entry) const {
  if (entry.empty()) return;
  appList.add(entry.c_str(), CHANNEL_FILE_TRANSFER, policy);
}

void ParseAppChannelListClosure::operator()(TiXmlElement* entry) {
  if (entry == nullptr) return;
  TiXmlElement* firstItem = entry->FirstChildElement("item");
  const std::string name = mapText(firstItem, "code");
  if (name.empty()) {
    QLOG_ERROR("required property 'channel' was not found!");
    ++unnamed;
    return;
  }
  // Only the low 32 bits of the number count, as the console's own reader does.
  const TransferChannels channel =
      static_cast<TransferChannels>(std::strtoul(mapText(firstItem, "channel").c_str(), nullptr, 10));
  if (channel >= 1 && channel <= CHANNELS_ALL) {
    channels |= channel;
  } else {
    QLOG_ERROR("unexpected channel value: %u received", channel);
  }
  appList.add(name.c_str(), channel, policy);
}

}  // namespace detail
}  // namespace cf
