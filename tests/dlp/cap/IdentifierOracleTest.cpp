// The identity-number validators against python3-stdnum: valid numbers, every
// one-character change and every swap of neighbours, in each layout a member
// reads, must be accepted exactly when stdnum holds them valid.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempRoot.h"

namespace {

const char PYTHON[] = "/usr/bin/python3";
const int SKIPPED_EXIT = 77;

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  std::string part;
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

TEST(IdentifierOracle, MembersAcceptExactlyWhatStdnumHoldsValid) {
  qvp_test::TempRoot root;
  const qvp_test::RunResult cases = qvp_test::runToEnd(PYTHON, {QVP_IDENTIFIER_ORACLE_SCRIPT}, 120000);
  if (cases.exitCode == SKIPPED_EXIT) GTEST_SKIP() << "python3-stdnum is not installed";
  ASSERT_EQ(cases.exitCode, 0) << "the case generator failed";
  const std::string caseFile = root.path("/tmp/identifier-cases.txt");
  std::vector<std::string> lines = split(cases.output, '\n');
  {
    std::ofstream out(caseFile, std::ios::binary);
    for (const std::string& line : lines) {
      const std::vector<std::string> fields = split(line, '\t');
      ASSERT_EQ(fields.size(), 5u) << line;
      out << fields[0] << '\t' << fields[1] << '\t' << fields[2] << '\n';
    }
  }
  const qvp_test::RunResult results = qvp_test::runToEnd(QVP_IDENTIFIER_ORACLE_DRIVER, {caseFile}, 120000);
  ASSERT_EQ(results.exitCode, 0);
  const std::vector<std::string> lengths = split(results.output, '\n');
  ASSERT_EQ(lengths.size(), lines.size());

  size_t mismatches = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::vector<std::string> fields = split(lines[i], '\t');
    ASSERT_NE(lengths[i], "unknown") << fields[0] << " variant " << fields[1] << " is not in the member table";
    const bool accepted = std::stoul(lengths[i]) == fields[2].size();
    const bool valid = fields[3] == "1";
    if (accepted != valid && ++mismatches <= 20) {
      ADD_FAILURE() << fields[0] << " (variant " << fields[1] << ", stdnum " << fields[4] << ") "
                    << (accepted ? "accepts" : "rejects") << " \"" << fields[2] << "\", which stdnum holds "
                    << (valid ? "valid" : "invalid");
    }
  }
  EXPECT_EQ(mismatches, 0u) << "of " << lines.size() << " cases";
}

}  // namespace
