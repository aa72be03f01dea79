#pragma once

// The server's ping and re-provisioning replies built as text, with their family
// maps of global items and policies. Plain text only, so that benchmarks store
// orders the way tests do.

#include <string>
#include <utility>
#include <vector>

namespace qvp_test {

// Key and value texts of a map; a value is XML text (plain text, or the items of
// a nested map or list).
using SoapEntries = std::vector<std::pair<std::string, std::string>>;

// "<item><key>k</key><value>v</value></item>".
inline std::string soapItem(const std::string& key, const std::string& valueXml) {
  return "<item><key>" + key + "</key><value>" + valueXml + "</value></item>";
}

// The items of a map, in order.
inline std::string soapItems(const SoapEntries& entries) {
  std::string xml;
  for (const auto& [key, value] : entries) xml += soapItem(key, value);
  return xml;
}

// The entries of a list of strings.
inline std::string soapStrings(const std::vector<std::string>& entries) {
  std::string xml;
  for (const std::string& entry : entries) xml += "<item>" + entry + "</item>";
  return xml;
}

// The entries of a list of maps, each entry holding its map's items.
inline std::string soapMapList(const std::vector<SoapEntries>& entries) {
  std::string xml;
  for (const SoapEntries& entry : entries) xml += "<item>" + soapItems(entry) + "</item>";
  return xml;
}

// The entries of an "app-list-channel" list: (application, channel).
inline std::string appChannelList(const std::vector<std::pair<std::string, int>>& applications) {
  std::vector<SoapEntries> entries;
  for (const auto& [name, channel] : applications) {
    entries.push_back({{"code", name}, {"channel", std::to_string(channel)}});
  }
  return soapMapList(entries);
}

// The family map of a reply ("ContentFilteringResponse" or "DataRestResponse"):
// global items and policies, in document order.
class PolicyDocument {
 public:
  // A global item such as "cap_blocked_files"; `valueXml` is its value's content.
  PolicyDocument& global(const std::string& key, const std::string& valueXml) {
    items_.emplace_back(key, valueXml);
    return *this;
  }
  // A policy named `name` with its map entries (keys of the policy map).
  PolicyDocument& policy(const std::string& name, const SoapEntries& entries) {
    items_.emplace_back(name, soapItems(entries));
    return *this;
  }
  // A policy with nothing but its kind; an empty kind leaves "kind" out.
  PolicyDocument& policyOfKind(const std::string& name, const std::string& kind) {
    SoapEntries entries = {{"policy-type", "1"}, {"policy-action", "report"}};
    if (!kind.empty()) entries.emplace_back("kind", kind);
    return policy(name, entries);
  }
  // The items of the family map.
  std::string items() const { return soapItems(items_); }

 private:
  SoapEntries items_;
};

// A SOAP 1.2 reply whose body holds one "ns1:<function>Response" per entry of
// `responses` (function name, items of its return map), in order.
inline std::string soapReply(const std::vector<std::pair<std::string, std::string>>& responses) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
      "xmlns:ns1=\"urn:qvp\"><SOAP-ENV:Body>";
  for (const auto& [function, returnItems] : responses) {
    xml += "<ns1:" + function + "Response><return>" + returnItems + "</return></ns1:" + function + "Response>";
  }
  return xml + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// A reply of `function` ("Ping" or "Reprovision") whose return map holds the
// family map `family` of `document`.
inline std::string familyReply(const std::string& function, const std::string& family,
                               const PolicyDocument& document) {
  return soapReply({{function, soapItem(family, document.items())}});
}

}  // namespace qvp_test
