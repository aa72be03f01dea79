#pragma once

#include <string>

namespace qvp {
namespace detail {

// Readers of system tools' output for the command runner (ShellCommand.h); each
// piece is a line, or up to 1033 characters of a longer one.

// Keeps the first line, trimmed of white space at both ends, and counts lines.
struct FirstLineReader {
  std::string line;
  unsigned lines = 0;

  void operator()(const char* piece);
};

// Finds the domain in the output of "dsconfigad -show": the line that begins
// "Active Directory Domain", past its '=' and blanks. Lines after the first
// domain found are ignored.
struct DsConfigAdShowParse {
  std::string result;

  void operator()(const char* piece);
};

}  // namespace detail
}  // namespace qvp
