#pragma once
// Reading the SOAP requests the agent sent to a server played by the test.

#include <tinyxml.h>

#include <string>
#include <utility>
#include <vector>

#include "support/HttpsPeer.h"

namespace qvp_test {

// Child elements as (name, text) pairs, in document order.
using SoapChildren = std::vector<std::pair<std::string, std::string>>;

// The request element (the SOAP body's first child) of a request document;
// null when the document has none.
inline const TiXmlElement* requestElementOf(const TiXmlDocument& document) {
  const TiXmlElement* envelope = document.RootElement();
  const TiXmlElement* body = envelope != nullptr ? envelope->FirstChildElement("soap:Body") : nullptr;
  return body != nullptr ? body->FirstChildElement() : nullptr;
}

// The child elements of `parent` (none for null).
inline SoapChildren childrenOf(const TiXmlElement* parent) {
  SoapChildren children;
  if (parent == nullptr) return children;
  for (const TiXmlElement* child = parent->FirstChildElement(); child != nullptr; child = child->NextSiblingElement()) {
    children.emplace_back(child->ValueStr(), child->GetText() != nullptr ? child->GetText() : "");
  }
  return children;
}

inline std::vector<std::string> namesOf(const SoapChildren& children) {
  std::vector<std::string> names;
  for (const auto& child : children) names.push_back(child.first);
  return names;
}

// The text of the first child called `name`; "<missing>" when there is none,
// so that an absent element and an empty one read differently.
inline std::string textOf(const SoapChildren& children, const std::string& name) {
  for (const auto& child : children) {
    if (child.first == name) return child.second;
  }
  return "<missing>";
}

// The server function a request calls: its request element's name without the
// namespace prefix, or "?" and the request's path when the body has none.
inline std::string functionOf(const RecordedRequest& request) {
  TiXmlDocument document;
  document.Parse(request.body.c_str());
  const TiXmlElement* element = requestElementOf(document);
  if (element == nullptr) return "?" + request.path;
  const std::string& name = element->ValueStr();
  const size_t colon = name.find(':');
  return colon == std::string::npos ? name : name.substr(colon + 1);
}

// The events a quick-log request (function "QuickLogs") uploads, in the order
// sent: each item's children, their names without the namespace prefix
// ("EvtType", "SerialNo"...).
inline std::vector<SoapChildren> quickLogItemsOf(const RecordedRequest& request) {
  std::vector<SoapChildren> items;
  TiXmlDocument document;
  document.Parse(request.body.c_str());
  const TiXmlElement* element = requestElementOf(document);
  const TiXmlElement* list = element != nullptr ? element->FirstChildElement() : nullptr;
  if (list == nullptr) return items;
  for (const TiXmlElement* item = list->FirstChildElement(); item != nullptr; item = item->NextSiblingElement()) {
    SoapChildren children = childrenOf(item);
    for (auto& child : children) child.first.erase(0, child.first.find(':') + 1);
    items.push_back(children);
  }
  return items;
}

inline std::vector<std::string> functionsOf(const std::vector<RecordedRequest>& requests) {
  std::vector<std::string> names;
  for (const RecordedRequest& request : requests) names.push_back(functionOf(request));
  return names;
}

}  // namespace qvp_test
