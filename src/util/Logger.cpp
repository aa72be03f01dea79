#include "src/util/Logger.h"

#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "src/util/PlatformRoot.h"

namespace qvp {

namespace {

const char* const LEVEL_STRINGS[] = {"NONE  ", "DEBUG ", "INFO  ", "WARN  ", "ERROR "};

std::mutex g_creationMutex;
// Set when the process closes the log at exit: a line logged afterwards by a
// thread still running must not open the log again, which would empty it.
bool g_closedAtExit = false;
// Set while the logger has no file to write to, which lasts until it is
// destroyed: every call may then return at once, without the lock. A scan logs
// several lines for each finding.
std::atomic<bool> g_silent{false};
// Set by a program that shares the daemon's log.
std::atomic<bool> g_appendOnly{false};

std::string formatted(const char* format, va_list args) {
  char small[1024];
  va_list copy;
  va_copy(copy, args);
  const int length = vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (length < 0) return std::string();
  if (static_cast<size_t>(length) < sizeof small) return std::string(small, static_cast<size_t>(length));
  std::string message(static_cast<size_t>(length) + 1, '\0');
  vsnprintf(&message[0], message.size(), format, args);
  message.resize(static_cast<size_t>(length));
  return message;
}

void closeLoggerAtExit() {
  {
    std::lock_guard<std::mutex> guard(g_creationMutex);
    g_closedAtExit = true;
  }
  detail::destroyLogger();
}

}  // namespace

namespace detail {

Logger* g_logger = nullptr;

void destroyLogger() {
  std::lock_guard<std::mutex> guard(g_creationMutex);
  if (g_logger == nullptr) return;
  g_silent = false;
  FILE* stream = g_logger->stream();
  if (stream != nullptr && stream != stdout && stream != stderr) fclose(stream);
  delete g_logger;
  g_logger = nullptr;
}

std::string escapedForLog(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char byte : text) {
    const unsigned char code = static_cast<unsigned char>(byte);
    if (code >= 0x20 && code != 0x7f) {
      escaped += byte;
    } else if (byte == '\r') {
      escaped += "\\r";
    } else if (byte == '\n') {
      escaped += "\\n";
    } else if (byte == '\t') {
      escaped += "\\t";
    } else {
      char hex[5];
      snprintf(hex, sizeof hex, "\\x%02x", code);
      escaped += hex;
    }
  }
  return escaped;
}

const char* shortSourcePath(const char* path) {
  const char* last = strrchr(path, '/');
  if (last == nullptr) return path;
  for (const char* cursor = last; cursor > path;) {
    --cursor;
    if (*cursor == '/') return cursor + 1;
  }
  return path;
}

}  // namespace detail

Logger::Logger() {
  const std::string appendLog = platformPath("/var/log/qvpclient_append.log");
  const std::string truncatedLog = platformPath("/var/log/qvpclient.log");
  int lastError = 0;
  if (access(appendLog.c_str(), W_OK) == 0) {
    stream_ = fopen(appendLog.c_str(), "a");
    if (stream_ == nullptr) lastError = errno;
  } else {
    lastError = errno;
  }
  if (stream_ == nullptr) {
    if (access(truncatedLog.c_str(), W_OK) == 0) {
      stream_ = fopen(truncatedLog.c_str(), g_appendOnly ? "a" : "w");
      if (stream_ == nullptr) lastError = errno;
    } else {
      lastError = errno;
    }
  }
  if (stream_ == nullptr && lastError == EACCES) {
    fprintf(stderr, "error opening log file, error is: %d, %s\n", lastError, strerror(lastError));
    stream_ = stdout;
  }
}

void Logger::write(LogLevel level, const char* file, unsigned line, const char* function, const char* format,
                   va_list args) {
  if (stream_ == nullptr) return;
  const std::string message = detail::escapedForLog(formatted(format, args));
  std::lock_guard<Mutex> guard(mutex_);
  timeval now;
  gettimeofday(&now, nullptr);
  tm utc;
  gmtime_r(&now.tv_sec, &utc);
  const unsigned threadId = static_cast<unsigned>((uintptr_t)pthread_self() & 0xffffffffu) >> 12;
  fprintf(stream_, "%02d:%02d:%02d.%03u %05x %s ", utc.tm_hour, utc.tm_min, utc.tm_sec,
          static_cast<unsigned>(now.tv_usec / 1000), threadId, LEVEL_STRINGS[level]);
  fputs(message.c_str(), stream_);
  fprintf(stream_, " [%s:%u %s]\n", detail::shortSourcePath(file), line, function);
  fflush(stream_);
}

namespace {

// The logger, created by the first call (the daemon's start line, made before
// any worker exists; the lock only guards against a racing signal thread). Null
// once the process closed the log at exit.
Logger* currentLogger() {
  std::lock_guard<std::mutex> guard(g_creationMutex);
  if (g_closedAtExit) return nullptr;
  if (detail::g_logger == nullptr) {
    detail::g_logger = new Logger();
    static bool registered = false;
    if (!registered) {
      registered = true;
      atexit(closeLoggerAtExit);
    }
    g_silent = detail::g_logger->stream() == nullptr;
  }
  return detail::g_logger;
}

}  // namespace

void appendToDaemonLog() { g_appendOnly = true; }

bool logIsWritten() {
  if (g_silent.load(std::memory_order_relaxed)) return false;
  const Logger* logger = currentLogger();
  return logger != nullptr && logger->stream() != nullptr;
}

void LogHelper::operator()(const char* format, ...) const {
  if (level <= LOG_LEVEL_NONE || g_silent.load(std::memory_order_relaxed)) return;
  Logger* logger = currentLogger();
  if (logger == nullptr) return;
  const LogLevel printable = level > LOG_LEVEL_ERROR ? LOG_LEVEL_ERROR : level;
  va_list args;
  va_start(args, format);
  logger->write(printable, file, line, function, format, args);
  va_end(args);
}

}  // namespace qvp
