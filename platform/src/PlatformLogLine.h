#pragma once
// How a stand-in writes a log line: to the sink the daemon installed
// (PlatformLog.h), else to standard error.

#include "PlatformLog.h"

namespace qvp_platform_detail {

void logLine(qvp_platform::PlatformLogLevel level, const char* file, unsigned line, const char* function,
             const char* format, ...) __attribute__((format(printf, 5, 6)));

}  // namespace qvp_platform_detail

#define PLATFORM_LOG_AT(level, ...) (::qvp_platform_detail::logLine((level), __FILE__, __LINE__, __func__, __VA_ARGS__))
#define PLATFORM_LOG_INFO(...) PLATFORM_LOG_AT(::qvp_platform::PlatformLogLevel::Info, __VA_ARGS__)
#define PLATFORM_LOG_WARN(...) PLATFORM_LOG_AT(::qvp_platform::PlatformLogLevel::Warn, __VA_ARGS__)
#define PLATFORM_LOG_ERROR(...) PLATFORM_LOG_AT(::qvp_platform::PlatformLogLevel::Error, __VA_ARGS__)
