#include "src/dlp/cap/JsonText.h"

#include <json/reader.h>

#include <exception>
#include <memory>

#include "src/util/Logger.h"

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

size_t jsonValueCountBound(const char* begin, const char* end) {
  size_t values = begin == end ? 0 : 1;
  bool inString = false;
  for (const char* p = begin; p != end; ++p) {
    if (inString) {
      if (*p == '\\') {
        if (p + 1 != end) ++p;
      } else if (*p == '"') {
        inString = false;
      }
    } else if (*p == '"') {
      inString = true;
    } else if (*p == ',' || *p == '[' || *p == '{') {
      ++values;
    }
  }
  return values;
}

bool parseJsonReply(const std::string& text, const char* request, Json::Value& root) {
  root = Json::Value();
  if (text.size() > MAX_JSON_REPLY_BYTES) {
    QLOG_ERROR("Reply to %s refused: %zu bytes, more than a reply holds (%zu)", request, text.size(),
               MAX_JSON_REPLY_BYTES);
    return false;
  }
  const size_t values = jsonValueCountBound(text.data(), text.data() + text.size());
  if (values > MAX_JSON_REPLY_VALUES) {
    QLOG_ERROR("Reply to %s refused: up to %zu values, more than a reply holds (%zu)", request, values,
               MAX_JSON_REPLY_VALUES);
    return false;
  }
  return parseJsonText(text, root);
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
