#include "src/dlp/cap/JsonText.h"

#include <json/reader.h>

#include <exception>
#include <memory>

namespace qvp {

bool parseJsonText(const char* begin, const char* end, Json::Value& root) {
  root = Json::Value();
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  try {
    if (reader->parse(begin, end, &root, &errors)) return true;
  } catch (const std::exception&) {
    // Too deeply nested: the reader's stack limit. A failed parse like any other.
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
