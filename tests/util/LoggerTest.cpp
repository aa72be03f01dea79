#include "src/util/Logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/TempRoot.h"
#include "support/TextPatterns.h"

namespace {

using qvp_test::TempRoot;

TEST(Logger, LineHasTimeThreadLevelMessageAndCallSite) {
  TempRoot root;
  root.enableLog();
  QLOG_WARN("disk %s is %d%% full", "sda", 93);
  const std::string text = root.logText();
  const std::string line(
      R"(^\d\d:\d\d:\d\d\.\d{3} [0-9a-f]{5,} WARN   disk sda is 93% full \[util/LoggerTest\.cpp:\d+ TestBody\]\n$)");
  EXPECT_TRUE(qvp_test::matchesPattern(text, line)) << text;
}

TEST(Logger, ControlCharactersInMessagesAreEscapedOnOneLine) {
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"a\nb", "a\\nb"},
      {"a\rb", "a\\rb"},
      {"a\r\n09:00:00.000 2bfff INFO   Administrator disabled device control", "a\\r\\n09:00:00.000 2bfff INFO   "},
      {"esc\x1b[31m", "esc\\x1b[31m"},
      {"del\x7f", "del\\x7f"},
      {"tab\there", "tab\\there"},
      {"bell\x07\x01", "bell\\x07\\x01"},
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
      {"back\\slash", "back\\slash"},
      // Bytes that are no UTF-8 are escaped as control bytes are; the text around stays.
      {"Disk\xff\xfe", "Disk\\xff\\xfe"},
      {"P5\xc3(", "P5\\xc3("},
      {"cut \xe2\x82", "cut \\xe2\\x82"},
      {"\xc0\xaf overlong", "\\xc0\\xaf overlong"},
  };
  for (const auto& each : cases) {
    TempRoot root;
    root.enableLog();
    QLOG_INFO("report: '%s'", each.text);
    const std::string text = root.logText();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_NE(text.find(std::string("report: '") + each.shown), std::string::npos) << text;
  }
}

// A value past 1 KiB is cut with its length, whatever the rest of the line:
// a request within its cap must not become a line of hundreds of megabytes.
TEST(Logger, LongValuesAreCutWithTheirLength) {
  const std::string kib(1024, 'k');
  const std::string longer(100000, 'z');
  const std::string cut = std::string(1024, 'z') + "\xe2\x80\xa6(100000 bytes)";
  // A buffer without a terminating NUL that ends where an unreadable page
  // begins: a read one byte past its precision ends the test program.
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* const pages = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  ASSERT_EQ(0, mprotect(static_cast<char*>(pages) + page, page, PROT_NONE));
  const int unterminatedLength = 3000;
  char* const unterminated = static_cast<char*>(pages) + page - unterminatedLength;
  std::fill(unterminated, unterminated + unterminatedLength, 'g');
  const std::string unterminatedCut = std::string(1024, 'g') + "\xe2\x80\xa6(3000 bytes)";
  // Characters of two, three and four bytes whose last byte would be the first
  // one past the cut.
  const std::string twoBytes = std::string(1023, 'a') + "\xc3\xa9" + std::string(10, 'a');
  const std::string threeBytes = std::string(1022, 'a') + "\xe2\x82\xac" + std::string(10, 'a');
  const std::string fourBytes = std::string(1021, 'a') + "\xf0\x9f\x94\x91" + std::string(10, 'a');
  const struct {
    const char* name;
    std::function<void()> log;
    std::string shown;
  } cases[] = {
      {"a value of exactly 1 KiB stays whole", [&] { QLOG_INFO("<%s>", kib.c_str()); }, "<" + kib + ">"},
      {"a longer value is cut", [&] { QLOG_INFO("<%s>", longer.c_str()); }, "<" + cut + ">"},
      {"each value on its own, the others kept",
       [&] { QLOG_INFO("%d %s|%zu|%s|%5.2f", 7, longer.c_str(), size_t{3}, "short", 1.5); },
       "7 " + cut + "|3|short| 1.50"},
      {"control characters are escaped after the cut", [&] { QLOG_INFO("%s\n%s", longer.c_str(), "b"); },
       cut + "\\nb"},
      {"a precision within the limit applies as written", [&] { QLOG_INFO("%.3s|%-4s|", longer.c_str(), "ab"); },
       "zzz|ab  |"},
      {"a width taken from an argument", [&] { QLOG_INFO("[%*d][%s]", 4, 2, longer.c_str()); },
       "[   2][" + cut + "]"},
      {"long and pointer-sized numbers", [&] { QLOG_INFO("%lld %lu %s %%", -5LL, 6UL, longer.c_str()); },
       "-5 6 " + cut + " %"},
      {"a precision from an argument past the limit reads no further than it",
       [&] { QLOG_INFO("<%.*s>", unterminatedLength, unterminated); }, "<" + unterminatedCut + ">"},
      {"a written precision past the limit reads no further than it",
       [&] { QLOG_INFO("<%.3000s>", unterminated); }, "<" + unterminatedCut + ">"},
      {"a precision past the value's end shows the value's own length",
       [&] { QLOG_INFO("<%.*s>", 200000, longer.c_str()); }, "<" + cut + ">"},
      {"a cut never splits a character of two bytes", [&] { QLOG_INFO("<%s>", twoBytes.c_str()); },
       "<" + std::string(1023, 'a') + "\xe2\x80\xa6(1035 bytes)>"},
      {"nor one of three bytes", [&] { QLOG_INFO("<%s>", threeBytes.c_str()); },
       "<" + std::string(1022, 'a') + "\xe2\x80\xa6(1035 bytes)>"},
      {"nor one of four bytes", [&] { QLOG_INFO("<%s>", fourBytes.c_str()); },
       "<" + std::string(1021, 'a') + "\xe2\x80\xa6(1035 bytes)>"},
      {"a negative precision counts as none", [&] { QLOG_INFO("<%.*s|%.*s>", -1, "abc", -7, longer.c_str()); },
       "<abc|" + cut + ">"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    root.enableLog();
    c.log();
    const std::string text = root.logText();
    EXPECT_NE(text.find("INFO   " + c.shown + " ["), std::string::npos) << text.substr(0, 2200);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  }
  munmap(pages, 2 * page);
}

// Past 16 MiB the log starts anew; the previous file is kept, one only, so the
// log never holds more than twice that.
TEST(Logger, TheLogIsRotatedPastSixteenMebibytesKeepingOnePreviousFile) {
  for (const char* file : {"/var/log/qvpclient.log", "/var/log/qvpclient_append.log"}) {
    SCOPED_TRACE(file);
    TempRoot root;
    root.writeFile(file, "", 0640);
    const std::string value(1000, 'v');
    // About 34 MiB: two rotations.
    for (int line = 0; line < 34 * 1024; ++line) QLOG_INFO("%d %s", line, value.c_str());
    QLOG_INFO("last line");
    const std::string current = root.readFile(file);
    const std::string previous = root.readFile(std::string(file) + ".1");
    EXPECT_LT(current.size(), size_t{16} << 20);
    EXPECT_GE(previous.size(), size_t{16} << 20);
    EXPECT_LT(previous.size(), (size_t{16} << 20) + 4096);
    EXPECT_FALSE(root.exists(std::string(file) + ".2"));
    EXPECT_NE(current.find("last line"), std::string::npos);
    EXPECT_EQ(previous.find("INFO   0 v"), std::string::npos) << "the oldest lines are gone";
    struct stat status;
    ASSERT_EQ(stat(root.path(file).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);
    qvp::detail::destroyLogger();
  }
}

TEST(Logger, LevelsPrintAsSixCharacterNames) {
  TempRoot root;
  root.enableLog();
  QLOG_DEBUG("a");
  QLOG_INFO("b");
  QLOG_WARN("c");
  QLOG_ERROR("d");
  const std::string text = root.logText();
  EXPECT_NE(text.find(" DEBUG  a ["), std::string::npos);
  EXPECT_NE(text.find(" INFO   b ["), std::string::npos);
  EXPECT_NE(text.find(" WARN   c ["), std::string::npos);
  EXPECT_NE(text.find(" ERROR  d ["), std::string::npos);
}

TEST(Logger, LevelNoneWritesNothingAndCreatesNoLogger) {
  TempRoot root;
  root.enableLog();
  QLOG_AT(qvp::LOG_LEVEL_NONE, "dropped");
  EXPECT_EQ(qvp::detail::g_logger, nullptr);
  EXPECT_EQ(root.logText(), "");
}

TEST(Logger, AppendLogIsPreferredAndTheOtherLeftAlone) {
  TempRoot root;
  root.writeFile("/var/log/qvpclient_append.log", "earlier line\n");
  root.writeFile("/var/log/qvpclient.log", "untouched\n");
  QLOG_INFO("new line");
  const std::string appended = root.readFile("/var/log/qvpclient_append.log");
  EXPECT_EQ(appended.rfind("earlier line\n", 0), 0u);
  EXPECT_NE(appended.find("new line"), std::string::npos);
  EXPECT_EQ(root.readFile("/var/log/qvpclient.log"), "untouched\n");
}

TEST(Logger, PlainLogIsEmptiedAtFirstCall) {
  TempRoot root;
  root.writeFile("/var/log/qvpclient.log", "from the previous run\n");
  QLOG_INFO("fresh");
  const std::string text = root.logText();
  EXPECT_EQ(text.find("previous run"), std::string::npos);
  EXPECT_NE(text.find("fresh"), std::string::npos);
}

// The setup tool appends its reasons to the daemon's log while the daemon has it
// open: the daemon's next lines go after them, whichever of the two files it
// writes, and a rotation goes on appending to the new file.
TEST(Logger, LinesAnotherProcessAppendsSurviveTheDaemonsNextLines) {
  for (const char* file : {"/var/log/qvpclient.log", "/var/log/qvpclient_append.log"}) {
    SCOPED_TRACE(file);
    TempRoot root;
    root.writeFile(file, "", 0640);
    QLOG_INFO("daemon's first line");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int log = open(root.path(file).c_str(), O_WRONLY | O_APPEND);
      const char line[] = "the setup tool's reason\n";
      _exit(log >= 0 && write(log, line, sizeof(line) - 1) == static_cast<ssize_t>(sizeof(line) - 1) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    QLOG_INFO("daemon's second line");
    const std::string text = root.readFile(file);
    const size_t first = text.find("daemon's first line");
    const size_t reason = text.find("the setup tool's reason\n");
    const size_t second = text.find("daemon's second line");
    ASSERT_NE(reason, std::string::npos) << text;
    EXPECT_LT(first, reason) << text;
    ASSERT_NE(second, std::string::npos) << text;
    EXPECT_LT(reason, second) << text;
    qvp::detail::destroyLogger();
  }
}

TEST(Logger, NoLogFileMeansNoOutputAnywhere) {
  TempRoot root;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  QLOG_ERROR("nowhere");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(root.exists("/var/log/qvpclient.log"));
}

// Without a log file the logger stays silent, and says so to callers that would
// prepare text only for a log line, until it is opened again.
TEST(Logger, SilentLoggerSaysSoUntilItIsOpenedAgain) {
  TempRoot root;
  QLOG_INFO("before the file");
  EXPECT_FALSE(qvp::logIsWritten());
  // The file is chosen once: creating it later changes nothing until a reopen.
  root.writeFile("/var/log/qvpclient.log", "");
  QLOG_INFO("file made but not chosen");
  EXPECT_FALSE(qvp::logIsWritten());
  EXPECT_EQ(root.logText(), "");

  qvp::detail::destroyLogger();
  EXPECT_TRUE(qvp::logIsWritten());
  QLOG_INFO("after the reopen");
  const std::string text = root.logText();
  EXPECT_NE(text.find("after the reopen"), std::string::npos);
  EXPECT_EQ(text.find("before the file"), std::string::npos);
}

TEST(Logger, UnwritableLogFallsBackToStandardOutput) {
  TempRoot root;
  root.writeFile("/var/log/qvpclient.log", "", 0444);
  // Root may write any file; the fallback is only reachable as an ordinary user.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && setuid(65534) != 0) _exit(3);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    QLOG_INFO("to stdout");
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    const bool ok = out.find("INFO   to stdout [") != std::string::npos &&
                    err.find("error opening log file, error is: 13, Permission denied\n") != std::string::npos;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Logger, LinesFromManyThreadsNeverInterleave) {
  TempRoot root;
  root.enableLog();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) QLOG_INFO("thread %d line %d", t, i);
    });
  }
  for (auto& thread : threads) thread.join();
  const std::string text = root.logText();
  const std::string line(R"(\d\d:\d\d:\d\d\.\d{3} [0-9a-f]+ INFO   thread \d line \d+ \[[^\]]+\])");
  size_t count = 0;
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    EXPECT_TRUE(qvp_test::matchesPattern(text.substr(start, end - start), line));
    ++count;
    start = end + 1;
  }
  EXPECT_EQ(count, 1600u);
}

TEST(Logger, SourcePathKeepsItsLastTwoComponents) {
  const struct {
    const char* path;
    const char* expected;
  } cases[] = {{"a/b/c/d.cpp", "c/d.cpp"}, {"x/y.cpp", "x/y.cpp"}, {"y.cpp", "y.cpp"},
               {"/abs/src/util/Logger.cpp", "util/Logger.cpp"}};
  for (const auto& c : cases) EXPECT_STREQ(qvp::detail::shortSourcePath(c.path), c.expected) << c.path;
}

}  // namespace
