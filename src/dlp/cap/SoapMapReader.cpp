#include "src/dlp/cap/SoapMapReader.h"

#include <tinyxml.h>

#include <cstring>
#include <set>

namespace cf {
namespace soap_map {

namespace {

constexpr char ENTRY[] = "item";
constexpr char KEY[] = "key";
constexpr char VALUE[] = "value";

bool isBlank(const char* text) {
  for (; *text != '\0'; ++text) {
    if (*text != ' ' && *text != '\t' && *text != '\n' && *text != '\r') return false;
  }
  return true;
}

bool named(const TiXmlElement* element, const char* name) { return std::strcmp(element->Value(), name) == 0; }

// What a node other than text or an element is, for the damage line.
const char* describeOther(const TiXmlNode* node) {
  return node->ToComment() != nullptr ? "a comment" : "a processing instruction";
}

// The parts of an entry that holds elements: at most one key, at most one value,
// and items; anything else is named in `why`.
struct EntryParts {
  const TiXmlElement* key = nullptr;
  const TiXmlElement* value = nullptr;
  std::vector<Value> items;
  std::string why;
  bool hasText = false;
};

EntryParts partsOf(Value entry) {
  EntryParts parts;
  for (const TiXmlNode* child = entry->FirstChild(); child != nullptr && parts.why.empty();
       child = child->NextSibling()) {
    if (const TiXmlText* text = child->ToText()) {
      if (!isBlank(text->Value())) parts.hasText = true;
    } else if (const TiXmlElement* element = child->ToElement()) {
      if (named(element, KEY) && parts.key == nullptr) {
        parts.key = element;
      } else if (named(element, VALUE) && parts.value == nullptr) {
        parts.value = element;
      } else if (named(element, ENTRY)) {
        parts.items.push_back(element);
      } else {
        parts.why = "holds the element " + Reader::quoted(element->ValueStr());
        if (named(element, KEY) || named(element, VALUE)) parts.why += " twice";
      }
    } else {
      parts.why = std::string("holds ") + describeOther(child);
    }
  }
  return parts;
}

// `part` of the value `what` names; an empty `what` is the value the caller
// names itself ("its entry 3" rather than "the list: its entry 3").
std::string partOf(const std::string& what, const std::string& part) {
  return what.empty() ? part : what + ": " + part;
}

std::string entryLabel(const std::string& what, std::size_t index) {
  return partOf(what, "its entry " + std::to_string(index + 1));
}
// Longer names are cut: a damage line names the place, not the whole text.
constexpr std::size_t QUOTED_NAME_BYTES = 64;

}  // namespace

// A value named `what`, one of its entries, or the key of one of them.
class Reader::Label {
 public:
  explicit Label(const std::string& what) : what_(what) {}
  Label(const std::string& what, std::size_t entry) : what_(what), entry_(entry) {}
  Label key() const {
    Label label(*this);
    label.key_ = true;
    return label;
  }
  std::string str() const {
    const std::string named = entry_ == NO_ENTRY ? what_ : entryLabel(what_, entry_);
    return key_ ? partOf(named, "its key") : named;
  }

 private:
  static constexpr std::size_t NO_ENTRY = static_cast<std::size_t>(-1);
  const std::string& what_;
  std::size_t entry_ = NO_ENTRY;
  bool key_ = false;
};

Value Reader::resolved(Value value) const {
  if (repeats_ == nullptr || repeats_->empty() || value == nullptr) return value;
  const auto original = repeats_->find(value);
  return original != repeats_->end() ? original->second : value;
}

void Reader::refuse(const std::string& what, const std::string& why) {
  if (damage_.empty()) damage_ = what.empty() ? why : what + " " + why;
}

bool Reader::textInto(Value value, const Label& what, std::string& out) {
  out.clear();
  value = resolved(value);
  for (const TiXmlNode* child = value->FirstChild(); child != nullptr; child = child->NextSibling()) {
    if (const TiXmlText* text = child->ToText()) {
      // A character reference to 0 leaves a NUL inside the text, where every
      // later reader of it as a C string would stop.
      if (text->ValueStr().find('\0') != std::string::npos) {
        out.clear();
        refuse(what.str(), "holds a NUL character inside its text");
        return false;
      }
      out += text->ValueStr();
      continue;
    }
    out.clear();
    if (const TiXmlElement* element = child->ToElement()) {
      refuse(what.str(), "holds the element " + quoted(element->ValueStr()) + " where text belongs");
    } else {
      refuse(what.str(), std::string("holds ") + describeOther(child) + " inside its text");
    }
    return false;
  }
  return true;
}

std::optional<std::string> Reader::text(Value value, const std::string& what) {
  if (value == nullptr) return std::nullopt;
  std::string out;
  textInto(value, Label(what), out);
  return out;
}

std::string Reader::textOrEmpty(Value value, const std::string& what) {
  std::optional<std::string> read = text(value, what);
  return read ? std::move(*read) : std::string();
}

std::vector<Value> Reader::entries(Value value, const std::string& what) {
  std::vector<Value> out;
  value = resolved(value);
  if (value == nullptr) return out;
  for (const TiXmlNode* child = value->FirstChild(); child != nullptr; child = child->NextSibling()) {
    std::string why;
    if (const TiXmlText* text = child->ToText()) {
      if (isBlank(text->Value())) continue;
      why = "holds text where entries belong";
    } else if (const TiXmlElement* element = child->ToElement()) {
      if (named(element, ENTRY)) {
        out.push_back(element);
        continue;
      }
      why = "holds the element " + quoted(element->ValueStr()) + " among its entries";
    } else {
      why = std::string("holds ") + describeOther(child) + " among its entries";
    }
    refuse(what, why);
    out.clear();
    return out;
  }
  return out;
}

bool Reader::stringOfEntry(Value entry, const Label& what, std::string& out) {
  const EntryParts parts = partsOf(entry);
  if (!parts.why.empty()) {
    refuse(what.str(), parts.why);
    return false;
  }
  if (parts.key == nullptr && parts.value == nullptr && parts.items.empty()) return textInto(entry, what, out);
  if (!parts.items.empty()) {
    refuse(what.str(), std::string("holds the element \"") + ENTRY + "\" where text belongs");
    return false;
  }
  if (parts.hasText || parts.value == nullptr) {
    refuse(what.str(), parts.value == nullptr ? "holds no text and no value" : "holds more than a key and a value");
    return false;
  }
  if (parts.key != nullptr) {
    std::string key;
    if (!textInto(parts.key, what.key(), key)) return false;
  }
  return textInto(parts.value, what, out);
}

std::vector<std::string> Reader::strings(Value value, const std::string& what) {
  std::vector<std::string> out;
  const std::vector<Value> listed = entries(value, what);
  out.reserve(listed.size());
  for (std::size_t index = 0; index < listed.size(); ++index) {
    std::string text;
    if (!stringOfEntry(listed[index], Label(what, index), text)) return {};
    out.push_back(std::move(text));
  }
  return out;
}

Entries Reader::mapOf(const std::vector<Value>& listed, const std::string& what, Keys keys) {
  Entries out;
  out.reserve(listed.size());
  std::set<std::string> seen;
  for (std::size_t index = 0; index < listed.size(); ++index) {
    const Label label(what, index);
    const EntryParts parts = partsOf(listed[index]);
    const char* why = nullptr;
    if (!parts.why.empty()) {
      refuse(label.str(), parts.why);
      return {};
    }
    if (parts.hasText || !parts.items.empty()) {
      why = "holds more than a key and a value";
    } else if (parts.key == nullptr || parts.value == nullptr) {
      why = parts.key == nullptr ? "has no key" : "has no value";
    }
    if (why != nullptr) {
      refuse(label.str(), why);
      return {};
    }
    std::string key;
    if (!textInto(parts.key, label.key(), key)) return {};
    if (key.empty()) {
      refuse(label.str(), "has an empty key");
      return {};
    }
    if (keys == Keys::PROTOCOL && !isProtocolToken(key)) {
      refuse(label.str(), "has the key " + quoted(key) + ", which holds a blank, a control or a non-ASCII character");
      return {};
    }
    if (!seen.insert(key).second) {
      refuse(what, "holds the key " + quoted(key) + " twice");
      return {};
    }
    out.push_back(Entry{std::move(key), parts.value});
  }
  return out;
}

Entries Reader::map(Value value, const std::string& what) {
  return mapOf(entries(value, what), what, Keys::PROTOCOL);
}

Entries Reader::namedMap(Value value, const std::string& what) {
  return mapOf(entries(value, what), what, Keys::NAMES);
}

Entries Reader::entryMap(Value entry, const std::string& what) {
  entry = resolved(entry);
  if (entry == nullptr) return {};
  const EntryParts parts = partsOf(entry);
  if (!parts.why.empty()) {
    refuse(what, parts.why);
    return {};
  }
  if (parts.value == nullptr && parts.key == nullptr) return map(entry, what);
  if (parts.hasText || !parts.items.empty() || parts.value == nullptr) {
    refuse(what, parts.value == nullptr ? "has a key and no value" : "holds more than a key and a value");
    return {};
  }
  if (parts.key != nullptr) {
    std::string key;
    if (!textInto(parts.key, Label(what).key(), key)) return {};
  }
  return map(parts.value, what);
}

std::string Reader::entryName(const std::string& what, std::size_t index) { return entryLabel(what, index); }

std::string Reader::quoted(const std::string& name) {
  if (name.size() <= QUOTED_NAME_BYTES) return "\"" + name + "\"";
  std::size_t cut = QUOTED_NAME_BYTES;
  // Not inside a UTF-8 sequence.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return "\"" + name.substr(0, cut) + "...\"";
}

// A key or identifier holding anything else is damaged: read as given, a key
// would leave the entry it names unread, an identifier would name nothing.
bool Reader::isProtocolToken(const std::string& text) {
  for (const char byte : text) {
    if (byte < '!' || byte > '~') return false;
  }
  return true;
}

Value Reader::find(const Entries& map, const std::string& key) {
  for (const Entry& entry : map) {
    if (entry.key == key) return entry.value;
  }
  return nullptr;
}

}  // namespace soap_map
}  // namespace cf
