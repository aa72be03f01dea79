#pragma once

#include <string>

namespace qvp {

// The network-DLP proxy's settings until the engine writes them from the
// policies: it lets the agent's own programs (any executable below the program
// folder, put in place of "%s") and connections of no known process (pid -1)
// pass.
extern const char DEFAULT_RIZEZE_SETTINGS_TEMPLATE[];

// The template's text for the programs of `programFolder` (which ends with '/').
std::string defaultRizezeSettings(const std::string& programFolder);

// Creates the settings file `path` (mode 0644) with the default settings, unless
// a file of that name exists: one that the engine wrote, even a moment ago, is
// never replaced. A failure is logged; false then.
bool createDefaultRizezeSettings(const std::string& path, const std::string& programFolder);

}  // namespace qvp
