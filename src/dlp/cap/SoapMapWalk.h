#pragma once

#include <tinyxml.h>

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

// True when the value has the shape of a list or a map: empty, or entries (child
// elements, at least one named "item"). A value holding text, or only elements
// that no list reader visits, is damaged: read as a list it would give nothing.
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
  return !elements || value->FirstChildElement("item") != nullptr;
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

}  // namespace soap_map
}  // namespace cf
