#pragma once
// Where the stand-ins' few log lines go. The stand-ins sit below the agent and
// do not link its logger: the daemon installs a sink that hands each line to
// the agent's log; without one a line goes to standard error.

namespace qvp_platform {

// Numbered as the agent's log levels, so a sink may pass them on as they are.
enum class PlatformLogLevel : int { Info = 2, Warn = 3, Error = 4 };

// One line: its level, the stand-in's source place and its text, which may
// hold outside text (a path from the environment) as it came.
using PlatformLogSink = void (*)(PlatformLogLevel level, const char* file, unsigned line, const char* function,
                                 const char* text);

// Sends every later line to `sink`; null sends them to standard error again.
void setPlatformLogSink(PlatformLogSink sink);

}  // namespace qvp_platform
