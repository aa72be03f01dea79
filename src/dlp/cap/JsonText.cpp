#include "src/dlp/cap/JsonText.h"

#include <json/reader.h>

#include <exception>
#include <memory>

namespace qvp {

namespace {

// The reader recurses once per level, about 350 bytes of stack each, and so does
// freeing what it built: no reply or request nests anywhere near this deep, and
// a thread of half a megabyte (the system's default for secondary threads) keeps
// room to spare.
constexpr int MAX_JSON_DEPTH = 256;

}  // namespace

bool parseJsonText(const char* begin, const char* end, Json::Value& root) {
  root = Json::Value();
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  builder["stackLimit"] = MAX_JSON_DEPTH;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  try {
    if (reader->parse(begin, end, &root, &errors)) return true;
  } catch (const std::exception&) {
    // Nested deeper than MAX_JSON_DEPTH. A failed parse like any other.
  }
  root = Json::Value();
  return false;
}

const Json::Value* jsonStringMember(const Json::Value& object, const char* key) {
  if (!object.isObject()) return nullptr;
  const Json::Value* member = object.find(key, key + std::char_traits<char>::length(key));
  return member != nullptr && member->isString() ? member : nullptr;
}

const Json::Value* jsonObjectMember(const Json::Value& object, const char* key) {
  if (!object.isObject()) return nullptr;
  const Json::Value* member = object.find(key, key + std::char_traits<char>::length(key));
  return member != nullptr && member->isObject() ? member : nullptr;
}

}  // namespace qvp
