#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "src/base/rights/RightItem.h"
#include "src/dlp/cap/SoapMapReader.h"

namespace qvp {

using SettingsPairs = std::vector<std::pair<std::string, std::string>>;

// Readers that turn the parts of the management server's SOAP replies into the
// agent's own lists. Each reads the value of the item `name` of a return map
// (ReplyReturnMap) through `reader`, which reads every value strictly, and is
// false only when the map has no such item. A part that does not read whole
// leaves its first damage in `reader`: what the output then holds is of no use,
// as a reading that passed the damage by would put less in force than the
// server sent; the caller refuses the part whole.

// Appends the settings pairs of the map `name`, in reply order, each key with
// `keyPrefix` (when given) in front. An entry "clientCustomStrings" or
// "devicetypeCustomStrings" that holds no text is read as the custom
// notification strings (parseClientCustomStrings, parseDeviceTypeCustomStrings);
// one with text is an ordinary setting.
bool getMapItemMapKp(cf::soap_map::Reader& reader, const cf::soap_map::Entries& map, const char* name,
                     SettingsPairs& out, const char* keyPrefix);

// `notifications` is the value of the settings entry "clientCustomStrings": a
// map of notification ids, each to a list of its message and its flag (by place;
// a key before each is allowed). Appends ("notif.<id>", "0:<message>") for a
// flag that begins with '0' (a muted notification), else ("notif.<id>",
// "1:<message>"). A notification that is not exactly a message and a non-empty
// flag is damage.
void parseClientCustomStrings(cf::soap_map::Reader& reader, cf::soap_map::Value notifications, const std::string& what,
                              SettingsPairs& out);

// `deviceTypes` is the value of the settings entry "devicetypeCustomStrings": a
// map of device type codes to flags, each a decimal number. Appends
// ("dt_notifications", 46 characters), one per type code 0 to 45: '0' where the
// server's flag is 0, else '1'; a code outside 0 to 45 names no device type and
// is passed by. A code or flag that is no number is damage.
void parseDeviceTypeCustomStrings(cf::soap_map::Reader& reader, cf::soap_map::Value deviceTypes,
                                  const std::string& what, SettingsPairs& out);

// Replaces `out` with the device-rights rules of the list `name`, in reply
// order (readRightsRule).
bool getMapItemRights(cf::soap_map::Reader& reader, const cf::soap_map::Entries& map, const char* name,
                      std::vector<RightItem>& out);

// Appends the rule of one entry of a device-rights list: a map of its fields.
// "devicetypeid" (a decimal number, or "dummy" for a rule that matches nothing)
// and "rightid" (decimal) are due; "devicevid" and "devicepid" (hexadecimal),
// "usewhitelist", "is_class" and "policyid" (decimal) read as 0 when absent or
// empty; "devicesn" is a text without a tab or line break, as the rule's line
// for the kernel extension carries it; "sid" and "kind" are printable ASCII
// without blanks, or empty; a key of no field is damage. Anything else is
// damage, and nothing is appended. `what` names the entry.
void readRightsRule(cf::soap_map::Reader& reader, cf::soap_map::Value entry, const std::string& what,
                    std::vector<RightItem>& out);

// Appends the (name, data) pairs of the authorised-files list `name`: each entry
// a list of exactly a file name (not empty) and its data.
bool getMapItemFileWhiteList(cf::soap_map::Reader& reader, const cf::soap_map::Entries& map, const char* name,
                             SettingsPairs& out);

// `text` whole as a number of `base` digits (after a '-' where `withSign`),
// within 32 bits, into `out`: no blank, '+' or prefix. The one reading of the
// numbers a reply holds.
bool readReplyNumber(const std::string& text, int base, bool withSign, int64_t& out);

// How the entries of a list joined into one text are taken.
struct JoinedListEntries {
  char separator;
  // What an entry may not be besides holding the separator (which would make it
  // read as two); null for an entry that is fine.
  const char* (*fault)(const std::string& entry);
  // The list is a set: an entry given again adds nothing.
  bool once;
};
// An event type is a decimal number; the events filter is a set.
extern const JoinedListEntries EVENT_TYPES;
// A network share is named by a text that is not empty; the white list is a set.
extern const JoinedListEntries SHARE_NAMES;
// The actions are any texts, in order.
extern const JoinedListEntries ACTIONS;

// The texts of the list `name` joined with the separator of `entries`, for the
// setting that keeps them so.
bool getMapItemJoinedList(cf::soap_map::Reader& reader, const cf::soap_map::Entries& map, const char* name,
                          const JoinedListEntries& entries, std::string& out);

}  // namespace qvp
