#include "src/util/PlatformLogLines.h"

#include "PlatformLog.h"
#include "src/util/Logger.h"

namespace qvp {

namespace {

void writeToLog(qvp_platform::PlatformLogLevel level, const char* file, unsigned line, const char* function,
                const char* text) {
  LogHelper{file, function, line, static_cast<LogLevel>(level)}("%s", text);
}

}  // namespace

void logPlatformLines() { qvp_platform::setPlatformLogSink(&writeToLog); }

}  // namespace qvp
