#pragma once

#include <cstddef>
#include <string>

#include "src/dlp/cap/SoapMapReader.h"

namespace qvp {

// How many entries one part of a server reply may hold. Each is far above what
// a real policy holds and above what the benchmarks run with; they bound the
// memory a reply can take beyond its size cap. A part past its limit is refused
// as a whole, as a damaged one is, and what is in force (and its hash) stays.
namespace server_reply_limits {

constexpr size_t DEVICE_RULES = 200000;
constexpr size_t AUTHORISED_FILES = 200000;
// Settings pairs, the notification texts among them.
constexpr size_t SETTINGS = 20000;
// Entries of the events filter and of the network-share white list.
constexpr size_t LIST_ENTRIES = 100000;

}  // namespace server_reply_limits

// Whether `count` entries of the reply part `what` are within `limit`; a part
// past it is damage, recorded in `reader` as the part's reading records its own.
bool withinReplyLimit(cf::soap_map::Reader& reader, size_t count, size_t limit, const std::string& what);

}  // namespace qvp
