#pragma once

#include <cstddef>

namespace qvp {

// How many entries one part of a server reply may hold. Each is far above what
// a real policy holds and above what the benchmarks run with; they bound the
// memory a reply can take beyond its size cap. A part past its limit is refused
// as a whole with an ERROR, and what is in force (and its hash) stays.
namespace server_reply_limits {

constexpr size_t DEVICE_RULES = 200000;
constexpr size_t AUTHORISED_FILES = 200000;
// Settings pairs, the notification texts among them.
constexpr size_t SETTINGS = 20000;
// Entries of the events filter and of the network-share white list.
constexpr size_t LIST_ENTRIES = 100000;

}  // namespace server_reply_limits

// Whether `count` entries of the reply part `part` ("device rules") are within
// `limit`; an ERROR when not.
bool withinReplyLimit(size_t count, size_t limit, const char* part);

}  // namespace qvp
