#pragma once

#include <string>

namespace cf {
class DlpAppServicesInterface;
}

namespace qvp {

class OptionsStore;
class ServerReply;

// What the agent refuses of the server's replies (a reply whose return map does
// not read whole, a part of one, a policy file that does not load) the server
// sends again at every ping: the administrator is told once, as a type-35
// integrity event "<item>|<detail>", until the item is taken again. Whether
// they were told is kept per item for the daemon's run, in a volatile setting;
// an event that could not be stored is tried again at the next refusal.
void tellRefusalOnce(cf::DlpAppServicesInterface& services, const std::string& item, const std::string& detail);
// The item was taken: its next refusal is told again.
void refusalEnded(OptionsStore& options, const std::string& item);

// Whether the return map of a Ping or Reprovision reply was read whole; one
// that was not is told as the refusal of the whole reply (item "Server
// reply"), one that was ends such a refusal. A reply without a return map is
// neither.
bool replyMapReadable(const ServerReply& reply, cf::DlpAppServicesInterface& services, const std::string& function);

}  // namespace qvp
