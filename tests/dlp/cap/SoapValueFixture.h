#pragma once

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <string>
#include <utility>
#include <vector>

#include "src/dlp/cap/SoapAdapter.h"

namespace qvp_test {

// A value element of a server reply, parsed from a small XML text, for the code
// that reads lists and maps out of such elements.
class SoapValue {
 public:
  // White space in texts is kept, as it is once the agent has parsed a reply.
  explicit SoapValue(const std::string& xml) {
    TiXmlBase::SetCondenseWhiteSpace(false);
    EXPECT_TRUE(cf::parseXmlText(document_, xml)) << xml;
  }
  TiXmlElement* element() { return document_.RootElement(); }

 private:
  TiXmlDocument document_;
};

// `text` with the characters that XML reserves written as references.
inline std::string xmlEscaped(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (c == '&') {
      escaped += "&amp;";
    } else if (c == '<') {
      escaped += "&lt;";
    } else if (c == '>') {
      escaped += "&gt;";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// "<value><item>a</item>...</value>": a list of strings.
inline std::string soapList(const std::vector<std::string>& entries) {
  std::string xml = "<value>";
  for (const std::string& entry : entries) xml += "<item>" + xmlEscaped(entry) + "</item>";
  return xml + "</value>";
}

// "<value><item><key>k</key><value>v</value></item>...</value>": a map whose
// values are XML text (plain text, or the children of a nested list or map).
inline std::string soapMap(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string xml = "<value>";
  for (const auto& entry : entries) {
    xml += "<item><key>" + entry.first + "</key><value>" + entry.second + "</value></item>";
  }
  return xml + "</value>";
}

// The inside of soapList: the entries of a list nested in a map.
inline std::string listItems(const std::vector<std::string>& entries) {
  const std::string list = soapList(entries);
  return list.substr(7, list.size() - 7 - 8);
}

}  // namespace qvp_test
