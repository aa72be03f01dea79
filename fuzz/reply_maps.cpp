// The server reply maps: any text parsed as a server reply, then read with the
// settings, custom-strings, rights and authorised-files readers from every item
// list the document holds, under every key it names. The value texts are also
// tried as the alternative log URL of a server client.
//
// The readers must keep their promises on any shape: false only when the item
// is missing, pairs appended after what `out` held, custom strings in their
// fixed forms, and the client's URL and port put back after a log URL. A Ping or
// Reprovision reply read with its rights array apart gives the rules of the
// whole document.

#include <tinyxml.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "src/base/server/QvpServerClient.h"
#include "src/base/server/ServerReply.h"
#include "src/base/server/ServerReplyLimits.h"
#include "src/base/server/ServerReplyMaps.h"
#include "src/base/server/SetupJsonRequestParameters.h"
#include "src/dlp/cap/SoapAdapter.h"

namespace {

using cf::SoapAdapter;
using Pairs = std::vector<std::pair<std::string, std::string>>;

const char KEY_PREFIX[] = "k.";
const std::pair<std::string, std::string> EARLIER_PAIR("earlier", "kept");
const char CLIENT_URL[] = "https://qvp.example.com/QvpServer/soap";
const long CLIENT_PORT = 443;

bool startsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// A pair the settings reader may produce: a prefixed setting or a custom string.
bool isSettingsPair(const std::pair<std::string, std::string>& pair) {
  if (startsWith(pair.first, KEY_PREFIX)) return true;
  if (startsWith(pair.first, "notif.")) {
    return pair.first.size() > 6 && (startsWith(pair.second, "0:") || startsWith(pair.second, "1:"));
  }
  return pair.first == "dt_notifications" && pair.second.size() == 46 &&
         pair.second.find_first_not_of("01") == std::string::npos;
}

void checkCustomStrings(TiXmlElement* entry) {
  Pairs out = {EARLIER_PAIR};
  if (qvp::parseClientCustomStrings(entry, out)) {
    for (size_t i = 1; i < out.size(); ++i) FUZZ_REQUIRE(startsWith(out[i].first, "notif.") && isSettingsPair(out[i]));
  } else {
    FUZZ_REQUIRE(out.size() == 1);
  }
  FUZZ_REQUIRE(out.front() == EARLIER_PAIR);

  Pairs deviceTypes;
  if (qvp::parseDeviceTypeCustomStrings(entry, deviceTypes)) {
    FUZZ_REQUIRE(deviceTypes.size() == 1 && deviceTypes[0].first == "dt_notifications" &&
                 isSettingsPair(deviceTypes[0]));
  } else {
    FUZZ_REQUIRE(deviceTypes.empty());
  }
}

// Runs every reader on the item list that starts with `first`.
void readItems(TiXmlElement* first, const std::vector<std::string>& keys) {
  for (const std::string& key : keys) {
    const bool present = SoapAdapter::getSoapMapItem(first, key) != nullptr;

    Pairs settings = {EARLIER_PAIR};
    FUZZ_REQUIRE(qvp::getMapItemMapKp(first, key.c_str(), settings, KEY_PREFIX) == present);
    FUZZ_REQUIRE(settings.front() == EARLIER_PAIR);
    for (size_t i = 1; i < settings.size(); ++i) FUZZ_REQUIRE(isSettingsPair(settings[i]));
    Pairs bare;
    FUZZ_REQUIRE(qvp::getMapItemMapKp(first, key.c_str(), bare, nullptr) == present);
    FUZZ_REQUIRE(bare.size() + 1 == settings.size());

    std::vector<qvp::RightItem> rules(1);
    FUZZ_REQUIRE(qvp::getMapItemRights(first, key.c_str(), rules) == present);
    if (!present) FUZZ_REQUIRE(rules.size() == 1);
    for (const qvp::RightItem& rule : rules) {
      std::string line;
      rule.toStringForKext(line);
    }

    Pairs files = {EARLIER_PAIR};
    FUZZ_REQUIRE(qvp::getMapItemFileWhiteList(first, key.c_str(), files) == present);
    FUZZ_REQUIRE(files.front() == EARLIER_PAIR);
    for (size_t i = 1; i < files.size(); ++i) FUZZ_REQUIRE(!files[i].first.empty() && !files[i].second.empty());
  }
}

// Every element that is the first "item" of its parent starts an item list, and
// every element may be handed to the custom-strings readers.
void readEveryItemList(TiXmlElement* parent, const std::vector<std::string>& keys, int depth) {
  if (depth > 64) return;
  checkCustomStrings(parent);
  if (TiXmlElement* first = parent->FirstChildElement("item")) readItems(first, keys);
  for (TiXmlElement* child = parent->FirstChildElement(); child != nullptr; child = child->NextSiblingElement()) {
    readEveryItemList(child, keys, depth + 1);
  }
}

// The key texts and the value texts below `element`, at most `limit` of each.
void collectTexts(const TiXmlElement* element, std::vector<std::string>& keys, std::vector<std::string>& values,
                  size_t limit) {
  for (const TiXmlElement* child = element->FirstChildElement(); child != nullptr;
       child = child->NextSiblingElement()) {
    if (child->GetText() != nullptr) {
      if (child->ValueStr() == "key" && keys.size() < limit) keys.push_back(child->GetText());
      if (child->ValueStr() == "value" && values.size() < limit) values.push_back(child->GetText());
    }
    collectTexts(child, keys, values, limit);
  }
}

void tryAlternativeLogUrl(qvp::QvpServerClient& client, const std::string& url) {
  {
    qvp::SetupJsonRequestParameters parameters(url, "QuickLogs", client);
    if (parameters.shouldMakeJsonRequest()) {
      FUZZ_REQUIRE(client.url().find("://") != std::string::npos);
      FUZZ_REQUIRE(client.url().size() >= 9 && client.url().compare(client.url().size() - 9, 9, "QuickLogs") == 0);
    } else {
      FUZZ_REQUIRE(client.url() == CLIENT_URL && client.port() == CLIENT_PORT);
    }
  }
  FUZZ_REQUIRE(client.url() == CLIENT_URL && client.port() == CLIENT_PORT);
}

// A rule as the kernel's rights line has it, and its user and policy kind.
std::vector<std::string> linesOf(const std::vector<qvp::RightItem>& rules) {
  std::vector<std::string> lines;
  for (const qvp::RightItem& rule : rules) {
    std::string line;
    rule.toStringForKext(line);
    lines.push_back(line + "|" + rule.getUserSid() + "|" + rule.getKind() + "|" + std::to_string(rule.getPolicyId()));
  }
  return lines;
}

// The reply read as the daemon reads a Ping or Reprovision reply, its rights
// array apart from the rest: the same rules as the map reader finds in the whole
// document, and a document that holds the rest.
void readAsServerReply(const std::string& text, TiXmlElement* root) {
  const TiXmlElement* body = root->FirstChildElement();
  for (const char* function : {"Ping", "Reprovision"}) {
    if (body == nullptr || body->FirstChildElement(std::string("ns1:") + function + "Response") == nullptr) continue;
    SoapAdapter whole("m");
    if (!whole.parse(text)) return;
    std::vector<qvp::RightItem> expected;
    const bool present = qvp::getMapItemRights(whole.getReturnMapForFunction(function), "RightsResponse", expected);

    qvp::ServerReply reply;
    // A text within the shape limits as a whole is within them in its pieces.
    FUZZ_REQUIRE(reply.parse(text, function));
    FUZZ_REQUIRE((reply.returnMap() == nullptr) == (whole.getReturnMapForFunction(function) == nullptr));
    std::vector<qvp::RightItem> rules;
    FUZZ_REQUIRE(reply.rights(rules) == present);
    if (expected.size() <= qvp::server_reply_limits::DEVICE_RULES) FUZZ_REQUIRE(linesOf(rules) == linesOf(expected));
    for (const char* key : {"SettingsHash", "RightsHash", "ContentFilteringHashPolicies"}) {
      std::string ours;
      std::string theirs;
      FUZZ_REQUIRE(SoapAdapter::getMapItemText(reply.returnMap(), key, ours) ==
                   SoapAdapter::getMapItemText(whole.getReturnMapForFunction(function), key, theirs));
      FUZZ_REQUIRE(ours == theirs);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qvp_fuzz::usePrivateRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qvp::QvpServerClient* client = [] {
    auto* made = new qvp::QvpServerClient("qvp.example.com", "QvpServer/soap", CLIENT_PORT, nullptr);
    made->setUrl(CLIENT_URL);
    return made;
  }();

  const std::string text(reinterpret_cast<const char*>(data), size);
  // Parsed as the agent parses a reply, which also keeps white space in texts
  // from then on; the readers walk a document of their own.
  SoapAdapter adapter("m");
  if (!adapter.parse(text)) return 0;
  TiXmlDocument document;
  if (!cf::parseXmlText(document, text)) return 0;
  TiXmlElement* root = document.RootElement();
  if (root == nullptr) return 0;

  std::vector<std::string> keys;
  std::vector<std::string> values;
  collectTexts(root, keys, values, 16);
  keys.push_back("");
  readEveryItemList(root, keys, 0);
  for (const std::string& value : values) tryAlternativeLogUrl(*client, value);
  readAsServerReply(text, root);
  return 0;
}
