#include "src/dlp/cap/ConfigListReader.h"

#include <tinyxml.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "src/dlp/cap/AppList.h"
#include "src/dlp/cap/detect/RegexHolder.h"
#include "src/util/Logger.h"
#include "src/util/StringUtils.h"

namespace cf {

namespace se_util {

bool isDecimalNumber(const std::string& text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && blank(text[begin])) ++begin;
  while (end > begin && blank(text[end - 1])) --end;
  if (begin < end && (text[begin] == '+' || text[begin] == '-')) ++begin;
  if (begin == end) return false;
  for (std::size_t at = begin; at < end; ++at) {
    if (text[at] < '0' || text[at] > '9') return false;
  }
  return true;
}

}  // namespace se_util

namespace detail {

namespace {

// Separates a list entry's regular expression from its name.
const char REGEX_NAME_SEPARATOR[] = " |&&| ";

std::string withForwardSlashes(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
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

void ParseAppChannelListClosure::operator()(soap_map::Reader& reader, soap_map::Value entry,
                                            const std::string& what) {
  if (entry == nullptr) return;
  const soap_map::Entries fields = reader.entryMap(entry, what);
  const std::string name = reader.textOrEmpty(soap_map::Reader::find(fields, "code"), what + ": its \"code\"");
  const std::string channelText =
      reader.textOrEmpty(soap_map::Reader::find(fields, "channel"), what + ": its \"channel\"");
  if (!reader.whole()) return;
  if (name.empty()) {
    QLOG_ERROR("required property 'channel' was not found!");
    ++unnamed;
    return;
  }
  // A channel that is no number would put the application on no channel.
  if (!channelText.empty() && !se_util::isDecimalNumber(channelText)) {
    reader.refuse(what + ": its \"channel\"", "is no number");
    return;
  }
  // Only the low 32 bits of the number count, as the console's own reader does.
  const TransferChannels channel = static_cast<TransferChannels>(std::strtoul(channelText.c_str(), nullptr, 10));
  if (channel >= 1 && channel <= CHANNELS_ALL) {
    channels |= channel;
  } else {
    QLOG_ERROR("unexpected channel value: %u received", channel);
  }
  appList.add(name.c_str(), channel, policy);
}

}  // namespace detail
}  // namespace cf
