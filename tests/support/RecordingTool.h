#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "support/TempRoot.h"

namespace qvp_test {

// A system tool below a test's platform root, played by a script that records
// every call and answers as the test says. All recording tools of a root write
// to one file, so a test sees the order in which the agent ran several tools.
// A call is recorded as the tool's path followed by its arguments, joined by
// spaces, with the root's folder taken out of every path so that lines read as
// the agent names things ("/usr/bin/killall -SIGHUP blued").
class RecordingTool {
 public:
  // `toolPath` is the path the agent runs ("/usr/bin/killall"). Until told
  // otherwise the tool prints nothing and exits with 0.
  RecordingTool(const TempRoot& root, const std::string& toolPath);

  // Calls whose last argument, past its last '/', equals `lastArgument` past its
  // last '/' (so "/dev/disk2s1" and "disk2s1" are the same) print `output` and
  // exit with `exitCode`.
  void answer(const std::string& lastArgument, const std::string& output, int exitCode = 0) const;
  // Calls whose first arguments are `leadingArguments`, as the tool receives
  // them, print `output` and exit with `exitCode`, before any answer by the last
  // argument; of several that fit, the one with the most arguments, then the one
  // given last, answers. `errorOutput` goes to standard error, as some tools
  // print what their caller needs there.
  void answerLeading(const std::vector<std::string>& leadingArguments, const std::string& output, int exitCode = 0,
                     const std::string& errorOutput = std::string()) const;
  // This tool's calls, in order, without the tool's path.
  std::vector<std::string> calls() const;
  // The same calls as argument vectors, so an argument with a blank or a line
  // break in it stays one (bytes 0x1E and 0x1F in an argument are not supported).
  std::vector<std::vector<std::string>> callArguments() const;
  // Waits up to `timeoutMs` until this tool was called at least `count` times.
  bool waitForCalls(size_t count, int timeoutMs = 5000) const;

  // The calls of every recording tool below `root`, in order.
  static std::vector<std::string> allCalls(const TempRoot& root);

 private:
  const TempRoot& root_;
  std::string toolPath_;
  mutable unsigned leadingAnswers_ = 0;
};

}  // namespace qvp_test
