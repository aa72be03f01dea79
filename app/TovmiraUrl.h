#pragma once

#include <string>

namespace qvp {

class OptionsStore;

// The server sent a new download address of the encrypted-USB application: the
// agent's own copy of the application is refreshed from it. This build keeps no
// copy of the application: the address is logged and not used.
void handleTovmiraUrl(const std::string& address, OptionsStore& options);

}  // namespace qvp
