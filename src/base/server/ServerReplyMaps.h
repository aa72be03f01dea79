#pragma once

#include <string>
#include <utility>
#include <vector>

#include "src/base/rights/RightItem.h"

class TiXmlElement;

namespace qvp {

// Readers that turn the nested maps and arrays of the management server's SOAP
// replies into the agent's own lists. Each looks up the item `name` among
// `firstItem` and its following items (cf::SoapAdapter::getSoapMapItem) and
// returns false only when there is no such item; malformed entries inside it are
// skipped without a word.

// Appends the settings pairs of the map `name`, in reply order, each key with
// `keyPrefix` (when given) in front. An entry "clientCustomStrings" or
// "devicetypeCustomStrings" that holds a nested map instead of text is expanded
// into the custom notification strings ("notif.<id>" and "dt_notifications").
bool getMapItemMapKp(TiXmlElement* firstItem, const char* name, std::vector<std::pair<std::string, std::string>>& out,
                     const char* keyPrefix);

// `item` is the settings entry "clientCustomStrings": its value maps notification
// ids to (message, flag). Appends ("notif.<id>", "0:<message>") for a flag that
// begins with '0' (a muted notification), else ("notif.<id>", "1:<message>").
// False when the entry has no key text or no value.
bool parseClientCustomStrings(TiXmlElement* item, std::vector<std::pair<std::string, std::string>>& out);

// `item` is the settings entry "devicetypeCustomStrings": its value maps device
// type codes to flags. Appends ("dt_notifications", 46 characters), one per type
// code 0 to 45: '0' where the server's flag reads as the number 0, else '1'.
// False when the entry has no key text or no value.
bool parseDeviceTypeCustomStrings(TiXmlElement* item, std::vector<std::pair<std::string, std::string>>& out);

// Replaces `out` with the device-rights rules of the array `name`, in reply
// order; array elements without a rule map are skipped.
bool getMapItemRights(TiXmlElement* firstItem, const char* name, std::vector<RightItem>& out);

// Appends the rule of one element of a device-rights array, when it holds a rule
// map; false when it holds none.
bool readRightsRule(TiXmlElement* entry, std::vector<RightItem>& out);

// Appends the (first, second) text pairs of the authorised-files array `name`;
// `out` is not emptied first.
bool getMapItemFileWhiteList(TiXmlElement* firstItem, const char* name,
                             std::vector<std::pair<std::string, std::string>>& out);

}  // namespace qvp
