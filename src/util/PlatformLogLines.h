#pragma once

namespace qvp {

// Sends the platform stand-ins' log lines to this process's log, at their level
// and with their source place; their text is a value of the line, never its
// format. The daemon does this before anything can start the stand-ins.
void logPlatformLines();

}  // namespace qvp
