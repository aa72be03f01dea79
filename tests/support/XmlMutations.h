#pragma once

// Every damaged form of a good XML document that one change to one element
// gives: the table behind the tests that a reader either refuses a damaged
// document whole or reads exactly what the good one holds. Header only, as only
// the test programs that link TinyXML use it.

#include <tinyxml.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace qvp_test {

struct XmlMutation {
  // "element 12 <value>: wrapped in <w>".
  std::string description;
  std::string xml;
};

// Finds, in a parsed document, the element below which elements are damaged
// (the element itself is not); null refuses the document.
using XmlScope = std::function<TiXmlElement*(TiXmlDocument&)>;

namespace xml_mutations_detail {

inline void elementsBelow(TiXmlElement* scope, std::vector<TiXmlElement*>& out) {
  for (TiXmlElement* child = scope->FirstChildElement(); child != nullptr; child = child->NextSiblingElement()) {
    out.push_back(child);
    elementsBelow(child, out);
  }
}

// The text an element holds directly, joined.
inline std::string ownText(const TiXmlElement* element) {
  std::string text;
  for (const TiXmlNode* child = element->FirstChild(); child != nullptr; child = child->NextSibling()) {
    if (const TiXmlText* piece = child->ToText()) text += piece->Value();
  }
  return text;
}

inline TiXmlText* firstText(TiXmlElement* element) {
  for (TiXmlNode* child = element->FirstChild(); child != nullptr; child = child->NextSibling()) {
    if (TiXmlText* text = child->ToText()) return text;
  }
  return nullptr;
}

inline void insertFirst(TiXmlElement* parent, const TiXmlNode& node) {
  if (parent->FirstChild() != nullptr) {
    parent->InsertBeforeChild(parent->FirstChild(), node);
  } else {
    parent->InsertEndChild(node);
  }
}

// Each change, applied to `element` of a document of its own; false when it
// does not apply to this element (the document is then not used).
struct Change {
  const char* name;
  std::function<bool(TiXmlElement*)> apply;
};

inline std::vector<Change> changes() {
  return {
      {"wrapped in <w>",
       [](TiXmlElement* element) {
         TiXmlElement wrapper("w");
         wrapper.InsertEndChild(*element);
         element->Parent()->ReplaceChild(element, wrapper);
         return true;
       }},
      {"nested in an element of its own name",
       [](TiXmlElement* element) {
         TiXmlElement wrapper(element->Value());
         wrapper.InsertEndChild(*element);
         element->Parent()->ReplaceChild(element, wrapper);
         return true;
       }},
      {"a comment first inside",
       [](TiXmlElement* element) {
         TiXmlComment comment("x");
         insertFirst(element, comment);
         return true;
       }},
      {"a comment last inside",
       [](TiXmlElement* element) {
         TiXmlComment comment("x");
         element->InsertEndChild(comment);
         return true;
       }},
      {"a comment inside its text",
       [](TiXmlElement* element) {
         TiXmlText* text = firstText(element);
         if (text == nullptr || text->ValueStr().size() < 2) return false;
         const std::string whole = text->ValueStr();
         const std::size_t half = whole.size() / 2;
         TiXmlText after(whole.substr(half));
         text->SetValue(whole.substr(0, half));
         TiXmlComment comment("x");
         TiXmlNode* inserted = element->InsertAfterChild(text, comment);
         element->InsertAfterChild(inserted, after);
         return true;
       }},
      {"a processing instruction first inside",
       [](TiXmlElement* element) {
         TiXmlUnknown instruction;
         instruction.SetValue("?x y?");
         insertFirst(element, instruction);
         return true;
       }},
      {"renamed",
       [](TiXmlElement* element) {
         element->SetValue("renamed");
         return true;
       }},
      {"replaced by its text",
       [](TiXmlElement* element) {
         const std::string text = ownText(element);
         TiXmlText replacement(text.empty() ? "garbage" : text);
         element->Parent()->ReplaceChild(element, replacement);
         return true;
       }},
      {"its text replaced by an element",
       [](TiXmlElement* element) {
         TiXmlText* text = firstText(element);
         TiXmlElement bold("b");
         bold.InsertEndChild(TiXmlText(text != nullptr ? text->ValueStr() : std::string("garbage")));
         if (text != nullptr) {
           element->ReplaceChild(text, bold);
         } else {
           insertFirst(element, bold);
         }
         return true;
       }},
      {"text put after it",
       [](TiXmlElement* element) {
         element->Parent()->InsertAfterChild(element, TiXmlText("garbage"));
         return true;
       }},
      {"duplicated",
       [](TiXmlElement* element) {
         element->Parent()->InsertAfterChild(element, *element);
         return true;
       }},
      {"renamed and moved before the first entry",
       [](TiXmlElement* element) {
         if (element->ValueStr() != "item") return false;
         TiXmlNode* parent = element->Parent();
         TiXmlElement* first = parent->FirstChildElement("item");
         TiXmlElement moved(*element);
         moved.SetValue("w");
         parent->RemoveChild(element);
         if (first == element) first = parent->FirstChildElement("item");
         if (first != nullptr) {
           parent->InsertBeforeChild(first, moved);
         } else {
           parent->InsertEndChild(moved);
         }
         return true;
       }},
  };
}

}  // namespace xml_mutations_detail

// Every form of `xml` with one element below the scope changed one way; the
// elements in document order, each with every change that applies to it.
// `xml` must parse (an empty result otherwise). Text blanks are kept, as the
// agent's parser keeps them.
inline std::vector<XmlMutation> xmlMutations(const std::string& xml, const XmlScope& scope) {
  using namespace xml_mutations_detail;
  if (TiXmlBase::IsWhiteSpaceCondensed()) TiXmlBase::SetCondenseWhiteSpace(false);
  TiXmlDocument good;
  good.Parse(xml.c_str());
  if (good.Error()) return {};
  TiXmlElement* goodScope = scope(good);
  if (goodScope == nullptr) return {};
  std::vector<TiXmlElement*> goodElements;
  elementsBelow(goodScope, goodElements);

  std::vector<XmlMutation> out;
  const std::vector<Change> all = changes();
  for (std::size_t index = 0; index < goodElements.size(); ++index) {
    for (const Change& change : all) {
      TiXmlDocument copy(good);
      std::vector<TiXmlElement*> elements;
      elementsBelow(scope(copy), elements);
      TiXmlElement* element = elements[index];
      const std::string label = "element " + std::to_string(index + 1) + " <" + element->ValueStr() + ">";
      if (!change.apply(element)) continue;
      std::ostringstream printed;
      printed << copy;
      out.push_back(XmlMutation{label + ": " + change.name, printed.str()});
    }
  }
  return out;
}

// The scope of a reply's item `key` in the return map of `function`: its
// value. Null when the reply has none.
inline XmlScope replyItemValue(const std::string& function, const std::string& key) {
  return [function, key](TiXmlDocument& document) -> TiXmlElement* {
    TiXmlElement* root = document.RootElement();
    TiXmlElement* body = root != nullptr ? root->FirstChildElement() : nullptr;
    TiXmlElement* response = body != nullptr ? body->FirstChildElement("ns1:" + function + "Response") : nullptr;
    TiXmlElement* returned = response != nullptr ? response->FirstChildElement("return") : nullptr;
    for (TiXmlElement* item = returned != nullptr ? returned->FirstChildElement("item") : nullptr; item != nullptr;
         item = item->NextSiblingElement("item")) {
      const TiXmlElement* itemKey = item->FirstChildElement("key");
      if (itemKey != nullptr && itemKey->GetText() != nullptr && key == itemKey->GetText()) {
        return item->FirstChildElement("value");
      }
    }
    return nullptr;
  };
}

}  // namespace qvp_test
