#pragma once
// Cases made by a python3 generator and answered by the validator driver: the
// generator prints one line per case, "<C name>\t<variant>\t<text>\t..." with
// fields of its own after the text; the driver measures each text with the named
// member.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempRoot.h"

namespace qvp_test {

// Debian's python3, which has the packages of the install script.
inline constexpr char DEBIAN_PYTHON[] = "/usr/bin/python3";
// A generator's exit status when a package it needs is missing.
inline constexpr int GENERATOR_SKIPPED_EXIT = 77;
inline constexpr int ORACLE_TIMEOUT_MS = 120000;

inline std::vector<std::string> splitText(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  std::string part;
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

struct DriverCases {
  // The generator could not run for lack of a package.
  bool skipped = false;
  // The fields of each generated line.
  std::vector<std::vector<std::string>> rows;
  // The driver's answer for each row: a length, or "unknown".
  std::vector<std::string> answers;
};

// Runs `script` with `arguments`, hands the name, variant and text of each line to
// the driver through a file below `root`, and returns both. Each line must have
// `fields` fields; a failure is reported and leaves the rows empty.
inline DriverCases runDriverCases(const TempRoot& root, const char* script, const char* driver, size_t fields,
                                  const std::vector<std::string>& arguments = {}) {
  DriverCases cases;
  std::vector<std::string> command{script};
  command.insert(command.end(), arguments.begin(), arguments.end());
  const RunResult generated = runToEnd(DEBIAN_PYTHON, command, ORACLE_TIMEOUT_MS);
  if (generated.exitCode == GENERATOR_SKIPPED_EXIT) {
    cases.skipped = true;
    return cases;
  }
  if (generated.exitCode != 0) {
    ADD_FAILURE() << "the case generator " << script << " failed";
    return cases;
  }
  const std::string caseFile = root.path("/tmp/driver-cases.txt");
  {
    std::ofstream out(caseFile, std::ios::binary);
    for (const std::string& line : splitText(generated.output, '\n')) {
      cases.rows.push_back(splitText(line, '\t'));
      if (cases.rows.back().size() != fields) {
        ADD_FAILURE() << "not " << fields << " fields: " << line;
        cases.rows.clear();
        return cases;
      }
      out << cases.rows.back()[0] << '\t' << cases.rows.back()[1] << '\t' << cases.rows.back()[2] << '\n';
    }
  }
  const RunResult answered = runToEnd(driver, {caseFile}, ORACLE_TIMEOUT_MS);
  cases.answers = splitText(answered.output, '\n');
  if (answered.exitCode != 0 || cases.answers.size() != cases.rows.size()) {
    ADD_FAILURE() << "the driver answered " << cases.answers.size() << " of " << cases.rows.size() << " cases";
    cases.rows.clear();
  }
  return cases;
}

}  // namespace qvp_test
