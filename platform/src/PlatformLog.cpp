#include "PlatformLogLine.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace {

std::atomic<qvp_platform::PlatformLogSink> g_sink{nullptr};

std::string formatted(const char* format, va_list args) {
  va_list measuring;
  va_copy(measuring, args);
  const int length = vsnprintf(nullptr, 0, format, measuring);
  va_end(measuring);
  if (length <= 0) return std::string();
  std::string text(static_cast<size_t>(length) + 1, '\0');
  vsnprintf(&text[0], text.size(), format, args);
  text.pop_back();
  return text;
}

}  // namespace

namespace qvp_platform {

void setPlatformLogSink(PlatformLogSink sink) { g_sink.store(sink); }

}  // namespace qvp_platform

namespace qvp_platform_detail {

void logLine(qvp_platform::PlatformLogLevel level, const char* file, unsigned line, const char* function,
             const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = formatted(format, args);
  va_end(args);
  if (qvp_platform::PlatformLogSink sink = g_sink.load()) {
    sink(level, file, line, function, text.c_str());
  } else {
    fprintf(stderr, "%s\n", text.c_str());
  }
}

}  // namespace qvp_platform_detail
