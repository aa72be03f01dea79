#pragma once

#include <json/value.h>

#include <cstddef>
#include <string>

namespace qvp {

// Parses outside JSON text into `root`. False when the text is not JSON, and also
// when it nests deeper than 256 levels (the reader's recursion, bounded so that it
// fits a small thread stack): outside text never ends the process. `root` is
// null after a failure.
bool parseJsonText(const char* begin, const char* end, Json::Value& root);
inline bool parseJsonText(const std::string& text, Json::Value& root) {
  return parseJsonText(text.data(), text.data() + text.size(), root);
}

// A server's JSON reply carries a status and an id or two: a few short strings.
// Anything much wider is not a reply of this protocol, and reading it whole
// would cost seconds and gigabytes, so it is refused before it is parsed.
constexpr size_t MAX_JSON_REPLY_BYTES = 16 * 1024;
constexpr size_t MAX_JSON_REPLY_VALUES = 256;

// The values `text` can hold at most, counted without parsing: every value past
// the first is announced by a ',' or an opening bracket outside a string.
size_t jsonValueCountBound(const char* begin, const char* end);

// parseJsonText for a server's reply to `request`: a reply past
// MAX_JSON_REPLY_BYTES or MAX_JSON_REPLY_VALUES is refused unparsed, with one
// ERROR naming the request.
bool parseJsonReply(const std::string& text, const char* request, Json::Value& root);

// The member `key` of `object` when `object` is an object holding a string there,
// else null; never throws, whatever `object` is.
const Json::Value* jsonStringMember(const Json::Value& object, const char* key);
// The member `key` of `object` when `object` is an object holding an object there,
// else null.
const Json::Value* jsonObjectMember(const Json::Value& object, const char* key);

}  // namespace qvp
