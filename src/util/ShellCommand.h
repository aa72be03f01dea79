#pragma once

#include <memory>
#include <string>
#include <type_traits>

namespace qvp {

// What a command's wait status says, in words: "exited with status 3", "killed
// by signal 9", "could not be run" (-1). A tool's exit status is its own
// number, never an errno, so it is told as a status.
std::string describeWaitStatus(int status);

// A reader is any object called as `reader(const char* piece)` for every piece of
// a command's output, in order: a line, or at most 1033 characters of a longer
// one; a piece keeps its '\n'.

// Ignores every piece.
struct NoopReader {
  void operator()(const char*) const {}
};

namespace detail {

using CommandOutputHandler = void (*)(const char* piece, void* reader);

// Runs argv[0] (no PATH search) with its standard output (and its standard error
// when `withStandardError`) read in pieces and handed to `handler`, and waits for
// it. `shellCommand` is the command text to log when argv runs it through the
// shell, null otherwise.
int runCommand(const char* const* argv, const char* shellCommand, CommandOutputHandler handler, void* reader,
               bool withStandardError = false);

template <typename Reader>
void handOutputPiece(const char* piece, void* reader) {
  (*static_cast<std::remove_reference_t<Reader>*>(reader))(piece);
}

template <typename Reader>
void* readerAddress(Reader& reader) {
  return const_cast<void*>(static_cast<const void*>(std::addressof(reader)));
}

}  // namespace detail

// Runs `command` through "/bin/sh -c" and waits for it. Returns the wait status
// (0 when it exited with 0; exit code 3 gives 768), or -1 when it could not start.
// Only fixed text belongs in `command`: anything from outside (a path, a user
// name) goes through runSynchronousCommand.
template <typename Reader>
int runSynchronousShellCommand(const char* command, Reader&& reader) {
  const char* const argv[] = {"/bin/sh", "-c", command, nullptr};
  return detail::runCommand(command != nullptr ? argv : nullptr, command, &detail::handOutputPiece<Reader>,
                            detail::readerAddress(reader));
}

// Runs the argument vector `argv` (argv[0] is the program path, no PATH search,
// never a shell) with the same reading and result as runSynchronousShellCommand.
template <typename Reader>
int runSynchronousCommand(const char* const* argv, Reader&& reader) {
  return detail::runCommand(argv, nullptr, &detail::handOutputPiece<Reader>, detail::readerAddress(reader));
}

// The same, with the program's standard error read into the same pieces as its
// standard output: for tools that print what the caller needs on standard error.
template <typename Reader>
int runSynchronousCommandWithErrors(const char* const* argv, Reader&& reader) {
  return detail::runCommand(argv, nullptr, &detail::handOutputPiece<Reader>, detail::readerAddress(reader), true);
}

}  // namespace qvp
