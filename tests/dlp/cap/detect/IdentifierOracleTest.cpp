// The identity-number validators against python3-stdnum: valid numbers, every
// one-character change and every swap of neighbours, in each layout a member
// reads, must be accepted exactly when stdnum holds them valid.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/OracleDriverCases.h"
#include "support/TempRoot.h"

namespace {

TEST(IdentifierOracle, MembersAcceptExactlyWhatStdnumHoldsValid) {
  qvp_test::TempRoot root;
  const qvp_test::DriverCases cases =
      qvp_test::runDriverCases(root, QVP_IDENTIFIER_ORACLE_SCRIPT, QVP_IDENTIFIER_ORACLE_DRIVER, 5);
  if (cases.skipped) GTEST_SKIP() << "python3-stdnum is not installed";
  ASSERT_FALSE(cases.rows.empty());

  size_t mismatches = 0;
  for (size_t i = 0; i < cases.rows.size(); ++i) {
    const std::vector<std::string>& fields = cases.rows[i];
    ASSERT_NE(cases.answers[i], "unknown") << fields[0] << " variant " << fields[1] << " is not in the member table";
    const bool accepted = std::stoul(cases.answers[i]) == fields[2].size();
    const bool valid = fields[3] == "1";
    if (accepted != valid && ++mismatches <= 20) {
      ADD_FAILURE() << fields[0] << " (variant " << fields[1] << ", stdnum " << fields[4] << ") "
                    << (accepted ? "accepts" : "rejects") << " \"" << fields[2] << "\", which stdnum holds "
                    << (valid ? "valid" : "invalid");
    }
  }
  EXPECT_EQ(mismatches, 0u) << "of " << cases.rows.size() << " cases";
}

}  // namespace
