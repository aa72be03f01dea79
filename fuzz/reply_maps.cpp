// The server reply maps: any text parsed as a server reply, its return map read
// whole, then every item read with the settings, rights, authorised-files and
// joined-list readers. The value texts are also tried as the alternative log URL
// of a server client.
//
// The readers must keep their promises on any shape: false only when the item
// is missing, pairs appended after what `out` held, custom strings in their
// fixed forms, and the client's URL and port put back after a log URL. A part
// is refused whole or read canonically: what a reader takes whole reads back
// the same from its plain form (texts as the server writes them, one entry
// each), so nothing of the part was passed by. A Ping or Reprovision reply read
// with its rights list apart gives the rules, or the damage, of the whole
// document.

#include <tinyxml.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "src/base/server/QvpServerClient.h"
#include "src/base/server/ReplyReturnMap.h"
#include "src/base/server/ServerReply.h"
#include "src/base/server/ServerReplyLimits.h"
#include "src/base/server/ServerReplyMaps.h"
#include "src/base/server/SetupJsonRequestParameters.h"
#include "src/dlp/cap/SoapAdapter.h"

namespace {

using cf::SoapAdapter;
using cf::soap_map::Reader;
using Pairs = qvp::SettingsPairs;

const char KEY_PREFIX[] = "k.";
const std::pair<std::string, std::string> EARLIER_PAIR("earlier", "kept");
const char CLIENT_URL[] = "https://qvp.example.com/QvpServer/soap";
const long CLIENT_PORT = 443;
const char PLAIN_FUNCTION[] = "Plain";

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

// `text` as XML character data.
std::string escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string item(const std::string& key, const std::string& value) {
  return "<item><key>" + escaped(key) + "</key><value>" + value + "</value></item>";
}

// The return map of a reply of the plain function that holds `items`, read.
qvp::ReplyReturnMap plainMap(SoapAdapter& adapter, const std::string& items) {
  const std::string text =
      "<Envelope><Body><ns1:" + std::string(PLAIN_FUNCTION) + "Response><return>" + items + "</return></ns1:" +
      PLAIN_FUNCTION + "Response></Body></Envelope>";
  FUZZ_REQUIRE(adapter.parse(text));
  return qvp::readReturnMap(adapter, PLAIN_FUNCTION, "plain form");
}

std::string hex(unsigned number) {
  char text[16];
  snprintf(text, sizeof(text), "%x", number);
  return text;
}

// A rule in its plain form: every field, numbers as the server writes them.
std::string plainRule(const qvp::RightItem& rule) {
  return "<item>" + item("devicetypeid", std::to_string(rule.getDeviceType())) +
         item("devicevid", hex(rule.getVendorId())) + item("devicepid", hex(rule.getProductId())) +
         item("devicesn", escaped(rule.getSerialNumber())) + item("rightid", std::to_string(rule.getRight())) +
         item("usewhitelist", rule.useWhitelist() ? "1" : "0") + item("sid", escaped(rule.getUserSid())) +
         item("is_class", rule.isDeviceClass() ? "1" : "0") + item("kind", escaped(rule.getKind())) +
         item("policyid", std::to_string(rule.getPolicyId())) + "</item>";
}

// A rule as the kernel's rights line has it, and its user, policy kind and id.
std::vector<std::string> linesOf(const std::vector<qvp::RightItem>& rules) {
  std::vector<std::string> lines;
  for (const qvp::RightItem& rule : rules) {
    std::string line;
    rule.toStringForKext(line);
    lines.push_back(line + "|" + rule.getUserSid() + "|" + rule.getKind() + "|" + std::to_string(rule.getPolicyId()) +
                    "|" + (rule.useWhitelist() ? "w" : ""));
  }
  return lines;
}

void checkRights(const qvp::ReplyReturnMap& map, const std::string& key) {
  Reader reader;
  std::vector<qvp::RightItem> rules(1);
  const bool present = qvp::getMapItemRights(reader, map.entries, key.c_str(), rules);
  FUZZ_REQUIRE(present == (map.find(key) != nullptr));
  if (!present) FUZZ_REQUIRE(rules.size() == 1);
  if (!present || !reader.whole() || rules.size() > qvp::server_reply_limits::DEVICE_RULES) return;
  std::string plain;
  for (const qvp::RightItem& rule : rules) {
    std::string line;
    FUZZ_REQUIRE(rule.toStringForKext(line));
    plain += plainRule(rule);
  }
  SoapAdapter adapter("m");
  const qvp::ReplyReturnMap again = plainMap(adapter, item("rules", plain));
  Reader rereader;
  std::vector<qvp::RightItem> reread;
  FUZZ_REQUIRE(qvp::getMapItemRights(rereader, again.entries, "rules", reread) && rereader.whole());
  FUZZ_REQUIRE(linesOf(reread) == linesOf(rules));
}

void checkSettings(const qvp::ReplyReturnMap& map, const std::string& key) {
  Reader reader;
  Pairs settings = {EARLIER_PAIR};
  const bool present = qvp::getMapItemMapKp(reader, map.entries, key.c_str(), settings, KEY_PREFIX);
  FUZZ_REQUIRE(present == (map.find(key) != nullptr));
  FUZZ_REQUIRE(settings.front() == EARLIER_PAIR);
  for (size_t i = 1; i < settings.size(); ++i) FUZZ_REQUIRE(isSettingsPair(settings[i]));
  Reader bareReader;
  Pairs bare;
  FUZZ_REQUIRE(qvp::getMapItemMapKp(bareReader, map.entries, key.c_str(), bare, nullptr) == present);
  FUZZ_REQUIRE(bareReader.damage() == reader.damage());
  if (!present || !reader.whole()) return;
  FUZZ_REQUIRE(bare.size() + 1 == settings.size());
  // The plain settings, those not made from custom strings, read back the same.
  std::string plain;
  Pairs ordinary;
  for (const auto& pair : bare) {
    if (pair.first == "dt_notifications" || startsWith(pair.first, "notif.") || pair.first.empty()) continue;
    if (pair.first == "clientCustomStrings" || pair.first == "devicetypeCustomStrings") continue;
    ordinary.push_back(pair);
    plain += item(pair.first, escaped(pair.second));
  }
  SoapAdapter adapter("m");
  const qvp::ReplyReturnMap again = plainMap(adapter, item("settings", plain));
  Reader rereader;
  Pairs reread;
  if (again.status != qvp::ReplyReturnMap::FOUND) return;
  FUZZ_REQUIRE(qvp::getMapItemMapKp(rereader, again.entries, "settings", reread, nullptr));
  // Keys given twice were refused; keys kept are one each.
  FUZZ_REQUIRE(rereader.whole() && reread == ordinary);
}

void checkFiles(const qvp::ReplyReturnMap& map, const std::string& key) {
  Reader reader;
  Pairs files = {EARLIER_PAIR};
  const bool present = qvp::getMapItemFileWhiteList(reader, map.entries, key.c_str(), files);
  FUZZ_REQUIRE(present == (map.find(key) != nullptr));
  FUZZ_REQUIRE(files.front() == EARLIER_PAIR);
  if (!present || !reader.whole()) return;
  std::string plain;
  for (size_t i = 1; i < files.size(); ++i) {
    FUZZ_REQUIRE(!files[i].first.empty());
    plain += "<item><item>" + escaped(files[i].first) + "</item><item>" + escaped(files[i].second) + "</item></item>";
  }
  SoapAdapter adapter("m");
  const qvp::ReplyReturnMap again = plainMap(adapter, item("files", plain));
  Reader rereader;
  Pairs reread = {EARLIER_PAIR};
  FUZZ_REQUIRE(qvp::getMapItemFileWhiteList(rereader, again.entries, "files", reread) && rereader.whole());
  FUZZ_REQUIRE(reread == files);
}

void checkJoinedList(const qvp::ReplyReturnMap& map, const std::string& key, const qvp::JoinedListEntries& entries) {
  Reader reader;
  std::string joined = "earlier";
  const bool present = qvp::getMapItemJoinedList(reader, map.entries, key.c_str(), entries, joined);
  FUZZ_REQUIRE(present == (map.find(key) != nullptr));
  if (!present) FUZZ_REQUIRE(joined.empty());
  if (!present || !reader.whole()) return;
  std::string plain;
  size_t start = 0;
  for (size_t end = joined.find(entries.separator); !joined.empty(); end = joined.find(entries.separator, start)) {
    plain += "<item>" + escaped(joined.substr(start, end == std::string::npos ? end : end - start)) + "</item>";
    if (end == std::string::npos) break;
    start = end + 1;
  }
  SoapAdapter adapter("m");
  const qvp::ReplyReturnMap again = plainMap(adapter, item("list", plain));
  Reader rereader;
  std::string rejoined;
  FUZZ_REQUIRE(qvp::getMapItemJoinedList(rereader, again.entries, "list", entries, rejoined) && rereader.whole());
  FUZZ_REQUIRE(rejoined == joined);
}

// Every reader on every item of the return map.
void readItems(const qvp::ReplyReturnMap& map) {
  for (const cf::soap_map::Entry& entry : map.entries) {
    checkRights(map, entry.key);
    checkSettings(map, entry.key);
    checkFiles(map, entry.key);
    checkJoinedList(map, entry.key, qvp::EVENT_TYPES);
    checkJoinedList(map, entry.key, qvp::SHARE_NAMES);
    checkJoinedList(map, entry.key, qvp::ACTIONS);
  }
  Reader reader;
  std::vector<qvp::RightItem> rules;
  FUZZ_REQUIRE(!qvp::getMapItemRights(reader, map.entries, "", rules) && reader.whole());
}

// The key texts and the value texts below `element`, at most `limit` of each.
void collectTexts(const TiXmlElement* element, std::vector<std::string>& values, size_t limit) {
  for (const TiXmlElement* child = element->FirstChildElement(); child != nullptr;
       child = child->NextSiblingElement()) {
    if (child->GetText() != nullptr && child->ValueStr() == "value" && values.size() < limit) {
      values.push_back(child->GetText());
    }
    collectTexts(child, values, limit);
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

// The function whose reply the document is: "ns1:<function>Response" under the body.
std::string functionOf(const TiXmlElement* root) {
  const TiXmlElement* body = root->FirstChildElement();
  const TiXmlElement* response = body != nullptr ? body->FirstChildElement() : nullptr;
  if (response == nullptr) return "";
  const std::string name = response->ValueStr();
  if (name.size() <= 12 || !startsWith(name, "ns1:") || name.compare(name.size() - 8, 8, "Response") != 0) return "";
  return name.substr(4, name.size() - 12);
}

// The reply read as the daemon reads a Ping or Reprovision reply, its rights
// list apart from the rest: the same rules, and the same damage, as the map
// reader finds in the whole document, and a return map that reads as the whole
// document's does.
void readAsServerReply(const std::string& text, const std::string& function,
                       const qvp::ReplyReturnMap& wholeMap) {
  qvp::ServerReply reply;
  // A text within the shape limits as a whole is within them in its pieces.
  const bool parsed = reply.parse(text, function);
  FUZZ_REQUIRE(parsed == (wholeMap.status != qvp::ReplyReturnMap::DAMAGED));
  if (!parsed) return;
  FUZZ_REQUIRE(reply.returnMap().status == wholeMap.status);
  FUZZ_REQUIRE(reply.returnMap().entries.size() == wholeMap.entries.size());
  Reader wholeReader;
  std::vector<qvp::RightItem> expected;
  const bool present = qvp::getMapItemRights(wholeReader, wholeMap.entries, "RightsResponse", expected);
  std::vector<qvp::RightItem> rules;
  std::string damage;
  FUZZ_REQUIRE(reply.rights(rules, damage) == present);
  FUZZ_REQUIRE(damage == wholeReader.damage());
  if (damage.empty() && expected.size() <= qvp::server_reply_limits::DEVICE_RULES) {
    FUZZ_REQUIRE(linesOf(rules) == linesOf(expected));
  }
  for (const char* key : {"SettingsHash", "RightsHash", "ContentFilteringHashPolicies"}) {
    Reader ours;
    Reader theirs;
    FUZZ_REQUIRE(ours.text(reply.returnMap().find(key), key) == theirs.text(wholeMap.find(key), key));
    FUZZ_REQUIRE(ours.damage() == theirs.damage());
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
  // from then on.
  SoapAdapter adapter("m");
  if (!adapter.parse(text)) return 0;
  TiXmlDocument document;
  if (!cf::parseXmlText(document, text)) return 0;
  const TiXmlElement* root = document.RootElement();
  if (root == nullptr) return 0;

  std::vector<std::string> values;
  collectTexts(root, values, 16);
  for (const std::string& value : values) tryAlternativeLogUrl(*client, value);

  const std::string function = functionOf(root);
  if (function.empty()) return 0;
  const qvp::ReplyReturnMap map = qvp::readReturnMap(adapter, function, "Reply to " + function);
  readItems(map);
  readAsServerReply(text, function, map);
  return 0;
}
