#pragma once
// What the fuzz targets share: a private platform root, and a stop that libFuzzer
// records as a crash when a target finds a broken promise rather than a fault.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvp_fuzz {

// Points QVP_ROOT at a fresh private folder (in memory where the system has one,
// so settings files are cheap to sync) that is removed when the program exits;
// the same folder on every call. Logging stays off there.
const std::string& usePrivateRoot();

// Makes "<private root>/tmp/" and points TMPDIR at it, so the temporary files of
// the code under test land where a target can count them; returns the folder,
// with its trailing '/'.
const std::string& usePrivateTempFolder();

// Adds `flag` ("-name=value") to the fuzzer's arguments in LLVMFuzzerInitialize,
// unless the command line names that flag already: a default of one target.
void addDefaultFlag(int* argc, char*** argv, const char* flag);

// `absolutePath` ("/private/etc/qvp/options.ini") below the private root.
std::string rootedPath(const std::string& absolutePath);

// Writes `content` to `path`, creating its folders; false when that fails.
bool writeFileAt(const std::string& path, const std::string& content);
// The whole content of `path` (a file the target itself wrote); empty when it
// cannot be read.
std::string readFileAt(const std::string& path);

// The input as a tool's output lines, each without its '\n' and its NULs (the
// command runner hands lines so).
std::vector<std::string> linesOf(const std::uint8_t* data, std::size_t size);
// True when `text` is a piece of one of the lines.
bool isPieceOfALine(const std::vector<std::string>& lines, const std::string& text);

// `text` without the blanks (" \t\n\v\f\r") at either end, as the settings
// readers trim names and values.
std::string trimmed(const std::string& text);

// Stops the program at once with `what` on standard error.
[[noreturn]] void brokenPromise(const char* what);

}  // namespace qvp_fuzz

// Stops the run when `condition` does not hold.
#define FUZZ_REQUIRE(condition)                                                     \
  do {                                                                              \
    if (!(condition)) ::qvp_fuzz::brokenPromise(__FILE__ ": " #condition);          \
  } while (false)
