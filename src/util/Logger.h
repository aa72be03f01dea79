#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

#include "src/util/Mutex.h"

namespace qvp {

enum LogLevel : int {
  LOG_LEVEL_NONE = 0,  // dropped
  LOG_LEVEL_DEBUG = 1,
  LOG_LEVEL_INFO = 2,
  LOG_LEVEL_WARN = 3,
  LOG_LEVEL_ERROR = 4,
};

// One log call site: where the call is made and at which level. Call sites use
// the QLOG_* macros below, which fill these from the compiler.
struct LogHelper {
  const char* file;
  const char* function;
  unsigned line;
  LogLevel level;

  void operator()(const char* format, ...) const __attribute__((format(printf, 2, 3)));
};

// The process-wide diagnostic log. Its file is chosen once, at the first log call:
// "/var/log/qvpclient_append.log" appended to when writable, else
// "/var/log/qvpclient.log" emptied when writable and then appended to, else no
// log at all. Creating
// one of the two files is what switches logging on. A string value longer than
// 1 KiB is cut in its line and followed by its length ("…(268435456 bytes)"),
// and a log file past 16 MiB is renamed with ".1" (replacing the previous one)
// and started anew, so that no caller can fill the disk through the log.
class Logger : NonCopyable {
 public:
  Logger();
  void write(LogLevel level, const char* file, unsigned line, const char* function, const char* format,
             va_list args);
  FILE* stream() const { return stream_; }

 private:
  void rotate();

  FILE* stream_ = nullptr;
  std::string path_;  // empty for standard output
  Mutex mutex_;
};

// Whether log lines go anywhere: a caller skips preparing what only a log line
// would show. Opens the log as the first log call does.
bool logIsWritten();

// For a program that the daemon starts while its log is open: the log file is
// appended to, never emptied, whichever of the two it is. Called before the
// first log call.
void appendToDaemonLog();

namespace detail {
extern Logger* g_logger;
// Closes the log and frees the logger; the next log call opens it again.
void destroyLogger();
// `text` as a log line shows it: messages name outside text (file names,
// requests, server replies), and a line break in it must not start a line of
// its own that passes for the agent's. CR, LF and TAB become "\r", "\n" and
// "\t", every other byte below 0x20 and 0x7F "\xNN"; bytes from 0x80 stay, so
// UTF-8 text reads as it was.
std::string escapedForLog(const std::string& text);
// The last two components of a source path ("a/b/c/d.cpp" gives "c/d.cpp").
const char* shortSourcePath(const char* path);
}  // namespace detail

}  // namespace qvp

#define QLOG_AT(level, ...) (::qvp::LogHelper{__FILE__, __func__, __LINE__, (level)}(__VA_ARGS__))
#define QLOG_DEBUG(...) QLOG_AT(::qvp::LOG_LEVEL_DEBUG, __VA_ARGS__)
#define QLOG_INFO(...) QLOG_AT(::qvp::LOG_LEVEL_INFO, __VA_ARGS__)
#define QLOG_WARN(...) QLOG_AT(::qvp::LOG_LEVEL_WARN, __VA_ARGS__)
#define QLOG_ERROR(...) QLOG_AT(::qvp::LOG_LEVEL_ERROR, __VA_ARGS__)
