#include "support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "support/WaitUntil.h"

namespace qvp_test {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    close(pipeFds[0]);
    close(pipeFds[1]);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(pipeFds[1]);
  outputFd_ = pipeFds[0];
  fcntl(outputFd_, F_SETFL, O_NONBLOCK);
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (outputFd_ >= 0) close(outputFd_);
}

void ChildProcess::signal(int number) const { kill(pid_, number); }

bool ChildProcess::isRunning() {
  if (reaped_) return false;
  if (waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
  return !reaped_;
}

int ChildProcess::waitForExit(int timeoutMs) {
  // Reading the output as it comes keeps a chatty child from blocking on the pipe.
  if (waitUntil([this] {
        output();
        return !isRunning();
      }, timeoutMs)) return status_;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  reaped_ = true;
  return -1;
}

std::string ChildProcess::output() {
  char buffer[4096];
  for (;;) {
    const ssize_t count = read(outputFd_, buffer, sizeof(buffer));
    if (count <= 0) break;
    output_.append(buffer, static_cast<size_t>(count));
  }
  return output_;
}

RunResult runToEnd(const std::string& program, const std::vector<std::string>& arguments, int timeoutMs) {
  ChildProcess child(program, arguments);
  const int status = child.waitForExit(timeoutMs);
  const int code = status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return {code, child.output()};
}

bool waitForFileText(const std::string& path, const std::string& text, int timeoutMs) {
  return waitUntil(
      [&] {
        std::ifstream in(path);
        std::stringstream content;
        content << in.rdbuf();
        return content.str().find(text) != std::string::npos;
      },
      timeoutMs);
}

}  // namespace qvp_test
