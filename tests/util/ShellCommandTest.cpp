#include "src/util/ShellCommand.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/TempRoot.h"

namespace {

using qvp_test::TempRoot;

std::vector<std::string> runShell(const char* command, int* status) {
  std::vector<std::string> pieces;
  *status = qvp::runSynchronousShellCommand(command, [&pieces](const char* piece) { pieces.emplace_back(piece); });
  return pieces;
}

std::vector<std::string> runArguments(const char* const* argv, int* status) {
  std::vector<std::string> pieces;
  *status = qvp::runSynchronousCommand(argv, [&pieces](const char* piece) { pieces.emplace_back(piece); });
  return pieces;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(ShellCommand, HandsEveryLineToTheReaderInOrder) {
  int status = -2;
  const std::vector<std::string> pieces = runShell("printf 'first\\nsecond\\nlast'", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(pieces, (std::vector<std::string>{"first\n", "second\n", "last"}));
}

TEST(ShellCommand, NoOutputNeverCallsTheReader) {
  int status = -2;
  EXPECT_TRUE(runShell("true", &status).empty());
  EXPECT_EQ(status, 0);
}

TEST(ShellCommand, ReadsOutputInPiecesOf1033) {
  struct Case {
    size_t lineLength;  // with its '\n'
    std::vector<size_t> pieceLengths;
    const char* message;
  };
  const Case cases[] = {
      {2000, {1033, 967}, "a long line is cut, the newline stays with the last piece"},
      {1034, {1033, 1}, "1033 characters fill a piece, the newline comes alone"},
      {1033, {1033}, "1032 characters and the newline make one piece"},
  };
  for (const Case& testCase : cases) {
    const std::string command =
        "head -c " + std::to_string(testCase.lineLength - 1) + " /dev/zero | tr '\\0' x; echo";
    int status = -2;
    const std::vector<std::string> pieces = runShell(command.c_str(), &status);
    EXPECT_EQ(status, 0) << testCase.message;
    std::vector<size_t> lengths;
    std::string joined;
    for (const std::string& piece : pieces) {
      lengths.push_back(piece.size());
      joined += piece;
    }
    EXPECT_EQ(lengths, testCase.pieceLengths) << testCase.message;
    EXPECT_EQ(joined, std::string(testCase.lineLength - 1, 'x') + "\n") << testCase.message;
  }
}

TEST(ShellCommand, NonZeroExitReturnsTheWaitStatusAndLogsIt) {
  TempRoot root;
  root.enableLog();
  int status = -2;
  runShell("echo partial; exit 3", &status);
  EXPECT_EQ(status, 768);
  // The exit status is the tool's own number, not an errno: it is told as a status.
  const std::string expected =
      "ERROR  Command returned exit status: 3, pclose: x00000300, (exited with status 3) cmd: \"echo partial; exit 3\"";
  EXPECT_TRUE(contains(root.logText(), expected)) << root.logText();
  EXPECT_FALSE(contains(root.logText(), strerror(3))) << root.logText();
}

TEST(ShellCommand, CommandKilledBySignalIsAFailure) {
  TempRoot root;
  root.enableLog();
  int status = -2;
  runShell("kill -9 $$", &status);
  EXPECT_EQ(status, 9);
  EXPECT_TRUE(contains(root.logText(), "Command returned exit status: 0, pclose: x00000009, (killed by signal 9) cmd:"))
      << root.logText();
}

TEST(ShellCommand, SuccessLogsNothing) {
  TempRoot root;
  root.enableLog();
  EXPECT_EQ(qvp::runSynchronousShellCommand("echo ignored", qvp::NoopReader()), 0);
  EXPECT_EQ(root.logText(), "");
}

TEST(ShellCommand, ReaderMayBeANamedObject) {
  struct Counter {
    int pieces = 0;
    void operator()(const char*) { ++pieces; }
  } counter;
  EXPECT_EQ(qvp::runSynchronousShellCommand("echo a; echo b", counter), 0);
  EXPECT_EQ(counter.pieces, 2);
}

TEST(ShellCommand, ArgumentsArriveUnchangedWithoutAShell) {
  const char* const argv[] = {"/usr/bin/printf", "<%s>", "two words", "it's", "$(touch x) `y` ; z", nullptr};
  int status = -2;
  const std::vector<std::string> pieces = runArguments(argv, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(pieces, (std::vector<std::string>{"<two words><it's><$(touch x) `y` ; z>"}));
}

TEST(ShellCommand, StandardErrorIsReadOnlyWhenAsked) {
  const char* const argv[] = {"/bin/sh", "-c", "echo out; echo err >&2", nullptr};
  struct Case {
    const char* what;
    bool withErrors;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {{"output alone", false, {"out\n"}}, {"both streams", true, {"out\n", "err\n"}}};
  for (const Case& test : cases) {
    std::vector<std::string> pieces;
    const auto reader = [&pieces](const char* piece) { pieces.emplace_back(piece); };
    const int status = test.withErrors ? qvp::runSynchronousCommandWithErrors(argv, reader)
                                       : qvp::runSynchronousCommand(argv, reader);
    EXPECT_EQ(status, 0) << test.what;
    EXPECT_EQ(pieces, test.pieces) << test.what;
  }
}

TEST(ShellCommand, MissingProgramCannotStart) {
  TempRoot root;
  root.enableLog();
  const std::string missing = root.path("/usr/bin/absent");
  const char* const argv[] = {missing.c_str(), "x", nullptr};
  int status = 0;
  EXPECT_TRUE(runArguments(argv, &status).empty());
  EXPECT_EQ(status, -1);
  const std::string expected = std::string("ERROR  Failed to open command. errno: 2 (") + strerror(2) + ")";
  EXPECT_TRUE(contains(root.logText(), expected)) << root.logText();
}

TEST(ShellCommand, ProgramIsNotSearchedInPath) {
  const char* const argv[] = {"true", nullptr};
  EXPECT_EQ(qvp::runSynchronousCommand(argv, qvp::NoopReader()), -1);
}

TEST(ShellCommand, ArgumentFormLogsItsArgumentsAsTheCommand) {
  TempRoot root;
  root.enableLog();
  const char* const argv[] = {"/bin/sh", "-c", "exit 5", nullptr};
  EXPECT_EQ(qvp::runSynchronousCommand(argv, qvp::NoopReader()), 5 << 8);
  EXPECT_TRUE(contains(root.logText(), "Command returned exit status: 5, pclose: x00000500, (")) << root.logText();
  EXPECT_TRUE(contains(root.logText(), "cmd: \"/bin/sh -c exit 5\"")) << root.logText();
}

}  // namespace
