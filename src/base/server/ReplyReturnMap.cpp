#include "src/base/server/ReplyReturnMap.h"

#include "src/dlp/cap/SoapAdapter.h"
#include "src/util/Logger.h"

namespace qvp {

ReplyReturnMap readReturnMap(const cf::SoapAdapter& adapter, const std::string& function, const std::string& source) {
  ReplyReturnMap map;
  cf::soap_map::Reader reader;
  map.entries = reader.map(adapter.returnOf(function), "the return map");
  if (!reader.whole()) {
    QLOG_ERROR("%s refused: %s", source.c_str(), reader.damage().c_str());
    map.status = ReplyReturnMap::DAMAGED;
    map.damage = reader.damage();
  } else if (!map.entries.empty()) {
    map.status = ReplyReturnMap::FOUND;
  }
  return map;
}

std::optional<std::string> readReturnText(const ReplyReturnMap& map, const std::string& key,
                                          const std::string& source) {
  cf::soap_map::Reader reader;
  std::optional<std::string> text = reader.text(map.find(key), "the item " + cf::soap_map::Reader::quoted(key));
  if (!reader.whole()) {
    QLOG_ERROR("%s refused: %s", source.c_str(), reader.damage().c_str());
    return std::nullopt;
  }
  if (text && text->empty()) return std::nullopt;
  return text;
}

}  // namespace qvp
