#pragma once

#include <tinyxml.h>

#include <string>

namespace cf {
namespace soap_map {

// The element's text, or null when it has none (no text child first, or an empty one).
inline const char* textOf(const TiXmlElement* element) {
  if (element == nullptr) return nullptr;
  const char* text = element->GetText();
  return (text != nullptr && *text != '\0') ? text : nullptr;
}

// The string of a list entry: its own text, else the text of its "value" child;
// null when neither has text.
inline const char* entryText(TiXmlElement* entry) {
  if (entry == nullptr) return nullptr;
  const char* text = textOf(entry);
  return text != nullptr ? text : textOf(entry->FirstChildElement("value"));
}

// True when no part of the entry is an element that no reader visits: a map
// entry holds "key" and "value", a list of maps "item"s. An entry such as
// <item><b>.exe</b></item> has no text for a list reader, which would pass it by.
inline bool entryHoldsKnownParts(const TiXmlElement* entry) {
  for (const TiXmlElement* part = entry->FirstChildElement(); part != nullptr; part = part->NextSiblingElement()) {
    const std::string& name = part->ValueStr();
    if (name != "key" && name != "value" && name != "item") return false;
  }
  return true;
}

// True when the value has the shape of a list or a map: empty, or entries (child
// elements, at least one named "item") of known parts. A value holding text, or
// elements that no list reader visits, is damaged: read as a list it would give
// nothing, or less than it holds.
inline bool holdsEntries(const TiXmlElement* value) {
  if (value == nullptr) return true;
  bool elements = false;
  for (const TiXmlNode* child = value->FirstChild(); child != nullptr; child = child->NextSibling()) {
    if (const TiXmlText* text = child->ToText()) {
      for (const char* at = text->Value(); *at != '\0'; ++at) {
        if (*at != ' ' && *at != '\t' && *at != '\n' && *at != '\r') return false;
      }
    } else if (child->ToElement() != nullptr) {
      elements = true;
    }
  }
  if (!elements) return true;
  const TiXmlElement* entry = value->FirstChildElement("item");
  if (entry == nullptr) return false;
  for (; entry != nullptr; entry = entry->NextSiblingElement()) {
    if (!entryHoldsKnownParts(entry)) return false;
  }
  return true;
}

// Calls `visit` for the value's first child element named "item" and every sibling
// element after it, whatever its name: the entries of a map or an array.
template <typename Visit>
void forEachEntry(TiXmlElement* value, Visit visit) {
  if (value == nullptr) return;
  for (TiXmlElement* entry = value->FirstChildElement("item"); entry != nullptr;
       entry = entry->NextSiblingElement()) {
    visit(entry);
  }
}

// True when every entry of the map value has a key with text and a value: an
// entry that lost either would read as a map without it.
inline bool isKeyedMap(TiXmlElement* value) {
  if (!holdsEntries(value)) return false;
  bool keyed = true;
  forEachEntry(value, [&keyed](TiXmlElement* entry) {
    keyed = keyed && textOf(entry->FirstChildElement("key")) != nullptr && entry->FirstChildElement("value") != nullptr;
  });
  return keyed;
}

}  // namespace soap_map
}  // namespace cf
