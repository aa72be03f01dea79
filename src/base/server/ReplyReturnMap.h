#pragma once

#include <optional>
#include <string>

#include "src/dlp/cap/SoapMapReader.h"

namespace cf {
class SoapAdapter;
}

namespace qvp {

// The return map of a server reply, read whole through cf::soap_map::Reader:
// every item one key of text and one value, no key twice, nothing but white
// space around the items. A reply whose map does not read so is refused as a
// whole, as one that does not parse is: what a reading of the rest would give
// is not what the server sent.
struct ReplyReturnMap {
  enum Status { FOUND, ABSENT, DAMAGED };
  Status status = ABSENT;
  cf::soap_map::Entries entries;
  // What could not be read, when DAMAGED.
  std::string damage;

  // The value of the item `key`; null when the map has none.
  cf::soap_map::Value find(const std::string& key) const { return cf::soap_map::Reader::find(entries, key); }
};

// The return map of the reply to `function` that `adapter` holds: ABSENT when
// the reply has none, or one without items; DAMAGED, with one ERROR
// "<source> refused: <the damage>", when it does not read whole.
ReplyReturnMap readReturnMap(const cf::SoapAdapter& adapter, const std::string& function, const std::string& source);

// The text of the item `key`; nothing when the map has no such item or its text
// is empty, nor when it holds more than text, which is logged as above.
std::optional<std::string> readReturnText(const ReplyReturnMap& map, const std::string& key,
                                          const std::string& source);

}  // namespace qvp
