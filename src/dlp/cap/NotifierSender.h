#pragma once

#include <string>

namespace cf {

// Sends one text command to the console user's notifier; true when it was
// delivered. The agent's IPC sender has this shape; the engine does not link it
// and is handed it by its host at start-up.
using NotifierSender = bool (*)(const std::string& text);

// Installs the sender the engine's notices go through; null removes it.
void setNotifierSender(NotifierSender sender);

// Runs the installed sender; without one the notice is dropped (DEBUG line) and
// the result is false.
bool sendNotice(const std::string& text);

}  // namespace cf
