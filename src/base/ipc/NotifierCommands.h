#pragma once

#include <string>

namespace qvp {
namespace commands {

// The handlers of the notifier's text commands that change the agent's state (its
// questions are in src/base/ipc/NotifierQueries.h). Each takes the whole command
// text, fills `reply` and returns true when the reply is to be sent; `context` is
// the agent's QvpContext. Values that a command stores as settings end at their
// first CR, LF or NUL, so a command cannot add lines to the settings file.
// Before it acts, each command checks its fields: none longer than 4 KiB and
// at most 256 of them. A command over either is refused with its own reply
// (below) and a WARN line that names the command and the field; nothing is
// stored.

// "PUT:OTP:<code>:<f2>:<device code>:<f4>..<f9>[:<justification>]": adds an offline
// temporary password. "OK" or "FAILED" (also for fields over the bounds); nothing sent for a command without its
// prefix or with fewer than nine fields.
bool putOtp(const std::string& command, std::string& reply, void* context);

// "SET:PROXY:INFO:<host>:<port>:<user>:<password>": stores the proxy (setting
// `proxy_info`, not committed) with the password encrypted. The password is
// everything after the third ':'. "OK"; "FAILED" for fields over the bounds.
bool setProxyInfo(const std::string& command, std::string& reply, void* context);

// "PUT:NOTIFIER_START:<any>": the notifier has started; asks the server thread for
// a full re-provisioning. "1".
bool putNotifierStarted(const std::string& command, std::string& reply, void* context);

// "SET:NOTIFIER:SETTINGS:<employee id>|<phone>|<e-mail>|<team>": stores the user's
// details, commits, and logs a user-information event. Missing fields are empty.
// "1"; "0" for fields over the bounds.
bool saveNotifierSettings(const std::string& command, std::string& reply, void* context);

// "PUT:COPY_TV2:<type>:<vendor id>:<product id>:<serial>" (decimal ids): starts the
// encrypted-USB application on that device. "1"; nothing sent for an unknown
// device; "0" for fields over the bounds.
bool putCopyTV2(const std::string& command, std::string& reply, void* context);

}  // namespace commands
}  // namespace qvp
