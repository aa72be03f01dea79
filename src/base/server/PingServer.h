#pragma once

#include <string>

namespace qvp {

class QvpContext;

// Action numbers of the server's "actions" list. The agent acts on one of them
// itself; the others are handed back to the server in the Reprovision request.
enum QvpServerActions {
  // The server wants the agent to register again.
  QVP_ACTION_REGISTER_AGAIN = 5,
};

// Sends a Ping with the computer's identity and the hashes of every policy part
// held, then carries out the commands of the reply (uninstall, clear transferred
// data, clear the database, upgrade) and applies the policy parts it brings.
// True when the reply carried a ping map. `actions` receives the server's actions
// still to be done, '|'-separated; `changed` is set when policy parts were
// applied and no new registration is asked for.
bool qvpPingServer(std::string& actions, QvpContext& context, bool& changed);

// Shows (`on`) or hides the notifier's offline indicator. A text the notifier did
// not receive leaves the indicator's state as it was, so the next call tries again.
void showTrayIcon(bool on);

// True when one '|'-separated piece of `actions`, read as a decimal number,
// equals `action`.
bool qvpPingActionIsSet(const std::string& actions, QvpServerActions action);

// Sends a SilentPing; `mode` receives the server's silent mode (0 when the reply
// has none), kept in `mode.special`. True when the reply carried a mode.
bool qvpSilentPingServer(QvpContext& context, int& mode);

namespace detail {
// Forgets the offline indicator's state, as at the start of a run.
void resetTrayIconStateForTesting();
}  // namespace detail

}  // namespace qvp
