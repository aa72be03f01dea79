#include "src/base/server/ServerReplyMaps.h"

#include <tinyxml.h>

#include <cerrno>
#include <cstdlib>

#include "src/base/server/ServerReplyLimits.h"
#include "src/dlp/cap/SoapAdapter.h"
#include "src/dlp/cap/SoapMapWalk.h"
#include "src/util/Logger.h"

namespace qvp {

namespace {

using cf::soap_map::forEachEntry;
using cf::soap_map::textOf;

const char CLIENT_CUSTOM_STRINGS_KEY[] = "clientCustomStrings";
const char DEVICE_TYPE_CUSTOM_STRINGS_KEY[] = "devicetypeCustomStrings";
const char NOTIFICATION_KEY_PREFIX[] = "notif.";
const char DEVICE_TYPE_NOTIFICATIONS_KEY[] = "dt_notifications";
// One flag per device type code, 0 to 45.
constexpr int DEVICE_TYPE_CODE_COUNT = 46;

// The value element of a custom-strings entry: the sibling after its key, which
// must have text. Null when either is missing.
TiXmlElement* customStringsValueOf(TiXmlElement* item) {
  if (item == nullptr) return nullptr;
  TiXmlElement* key = item->FirstChildElement();
  if (textOf(key) == nullptr) return nullptr;
  return key->NextSiblingElement();
}

// A device type code as a position in the flags, or -1 for a text that names no
// code in range.
int deviceTypeCodeOf(const char* text) {
  errno = 0;
  const long code = strtol(text, nullptr, 10);
  if (errno != 0 || code < 0 || code >= DEVICE_TYPE_CODE_COUNT) return -1;
  return static_cast<int>(code);
}

// The text of the rule field `key` in the rule map that starts with `firstField`;
// empty when the field is absent or has no text.
std::string ruleFieldOf(TiXmlElement* firstField, const char* key) {
  std::string text;
  cf::SoapAdapter::getMapItemText(firstField, key, text);
  return text;
}

}  // namespace

bool getMapItemMapKp(TiXmlElement* firstItem, const char* name, std::vector<std::pair<std::string, std::string>>& out,
                     const char* keyPrefix) {
  TiXmlElement* map = cf::SoapAdapter::getSoapMapItem(firstItem, name != nullptr ? name : "");
  if (map == nullptr) return false;
  forEachEntry(map, [&](TiXmlElement* entry) {
    const char* keyText = textOf(entry->FirstChildElement("key"));
    if (keyText == nullptr) return;
    const TiXmlElement* value = entry->FirstChildElement("value");
    const char* valueText = textOf(value);
    // A custom-strings entry carries a nested map rather than text; one with text
    // is an ordinary setting like any other.
    if (value != nullptr && valueText == nullptr) {
      const std::string serverKey = keyText;
      if (serverKey == CLIENT_CUSTOM_STRINGS_KEY) {
        parseClientCustomStrings(entry, out);
        return;
      }
      if (serverKey == DEVICE_TYPE_CUSTOM_STRINGS_KEY) {
        parseDeviceTypeCustomStrings(entry, out);
        return;
      }
    }
    std::string key = keyPrefix != nullptr ? keyPrefix : "";
    key += keyText;
    out.emplace_back(std::move(key), valueText != nullptr ? valueText : "");
  });
  return true;
}

bool parseClientCustomStrings(TiXmlElement* item, std::vector<std::pair<std::string, std::string>>& out) {
  TiXmlElement* notifications = customStringsValueOf(item);
  if (notifications == nullptr) return false;
  forEachEntry(notifications, [&](TiXmlElement* entry) {
    TiXmlElement* id = entry->FirstChildElement();
    if (textOf(id) == nullptr) return;
    TiXmlElement* fields = id->NextSiblingElement();
    TiXmlElement* messageItem = fields != nullptr ? fields->FirstChildElement("item") : nullptr;
    TiXmlElement* flagItem = messageItem != nullptr ? messageItem->NextSiblingElement("item") : nullptr;
    if (flagItem == nullptr) return;
    const char* message = textOf(messageItem->FirstChildElement("value"));
    const char* flag = textOf(flagItem->FirstChildElement("value"));
    if (message == nullptr || flag == nullptr) return;
    const char* state = flag[0] == '0' ? "0:" : "1:";
    out.emplace_back(std::string(NOTIFICATION_KEY_PREFIX) + textOf(id), state + std::string(message));
  });
  return true;
}

bool parseDeviceTypeCustomStrings(TiXmlElement* item, std::vector<std::pair<std::string, std::string>>& out) {
  TiXmlElement* deviceTypes = customStringsValueOf(item);
  if (deviceTypes == nullptr) return false;
  // A type the server does not mention keeps its notifications.
  std::string flags(DEVICE_TYPE_CODE_COUNT, '1');
  forEachEntry(deviceTypes, [&](TiXmlElement* entry) {
    TiXmlElement* code = entry->FirstChildElement();
    TiXmlElement* flag = code != nullptr ? code->NextSiblingElement() : nullptr;
    const char* codeText = textOf(code);
    const char* flagText = textOf(flag);
    if (codeText == nullptr || flagText == nullptr) return;
    const int position = deviceTypeCodeOf(codeText);
    if (position < 0) return;
    flags[position] = strtol(flagText, nullptr, 10) == 0 ? '0' : '1';
  });
  out.emplace_back(DEVICE_TYPE_NOTIFICATIONS_KEY, flags);
  return true;
}

bool getMapItemRights(TiXmlElement* firstItem, const char* name, std::vector<RightItem>& out) {
  TiXmlElement* rules = cf::SoapAdapter::getSoapMapItem(firstItem, name != nullptr ? name : "");
  if (rules == nullptr) return false;
  out.clear();
  forEachEntry(rules, [&](TiXmlElement* entry) { readRightsRule(entry, out); });
  return true;
}

bool readRightsRule(TiXmlElement* entry, std::vector<RightItem>& out) {
  TiXmlElement* firstField = entry->FirstChildElement("item");
  if (firstField == nullptr) return false;
  const std::string type = ruleFieldOf(firstField, "devicetypeid");
  const std::string vendorId = ruleFieldOf(firstField, "devicevid");
  const std::string productId = ruleFieldOf(firstField, "devicepid");
  const std::string serial = ruleFieldOf(firstField, "devicesn");
  const std::string right = ruleFieldOf(firstField, "rightid");
  const std::string useWhitelist = ruleFieldOf(firstField, "usewhitelist");
  const std::string userSid = ruleFieldOf(firstField, "sid");
  const std::string isDeviceClass = ruleFieldOf(firstField, "is_class");
  const std::string kind = ruleFieldOf(firstField, "kind");
  const std::string policyId = ruleFieldOf(firstField, "policyid");
  out.emplace_back(type.c_str(), vendorId.c_str(), productId.c_str(), serial.c_str(), right.c_str(),
                   useWhitelist.c_str(), userSid.c_str(), isDeviceClass.c_str(), kind.c_str(), policyId.c_str());
  return true;
}

bool getMapItemFileWhiteList(TiXmlElement* firstItem, const char* name,
                             std::vector<std::pair<std::string, std::string>>& out) {
  TiXmlElement* files = cf::SoapAdapter::getSoapMapItem(firstItem, name != nullptr ? name : "");
  if (files == nullptr) return false;
  forEachEntry(files, [&](TiXmlElement* entry) {
    TiXmlElement* first = entry->FirstChildElement("item");
    TiXmlElement* second = first != nullptr ? first->NextSiblingElement("item") : nullptr;
    const char* firstText = textOf(first);
    const char* secondText = textOf(second);
    if (firstText != nullptr && secondText != nullptr) out.emplace_back(firstText, secondText);
  });
  return true;
}

bool withinReplyLimit(size_t count, size_t limit, const char* part) {
  if (count <= limit) return true;
  QLOG_ERROR("The reply's %s refused: more than %zu; what is in force is kept", part, limit);
  return false;
}

}  // namespace qvp
