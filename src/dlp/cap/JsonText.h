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

// The member `key` of `object` when `object` is an object holding a string there,
// else null; never throws, whatever `object` is.
const Json::Value* jsonStringMember(const Json::Value& object, const char* key);
// The member `key` of `object` when `object` is an object holding an object there,
// else null.
const Json::Value* jsonObjectMember(const Json::Value& object, const char* key);

}  // namespace qvp
