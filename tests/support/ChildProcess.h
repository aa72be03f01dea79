#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qvp_test {

// A program run by a test as a child process, with its standard output captured.
class ChildProcess {
 public:
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  void signal(int number) const;
  // Waits up to `timeoutMs` for the child to end; its wait status, or -1 when it
  // still runs (it is then killed).
  int waitForExit(int timeoutMs = 10000);
  bool isRunning();
  // Everything the child wrote to standard output (complete once it has ended).
  std::string output();

 private:
  pid_t pid_ = -1;
  int outputFd_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  std::string output_;
};

// Runs a program to its end and returns {exit code or -1, standard output}.
struct RunResult {
  int exitCode;
  std::string output;
};
RunResult runToEnd(const std::string& program, const std::vector<std::string>& arguments, int timeoutMs = 10000);

// Polls `path` until it contains `text`, for up to `timeoutMs`.
bool waitForFileText(const std::string& path, const std::string& text, int timeoutMs = 10000);

}  // namespace qvp_test
