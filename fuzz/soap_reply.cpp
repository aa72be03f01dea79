// The SOAP reply readers: any text parsed as a server reply, then read with every
// key/value map reader from every item list the document holds.
//
// TinyXML is a system library without the sanitizers, so a read past the text's
// end would go unseen. The text is therefore also parsed from strings whose
// storage goes on past their end, once with NUL bytes and once with more XML:
// the outcome (the document, or the error and its place) must be the same.

#include <tinyxml.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "src/dlp/cap/SoapAdapter.h"
#include "src/dlp/cap/SoapMapReader.h"

namespace {

using cf::SoapAdapter;

// What a reused receive buffer could hold after the reply's end.
const std::string STALE_XML = "yyy</value></item></return><item><key>k</key><value>v</value></item>";
const std::string STALE_NULS(STALE_XML.size(), '\0');

// `text` in a string whose storage goes on, after the terminator, with `stale`.
std::string withStaleBytesAfterEnd(const std::string& text, const std::string& stale) {
  std::string buffer = text;
  buffer.push_back('\0');
  buffer.append(stale);
  buffer.resize(text.size());
  return buffer;
}

// The document as printed, or the error and where the parser met it.
std::string outcomeOf(const std::string& text, const std::string& stale) {
  TiXmlDocument document;
  cf::parseXmlText(document, withStaleBytesAfterEnd(text, stale));
  if (document.Error()) {
    return "error " + std::to_string(document.ErrorId()) + " at " + std::to_string(document.ErrorRow()) + ":" +
           std::to_string(document.ErrorCol());
  }
  TiXmlPrinter printer;
  document.Accept(&printer);
  return printer.Str();
}

// The key texts of the items below `element`, at most `limit` of them.
void collectKeys(const TiXmlElement* element, std::vector<std::string>& keys, size_t limit) {
  for (const TiXmlElement* child = element->FirstChildElement(); child != nullptr && keys.size() < limit;
       child = child->NextSiblingElement()) {
    if (child->ValueStr() == "key" && child->GetText() != nullptr) keys.push_back(child->GetText());
    collectKeys(child, keys, limit);
  }
}

// Runs every reader on the item list that starts with `first`.
void readItems(TiXmlElement* first, const std::vector<std::string>& keys) {
  for (const std::string& key : keys) {
    SoapAdapter::getSoapMapItem(first, key);
    std::string text;
    const bool found = SoapAdapter::getMapItemText(first, key, text);
    FUZZ_REQUIRE(found || text.empty());
    std::map<std::string, TiXmlElement*> byKey;
    SoapAdapter::getMapItemMap(first, key, byKey);
    std::vector<std::pair<std::string, TiXmlElement*>> elementPairs;
    SoapAdapter::getMapItemMap(first, key, elementPairs);
    FUZZ_REQUIRE(elementPairs.size() >= byKey.size());
    std::vector<std::pair<std::string, std::string>> textPairs;
    SoapAdapter::getMapItemMap(first, key, textPairs);
    FUZZ_REQUIRE(textPairs.size() == elementPairs.size());
  }
}

// Every element that is the first "item" of its parent starts an item list.
void readEveryItemList(TiXmlElement* parent, const std::vector<std::string>& keys, int depth) {
  if (depth > 64) return;
  std::map<std::string, TiXmlElement*> items;
  SoapAdapter::enumerateMapItems(parent, items);
  if (TiXmlElement* first = parent->FirstChildElement("item")) readItems(first, keys);
  for (TiXmlElement* child = parent->FirstChildElement(); child != nullptr; child = child->NextSiblingElement()) {
    readEveryItemList(child, keys, depth + 1);
  }
}

// The function whose reply the document is: "ns1:<function>Response" under the body.
std::string functionOf(const TiXmlDocument& document) {
  const TiXmlElement* root = document.FirstChildElement();
  const TiXmlElement* body = root != nullptr ? root->FirstChildElement() : nullptr;
  const TiXmlElement* response = body != nullptr ? body->FirstChildElement() : nullptr;
  if (response == nullptr) return "";
  const std::string name = response->ValueStr();
  const std::string prefix = "ns1:";
  const std::string suffix = "Response";
  if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return "";
  }
  return name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qvp_fuzz::usePrivateRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  FUZZ_REQUIRE(outcomeOf(text, STALE_NULS) == outcomeOf(text, STALE_XML));

  SoapAdapter adapter("m");
  if (!adapter.parse(text)) return 0;
  // The same text through the shared parse, as other readers of outside XML use it.
  TiXmlDocument document;
  FUZZ_REQUIRE(cf::parseXmlText(document, text));

  std::vector<std::string> keys;
  if (document.RootElement() != nullptr) collectKeys(document.RootElement(), keys, 16);
  keys.push_back("");
  if (TiXmlElement* root = document.RootElement()) readEveryItemList(root, keys, 0);

  const std::string function = functionOf(document);
  if (!function.empty()) {
    TiXmlElement* first = adapter.getReturnMapForFunction(function);
    if (first != nullptr) readItems(first, keys);
    // A return map that reads whole holds each key once, and each of its values
    // is the one the item search finds.
    cf::soap_map::Reader reader;
    const cf::soap_map::Entries map = reader.map(adapter.returnOf(function), "the return map");
    if (!reader.whole()) FUZZ_REQUIRE(map.empty() && !reader.damage().empty());
    for (const cf::soap_map::Entry& entry : map) {
      FUZZ_REQUIRE(!entry.key.empty() && entry.value != nullptr);
      FUZZ_REQUIRE(SoapAdapter::getSoapMapItem(first, entry.key) == entry.value);
    }
  }
  return 0;
}
