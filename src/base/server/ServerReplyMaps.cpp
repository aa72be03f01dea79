#include "src/base/server/ServerReplyMaps.h"

#include <charconv>
#include <cstdint>
#include <set>
#include <string>

#include "src/base/server/ServerReplyLimits.h"

namespace qvp {

namespace {

using cf::soap_map::Entries;
using cf::soap_map::Reader;
using cf::soap_map::Value;

const char CLIENT_CUSTOM_STRINGS_KEY[] = "clientCustomStrings";
const char DEVICE_TYPE_CUSTOM_STRINGS_KEY[] = "devicetypeCustomStrings";
const char NOTIFICATION_KEY_PREFIX[] = "notif.";
const char DEVICE_TYPE_NOTIFICATIONS_KEY[] = "dt_notifications";
// One flag per device type code, 0 to 45.
constexpr int DEVICE_TYPE_CODE_COUNT = 46;
const char DUMMY_DEVICE_TYPE[] = "dummy";
const std::set<std::string> RULE_FIELDS = {"devicetypeid", "devicevid", "devicepid", "devicesn", "rightid",
                                           "usewhitelist", "sid",          "is_class",  "kind",     "policyid"};

// A number field of a rule: absent or empty reads as 0 unless `due`; present,
// it must be a number of `base` digits.
uint32_t numberField(Reader& reader, const Entries& fields, const char* key, int base, bool due,
                     const std::string& what) {
  const Value value = Reader::find(fields, key);
  const std::string label = what + ": its field " + Reader::quoted(key);
  const std::string text = reader.textOrEmpty(value, label);
  if (text.empty()) {
    if (due && reader.whole()) reader.refuse(label, value == nullptr ? "is missing" : "is empty");
    return 0;
  }
  int64_t number = 0;
  if (!readReplyNumber(text, base, false, number)) {
    reader.refuse(label, base == 16 ? "holds no hexadecimal number" : "holds no decimal number");
    return 0;
  }
  return static_cast<uint32_t>(number);
}

// A rule's user SID or kind: an identifier that no blank, control or
// non-ASCII character belongs to, which read as given would bind the rule to
// no user or no kind, so that it silently never applies. (A serial is the
// device's own text and may hold any of them but a field break.)
std::string tokenField(Reader& reader, const Entries& fields, const char* key, const std::string& what) {
  const std::string label = what + ": its field " + Reader::quoted(key);
  std::string text = reader.textOrEmpty(Reader::find(fields, key), label);
  if (reader.whole() && !Reader::isProtocolToken(text)) {
    reader.refuse(label, "holds a blank, a control or a non-ASCII character");
  }
  return text;
}

// A setting's value: a custom-strings map where such an entry holds no text,
// else its text.
void readSetting(Reader& reader, const cf::soap_map::Entry& entry, const std::string& what, SettingsPairs& out,
                 const char* keyPrefix) {
  const std::string label = what + ": its setting " + Reader::quoted(entry.key);
  const bool customStrings = entry.key == CLIENT_CUSTOM_STRINGS_KEY || entry.key == DEVICE_TYPE_CUSTOM_STRINGS_KEY;
  if (customStrings) {
    // Whether the value holds text is asked aside: a damaged value is read
    // below as a map, whose reading names the damage.
    Reader probe;
    const std::optional<std::string> text = probe.text(entry.value, label);
    const bool holdsText = probe.whole() && text && text->find_first_not_of(" \t\r\n") != std::string::npos;
    if (!holdsText) {
      if (entry.key == CLIENT_CUSTOM_STRINGS_KEY) {
        parseClientCustomStrings(reader, entry.value, label, out);
      } else {
        parseDeviceTypeCustomStrings(reader, entry.value, label, out);
      }
      return;
    }
  }
  std::string key = keyPrefix != nullptr ? keyPrefix : "";
  key += entry.key;
  out.emplace_back(std::move(key), reader.textOrEmpty(entry.value, label));
}

const char* notAnEventType(const std::string& entry) {
  int64_t type = 0;
  return readReplyNumber(entry, 10, false, type) ? nullptr : "holds no event type number";
}

const char* notAShareName(const std::string& entry) { return entry.empty() ? "names no share" : nullptr; }

}  // namespace

bool getMapItemMapKp(Reader& reader, const Entries& map, const char* name, SettingsPairs& out,
                     const char* keyPrefix) {
  const Value value = Reader::find(map, name != nullptr ? name : "");
  if (value == nullptr) return false;
  const std::string what = Reader::quoted(name);
  for (const cf::soap_map::Entry& entry : reader.map(value, what)) {
    readSetting(reader, entry, what, out, keyPrefix);
    if (!reader.whole()) break;
  }
  return true;
}

void parseClientCustomStrings(Reader& reader, Value notifications, const std::string& what, SettingsPairs& out) {
  for (const cf::soap_map::Entry& notification : reader.map(notifications, what)) {
    const std::string label = what + ": its notification " + Reader::quoted(notification.key);
    const std::vector<std::string> fields = reader.strings(notification.value, label);
    if (!reader.whole()) return;
    if (fields.size() != 2 || fields[1].empty()) {
      reader.refuse(label, fields.size() != 2 ? "is not a message and a flag" : "has an empty flag");
      return;
    }
    const char* state = fields[1][0] == '0' ? "0:" : "1:";
    out.emplace_back(NOTIFICATION_KEY_PREFIX + notification.key, state + fields[0]);
  }
}

void parseDeviceTypeCustomStrings(Reader& reader, Value deviceTypes, const std::string& what, SettingsPairs& out) {
  // A type the server does not mention keeps its notifications.
  std::string flags(DEVICE_TYPE_CODE_COUNT, '1');
  for (const cf::soap_map::Entry& deviceType : reader.map(deviceTypes, what)) {
    const std::string label = what + ": its device type " + Reader::quoted(deviceType.key);
    const std::string flagText = reader.textOrEmpty(deviceType.value, label);
    int64_t code = 0;
    int64_t flag = 0;
    if (!reader.whole()) return;
    if (!readReplyNumber(deviceType.key, 10, true, code) || !readReplyNumber(flagText, 10, false, flag)) {
      reader.refuse(label, "is no decimal number, or holds none");
      return;
    }
    if (code >= 0 && code < DEVICE_TYPE_CODE_COUNT) flags[static_cast<size_t>(code)] = flag == 0 ? '0' : '1';
  }
  if (reader.whole()) out.emplace_back(DEVICE_TYPE_NOTIFICATIONS_KEY, flags);
}

bool getMapItemRights(Reader& reader, const Entries& map, const char* name, std::vector<RightItem>& out) {
  const Value rules = Reader::find(map, name != nullptr ? name : "");
  if (rules == nullptr) return false;
  out.clear();
  const std::string what = Reader::quoted(name);
  const std::vector<Value> entries = reader.entries(rules, what);
  for (size_t index = 0; index < entries.size() && reader.whole(); ++index) {
    // Past the limit the part is refused: one rule more is enough to tell.
    if (out.size() > server_reply_limits::DEVICE_RULES) break;
    readRightsRule(reader, entries[index], Reader::entryName(what, index), out);
  }
  return true;
}

void readRightsRule(Reader& reader, Value entry, const std::string& what, std::vector<RightItem>& out) {
  const Entries fields = reader.entryMap(entry, what);
  if (!reader.whole()) return;
  // A rule has these fields and no other: a field under another name would
  // leave the one it was meant to be at its default (a class rule read as one
  // device's, a user's rule read as everyone's).
  for (const cf::soap_map::Entry& field : fields) {
    if (RULE_FIELDS.count(field.key) == 0) {
      reader.refuse(what, "holds the field " + Reader::quoted(field.key) + ", which no device rule has");
      return;
    }
  }
  const std::string typeLabel = what + ": its field \"devicetypeid\"";
  const bool dummy = reader.textOrEmpty(Reader::find(fields, "devicetypeid"), typeLabel) == DUMMY_DEVICE_TYPE;
  const uint32_t type = dummy ? 0 : numberField(reader, fields, "devicetypeid", 10, true, what);
  const uint32_t vendorId = numberField(reader, fields, "devicevid", 16, false, what);
  const uint32_t productId = numberField(reader, fields, "devicepid", 16, false, what);
  const uint32_t right = numberField(reader, fields, "rightid", 10, true, what);
  const uint32_t useWhitelist = numberField(reader, fields, "usewhitelist", 10, false, what);
  const uint32_t isDeviceClass = numberField(reader, fields, "is_class", 10, false, what);
  const uint32_t policyId = numberField(reader, fields, "policyid", 10, false, what);
  const std::string serial = reader.textOrEmpty(Reader::find(fields, "devicesn"), what + ": its field \"devicesn\"");
  const std::string userSid = tokenField(reader, fields, "sid", what);
  const std::string kind = tokenField(reader, fields, "kind", what);
  if (!reader.whole()) return;
  // A rule that matches nothing names no device.
  RightItem rule(static_cast<DeviceType>(type), dummy ? 0 : vendorId, dummy ? 0 : productId, serial.c_str(),
                 static_cast<DeviceRight>(right), useWhitelist != 0, userSid.c_str(), isDeviceClass == 1, kind.c_str(),
                 policyId);
  if (const char* field = rule.fieldWithBreak()) {
    reader.refuse(what, std::string("has its ") + field + " holding a tab or line break");
    return;
  }
  out.push_back(std::move(rule));
}

bool getMapItemFileWhiteList(Reader& reader, const Entries& map, const char* name, SettingsPairs& out) {
  const Value files = Reader::find(map, name != nullptr ? name : "");
  if (files == nullptr) return false;
  const std::string what = Reader::quoted(name);
  const std::vector<Value> entries = reader.entries(files, what);
  for (size_t index = 0; index < entries.size() && reader.whole(); ++index) {
    if (out.size() > server_reply_limits::AUTHORISED_FILES) break;
    const std::string label = Reader::entryName(what, index);
    const std::vector<std::string> pair = reader.strings(entries[index], label);
    if (!reader.whole()) break;
    if (pair.size() != 2 || pair[0].empty()) {
      reader.refuse(label, pair.size() != 2 ? "is not a file name and its data" : "names no file");
      break;
    }
    out.emplace_back(pair[0], pair[1]);
  }
  return true;
}

bool getMapItemJoinedList(Reader& reader, const Entries& map, const char* name, const JoinedListEntries& entries,
                          std::string& out) {
  out.clear();
  const Value list = Reader::find(map, name != nullptr ? name : "");
  if (list == nullptr) return false;
  const std::string what = Reader::quoted(name);
  std::set<std::string> taken;
  const std::vector<std::string> texts = reader.strings(list, what);
  for (size_t index = 0; index < texts.size() && reader.whole(); ++index) {
    const std::string& entry = texts[index];
    const char* fault = entry.find(entries.separator) != std::string::npos
                            ? "holds the separator of the list"
                            : (entries.fault != nullptr ? entries.fault(entry) : nullptr);
    if (fault != nullptr) {
      reader.refuse(Reader::entryName(what, index), fault);
      break;
    }
    if (entries.once && !taken.insert(entry).second) continue;
    if (index != 0) out += entries.separator;
    out += entry;
  }
  return true;
}

bool readReplyNumber(const std::string& text, int base, bool withSign, int64_t& out) {
  const char* first = text.data();
  const char* last = first + text.size();
  const bool negative = withSign && first != last && *first == '-';
  if (negative) ++first;
  uint32_t value = 0;
  if (first == last || *first == '+' || *first == '-') return false;
  const std::from_chars_result read = std::from_chars(first, last, value, base);
  if (read.ec != std::errc() || read.ptr != last) return false;
  out = negative ? -static_cast<int64_t>(value) : value;
  return true;
}

const JoinedListEntries EVENT_TYPES = {',', notAnEventType, true};
const JoinedListEntries SHARE_NAMES = {';', notAShareName, true};
const JoinedListEntries ACTIONS = {'|', nullptr, false};

bool withinReplyLimit(Reader& reader, size_t count, size_t limit, const std::string& what) {
  if (count <= limit) return true;
  reader.refuse(what, "holds more than " + std::to_string(limit) + " entries");
  return false;
}

}  // namespace qvp
