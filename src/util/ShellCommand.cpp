#include "src/util/ShellCommand.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "src/util/Logger.h"
#include "src/util/Process.h"

namespace qvp {
namespace detail {

namespace {

// 1033 characters and the terminating NUL.
const int OUTPUT_PIECE_BUFFER_SIZE = 1034;

std::string joinArguments(const char* const* argv) {
  std::string joined;
  for (const char* const* argument = argv; *argument != nullptr; ++argument) {
    if (argument != argv) joined += ' ';
    joined += *argument;
  }
  return joined;
}

void logStartFailure(int error) { QLOG_ERROR("Failed to open command. errno: %d (%s)", error, strerror(error)); }

int waitForExit(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

}  // namespace

int runCommand(const char* const* argv, const char* shellCommand, CommandOutputHandler handler, void* reader,
               bool withStandardError) {
  int outputFd = -1;
  const pid_t child = process::detail::startWithOutputPipe(argv, &outputFd, withStandardError);
  if (child < 0) {
    logStartFailure(errno);
    return -1;
  }
  FILE* output = fdopen(outputFd, "r");
  if (output == nullptr) {
    const int error = errno;
    close(outputFd);
    waitForExit(child);
    logStartFailure(error);
    return -1;
  }
  char piece[OUTPUT_PIECE_BUFFER_SIZE];
  for (;;) {
    if (fgets(piece, sizeof(piece), output) != nullptr) {
      handler(piece, reader);
      continue;
    }
    if (ferror(output) && errno == EINTR) {
      clearerr(output);
      continue;
    }
    break;
  }
  fclose(output);
  const int status = waitForExit(child);
  if (status != 0) {
    const int exitCode = (status >> 8) & 0xff;
    const std::string command = shellCommand != nullptr ? std::string(shellCommand) : joinArguments(argv);
    QLOG_ERROR("Command returned exit status: %d, pclose: x%08x, (%s) cmd: \"%s\"", exitCode,
               static_cast<unsigned>(status), describeWaitStatus(status).c_str(), command.c_str());
  }
  return status;
}

}  // namespace detail

std::string describeWaitStatus(int status) {
  if (status == -1) return "could not be run";
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "ended with wait status " + std::to_string(status);
}

}  // namespace qvp
