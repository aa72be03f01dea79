#include "src/util/Logger.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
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
#include "src/util/StringUtils.h"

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

// A value longer than this is cut in its log line, with its length: a request
// within its own cap must not become a log line of hundreds of megabytes.
constexpr size_t LOGGED_VALUE_LIMIT = 1024;
// The log file is rotated past this size; one previous file is kept.
constexpr long ROTATION_SIZE = 16L << 20;
const char PREVIOUS_LOG_SUFFIX[] = ".1";

std::string formattedWhole(const char* format, va_list args) {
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

// One conversion of a printf format with its single argument.
template <typename Value>
void appendConversion(std::string& out, const std::string& directive, Value value) {
  char small[128];
  const int length = snprintf(small, sizeof small, directive.c_str(), value);
  if (length < 0) return;
  if (static_cast<size_t>(length) < sizeof small) {
    out.append(small, static_cast<size_t>(length));
    return;
  }
  std::string piece(static_cast<size_t>(length) + 1, '\0');
  snprintf(&piece[0], piece.size(), directive.c_str(), value);
  out.append(piece, 0, static_cast<size_t>(length));
}

// The first `length` bytes of `value` or fewer, ending on a character boundary:
// a cut within a UTF-8 sequence would leave a byte no reader can decode.
size_t utf8Boundary(const char* value, size_t length) {
  size_t cut = length;
  for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xc0) == 0x80; ++back) --cut;
  return (static_cast<unsigned char>(value[cut]) & 0xc0) == 0x80 ? length : cut;
}

// A string argument as its conversion shows it, at most LOGGED_VALUE_LIMIT
// bytes of it: a longer one is cut on a character boundary and followed by its
// length. A precision bounds what is read of the value, which then needs no
// terminating NUL.
void appendString(std::string& out, const std::string& directive, const char* value) {
  if (value == nullptr) {
    appendConversion(out, directive, value);
    return;
  }
  size_t readable = SIZE_MAX;
  const size_t dot = directive.find('.');
  if (dot != std::string::npos) {
    readable = static_cast<size_t>(strtoull(directive.c_str() + dot + 1, nullptr, 10));
    if (readable <= LOGGED_VALUE_LIMIT) {
      appendConversion(out, directive, value);
      return;
    }
  }
  const size_t length = strnlen(value, readable);
  if (length <= LOGGED_VALUE_LIMIT) {
    appendConversion(out, directive, value);
    return;
  }
  out.append(value, utf8Boundary(value, LOGGED_VALUE_LIMIT));
  out += "\xe2\x80\xa6(" + std::to_string(length) + " bytes)";
}

// The message of a log call, every string value in it cut as appendString
// does. The format is walked conversion by conversion, so that each argument
// is taken with its own type.
std::string formatted(const char* format, va_list args) {
  if (strstr(format, "%") == nullptr) return format;
  // Formats without a string conversion cannot carry a long value.
  bool hasString = false;
  for (const char* at = strchr(format, '%'); at != nullptr; at = strchr(at + 1, '%')) {
    const char* end = at + 1 + strspn(at + 1, "-+ #0123456789.*'hlLqjzt");
    if (*end == 's') hasString = true;
    if (*end == '%') at = end;
    if (*end == '\0') break;
  }
  if (!hasString) return formattedWhole(format, args);

  va_list walk;
  va_copy(walk, args);
  std::string out;
  const char* at = format;
  while (*at != '\0') {
    const char* percent = strchr(at, '%');
    if (percent == nullptr) {
      out += at;
      break;
    }
    out.append(at, static_cast<size_t>(percent - at));
    const char* cursor = percent + 1;
    if (*cursor == '%') {
      out += '%';
      at = cursor + 1;
      continue;
    }
    std::string directive = "%";
    // Flags, width and precision; a '*' takes an int argument of its own.
    while (*cursor != '\0' && strchr("-+ #0'", *cursor) != nullptr) directive += *cursor++;
    // A width or precision taken from an argument is written into the
    // directive; a negative precision counts as none, as printf takes it.
    auto takeNumber = [&](std::string& into) {
      if (*cursor == '*') {
        into += std::to_string(va_arg(walk, int));
        ++cursor;
      } else {
        while (*cursor >= '0' && *cursor <= '9') into += *cursor++;
      }
    };
    takeNumber(directive);
    if (*cursor == '.') {
      ++cursor;
      std::string precision;
      takeNumber(precision);
      if (precision.empty() || precision[0] != '-') directive += "." + precision;
    }
    int longs = 0;
    char lengthModifier = 0;
    while (*cursor != '\0' && strchr("hlLqjzt", *cursor) != nullptr) {
      if (*cursor == 'l') ++longs;
      if (*cursor != 'l') lengthModifier = *cursor;
      directive += *cursor++;
    }
    const char conversion = *cursor;
    if (conversion == '\0') {
      out += directive;
      break;
    }
    directive += conversion;
    at = cursor + 1;
    switch (conversion) {
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
      case 'o':
      case 'c':
        if (lengthModifier == 'j') {
          appendConversion(out, directive, va_arg(walk, intmax_t));
        } else if (lengthModifier == 'z' || lengthModifier == 't') {
          appendConversion(out, directive, va_arg(walk, size_t));
        } else if (longs >= 2 || lengthModifier == 'q' || lengthModifier == 'L') {
          appendConversion(out, directive, va_arg(walk, long long));
        } else if (longs == 1) {
          appendConversion(out, directive, va_arg(walk, long));
        } else {
          appendConversion(out, directive, va_arg(walk, int));
        }
        break;
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        if (lengthModifier == 'L') {
          appendConversion(out, directive, va_arg(walk, long double));
        } else {
          appendConversion(out, directive, va_arg(walk, double));
        }
        break;
      case 'p':
        appendConversion(out, directive, va_arg(walk, void*));
        break;
      case 's':
        appendString(out, directive, va_arg(walk, const char*));
        break;
      case 'm':
        out += strerror(errno);
        break;
      default:
        // Not a conversion the tree uses: shown as written, its argument left alone.
        out += directive;
        break;
    }
  }
  va_end(walk);
  return out;
}

// Opens `path` for appending, emptied first when `empty`. Every line then goes
// to the file's end whoever wrote last: the setup tool appends its reasons to
// the daemon's log, and a daemon writing at an offset of its own would write
// over them.
FILE* openForAppending(const std::string& path, bool empty) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | (empty ? O_TRUNC : 0));
  if (fd < 0) return nullptr;
  FILE* stream = fdopen(fd, "a");
  if (stream == nullptr) {
    const int error = errno;
    close(fd);
    errno = error;
  }
  return stream;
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
  for (size_t i = 0; i < text.size(); ++i) {
    const char byte = text[i];
    const unsigned char code = static_cast<unsigned char>(byte);
    if (code >= 0x80) {
      // A whole UTF-8 character is kept; a byte that begins none is escaped.
      const size_t character = str::utf8CharacterLength(&text[i], text.size() - i);
      if (character > 0) {
        escaped.append(text, i, character);
        i += character - 1;
        continue;
      }
      char hex[5];
      snprintf(hex, sizeof hex, "\\x%02x", code);
      escaped += hex;
    } else if (code >= 0x20 && code != 0x7f) {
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
    if (stream_ != nullptr) path_ = appendLog;
  } else {
    lastError = errno;
  }
  if (stream_ == nullptr) {
    if (access(truncatedLog.c_str(), W_OK) == 0) {
      stream_ = openForAppending(truncatedLog, !g_appendOnly);
      if (stream_ == nullptr) lastError = errno;
      if (stream_ != nullptr) path_ = truncatedLog;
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
  const std::string message = detail::escapedForLog(formatted(format, args));
  std::lock_guard<Mutex> guard(mutex_);
  // Null without a log file, or after a rotation that could not make a new one.
  if (stream_ == nullptr) return;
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
  if (!path_.empty() && ftell(stream_) >= ROTATION_SIZE) rotate();
}

void Logger::rotate() {
  struct stat status;
  const bool known = fstat(fileno(stream_), &status) == 0;
  fclose(stream_);
  stream_ = nullptr;
  // Another program sharing the log may have rotated it already: the file at
  // the path is then new, and only reopened.
  struct stat current;
  if (known && lstat(path_.c_str(), &current) == 0 && current.st_ino == status.st_ino &&
      current.st_dev == status.st_dev) {
    rename(path_.c_str(), (path_ + PREVIOUS_LOG_SUFFIX).c_str());
  }
  // The new file has the old one's mode and owner; a link planted in its place
  // meanwhile is not followed.
  const mode_t mode = known ? (status.st_mode & 0777) : 0600;
  const int fd = open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    path_.clear();
    return;
  }
  if (known && fchown(fd, status.st_uid, status.st_gid) != 0) {
    // The daemon runs as root; another owner is kept only as far as it may.
  }
  if (known) fchmod(fd, mode);
  stream_ = fdopen(fd, "a");
  if (stream_ == nullptr) {
    close(fd);
    path_.clear();
  }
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
